// Message centre figures: opening it on a pool of waiting normal and headline
// messages until the list is shown, and a refresh with "hide readed" after
// half of them were read. Usage: kelvo_msgcenter_bench [messages] (1000 by
// default). Main thread only.
#include "Components/VxComponent/VxChatEngine.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/messagecentre/MsgCenterForm.h"
#include "kelvo/messages/MessagePool.h"

#include <QApplication>
#include <QCheckBox>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace vx;
using namespace vx::host;
using SteadyClock = std::chrono::steady_clock;

namespace {

// An odd count gives Median a true middle value: with five sorted times, index 5 / 2 = 2 is the
// third.
constexpr int kRuns = 5;

double Ms(SteadyClock::time_point since)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - since).count();
}

// Takes its own copy, so sorting leaves the caller's run order alone. The vector must not be
// empty, since element 0 would then be read from nothing.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is no number, and max lifts that and negative values to 1.
    const int messages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    PrepareChatViewEngine();
    QApplication app(argc, argv);
    TVxMessagePool pool{TVxMessagePoolHost{}};
    SetMessagePool(&pool);
    std::vector<ComPtr<vxtest::FakeMessage>> pooled;
    // With 1000 messages, i % 3 == 0 makes 334 headlines and 666 normal ones. Dates step by
    // 1/86400, so no two are equal.
    for (int i = 0; i < messages; ++i) {
        const std::u16string n = Utf8ToWide(std::to_string(i));
        auto m = vxtest::Message(u"sender" + n + u"@kelvo.test/home", u"me@kelvo.test", u"Body of message " + n,
                                 i % 3 == 0 ? XMPPmtHeadLine : XMPPmtNormal, 46000.5 + i / 86400.0,
                                 u"Subject " + n);
        pool.ProcessMessage(m.Get(), false);
        // Kept so that MarkRead can be given the very objects that went into the pool.
        pooled.push_back(m);
    }
    std::vector<double> open, refresh;
    for (int run = 0; run < kRuns; ++run) {
        auto start = SteadyClock::now();
        TfrmMsgCenter* centre = GetMsgCenterForm();
        centre->ShowFiltered(true, true);
        // Runs the events that showing the list has queued, so their cost falls inside the
        // measured time.
        QCoreApplication::processEvents();
        open.push_back(Ms(start));
        // A partly filled list would give a flattering time, so a wrong row count ends the program
        // before any figure is printed.
        if (centre->lsvMsgList->topLevelItemCount() != messages) {
            std::fprintf(stderr, "listed %d of %d\n", centre->lsvMsgList->topLevelItemCount(), messages);
            return 1;
        }
        // Marks the even indices, 500 of 1000, before the clock restarts, so that only the refresh
        // is timed.
        for (int i = 0; i < messages; i += 2)
            centre->MarkRead(pooled[static_cast<std::size_t>(i)].Get());
        start = SteadyClock::now();
        centre->ckHideReaded->click();
        QCoreApplication::processEvents();
        refresh.push_back(Ms(start));
        centre->ckHideReaded->click();
        centre->ClearTracking(); // everything unread again, nothing leaves the pool
        centre->hide();
        FreeMsgCenterForm();
    }
    std::printf("message centre, %d pooled messages (median of %d):\n", messages, kRuns);
    std::printf("  open to list shown:          %8.2f ms\n", Median(open));
    std::printf("  refresh with \"hide readed\": %8.2f ms\n", Median(refresh));
    // The pool is a local of main, so the global pointer to it is cleared before it is destroyed.
    SetMessagePool(nullptr);
    return 0;
}
