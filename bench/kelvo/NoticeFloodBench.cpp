// A stranger floods the user with no window open, on Qt's offscreen platform
// without a server: 5,000 chat messages of 4,000 characters through the
// program's pool (its default bounds) and message notices. Printed: the
// resident memory before and after, what the pool keeps, the notice window's
// entries and how many messages are still alive (what the pool keeps and
// nothing more when no notice holds a message the pool let go). Main thread.
// Usage: kelvo_notice_flood_bench [messages [characters]]
#include "kelvo/GuiTestApp.h"
#include "kelvo/forms/MessagePop.h"
#include "kelvo/forms/PopMsg.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/messages/MessagePool.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace vx;
using namespace vx::host;

namespace {

class TCountedMessage : public vxtest::FakeMessage {
public:
    static inline int Live = 0;
    TCountedMessage() { ++Live; }
    ~TCountedMessage() override { --Live; }
};

// The resident memory of this process, in MiB.
double ResidentMiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int messages = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int characters = argc > 2 ? std::atoi(argv[2]) : 4000;
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    vxtest::GuiApp();
    {
        TVxMessagePoolHost host;
        host.ShowMessagePopup = [](IVxXMPPMessage* message) { ShowMessagePopup(kPopBottomRight, message, 8000); };
        TVxMessagePool pool(host);
        SetMessagePool(&pool);
        QApplication::processEvents();
        const double before = ResidentMiB();
        for (int i = 0; i < messages; ++i) {
            auto m = MakeCom<TCountedMessage>();
            m->From = u"flood@strangers.test/x";
            m->To = u"me@kelvo.test/desk";
            // Each body its own text, as each came in a stanza of its own.
            m->Body = WideString(static_cast<std::size_t>(characters), static_cast<char16_t>(u'a' + i % 26));
            pool.ProcessMessage(m.Get(), false);
        }
        const double after = ResidentMiB();
        const TfrmMessagePop* pop = MessagePopWindow();
        std::printf("%d messages of %d characters from one stranger: resident %.1f MiB before, %.1f MiB after "
                    "(+%.1f MiB); the pool keeps %d, %d alive; %zu notice entr%s\n",
                    messages, characters, before, after, after - before, pool.GetCount(), TCountedMessage::Live,
                    pop ? pop->Entries().size() : 0, pop && pop->Entries().size() == 1 ? "y" : "ies");
        std::fflush(stdout);
        FreePopupWindows();
        SetMessagePool(nullptr);
    }
    return 0;
}
