// The storm mode of the gui and integration suites (KELVO_STORM=1): the first
// time a nested loop of the program is entered at a given place, everything a
// login holds is ended inside it (the connection through its own disconnect,
// the roster, the rooms' occupants, the calls and transfers, every window but
// the main one) and the deferred deletes run; the suites then show under the
// sanitizers whether the code that resumes after the loop survives. Each place
// is named by the first frame of the program's own code on the stack and
// logged as "storm: <place>". Main thread only.
#include "support/Storm.h"

#include "platform/loop/MessageLoop.h"
#include "platform/loop/Storm.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <execinfo.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The sanitizers' own symbolizer: function and source line of a code address.
extern "C" void __sanitizer_symbolize_pc(void* pc, const char* fmt, char* out_buf, std::size_t out_buf_size)
    __attribute__((weak));

namespace vxtest {

namespace {

#ifndef KELVO_SOURCE_DIR
#error "KELVO_SOURCE_DIR names the source tree, to tell the program's frames from the tests'"
#endif

struct Frame {
    std::string file;
    std::string line;
    std::string function;
};

// Where a nested loop's own machinery lives: the loop, the application's
// delivery, the backend over Qt's loop, the synchronous request's wait, and
// the helpers that run a box, an input box or a dialog for their callers.
// The place is the caller of these.
constexpr const char* kMachinery[] = {
    "/src/platform/",
    "/src/kelvo/crash/ReportingApplication.cpp",
    "/src/kelvo/core/QtLoopBackend.cpp",
    "/src/kelvo/base/Retirement.cpp",
    "/src/Components/VxComponent/VxHeapDialog.h",
    "/src/kelvo/core/MessageBoxes.cpp",
    "/src/kelvo/forms/InputBox.cpp",
    "/src/kelvo/skin/ModSkin.cpp",
    "/src/REZAVoz/session/VxXMPPIQ.cpp",
};

// Wrappers of the synchronous request that one kind of request all goes
// through (file, function): like the wait itself, they name no place; their
// caller does.
constexpr std::pair<const char*, const char*> kRequestWrappers[] = {
    {"/src/REZAVoz/pubsub/VxXMPPPubSub.cpp", "TVxXMPPPubSubIQ::SendSync("},
};

bool gStorming = false;
bool gProbePending = false;
// The depths of loops, pumps and deliveries a probe was last sent from.
int gProbed[3] = {-1, -1, -1};
std::set<std::string> gStormed;
std::unordered_map<std::uintptr_t, Frame> gFrames;
std::FILE* gLog = nullptr;
QObject* gAnchor = nullptr;

int Loops()
{
    const QThread* thread = QThread::currentThread();
    return thread ? thread->loopLevel() : 0;
}

// What the program's retirement counts as a nested loop, for code that runs
// in a delivery at `deliveries` depth.
bool Nested(int deliveries)
{
    const int loops = Loops();
    const int pumps = vx::MessageLoop::PumpDepth();
    return deliveries > 1 || pumps > 1 || loops > 1 || (pumps > 0 && loops > 0);
}

const Frame& Symbolize(void* pc)
{
    // A return address: the call is the byte before it.
    const auto key = reinterpret_cast<std::uintptr_t>(pc) - 1;
    const auto found = gFrames.find(key);
    if (found != gFrames.end())
        return found->second;
    Frame frame;
    char text[4096] = {};
    __sanitizer_symbolize_pc(reinterpret_cast<void*>(key), "%s\x1f%l\x1f%f", text, sizeof text);
    const std::string all(text);
    const auto a = all.find('\x1f');
    const auto b = a == std::string::npos ? a : all.find('\x1f', a + 1);
    if (b != std::string::npos) {
        frame.file = all.substr(0, a);
        frame.line = all.substr(a + 1, b - a - 1);
        frame.function = all.substr(b + 1);
    }
    return gFrames.emplace(key, std::move(frame)).first->second;
}

// The frame's file inside the source tree ("src/...", "tests/..."), empty
// when it is none of ours. A shared compiler cache may have given this build
// an object compiled in another checkout, whose lines name that checkout's
// files: those count as ours too.
std::string TreePath(const std::string& file)
{
    const std::size_t root = std::strlen(KELVO_SOURCE_DIR);
    if (file.compare(0, root, KELVO_SOURCE_DIR) == 0 && file.size() > root && file[root] == '/')
        return file.substr(root + 1);
    if (file.rfind("/usr/", 0) == 0)
        return {};
    if (file.rfind("src/", 0) == 0 || file.rfind("tests/", 0) == 0)
        return file;
    const std::size_t at = std::min(file.find("/src/"), file.find("/tests/"));
    return at == std::string::npos ? std::string() : file.substr(at + 1);
}

bool Under(const std::string& file, const char* folder)
{
    return ("/" + TreePath(file)).rfind(folder, 0) == 0;
}

// The first frame of the program's own code that is not the loop itself; none
// when a test's own code comes first (its loops are the test's business).
std::string PlaceOnStack()
{
    void* pcs[128];
    const int count = backtrace(pcs, 128);
    for (int i = 1; i < count; ++i) {
        const Frame& frame = Symbolize(pcs[i]);
        if (Under(frame.file, "/tests/support/Storm.cpp"))
            continue;
        if (Under(frame.file, "/tests/"))
            return {};
        if (!Under(frame.file, "/src/"))
            continue;
        bool machinery = false;
        for (const char* part : kMachinery)
            machinery = machinery || frame.file.find(part) != std::string::npos;
        for (const auto& [part, function] : kRequestWrappers)
            machinery = machinery ||
                        (frame.file.find(part) != std::string::npos && frame.function.find(function) != std::string::npos);
        if (machinery)
            continue;
        return frame.function + " (" + TreePath(frame.file) + ":" + frame.line + ")";
    }
    return {};
}

void Log(const std::string& place)
{
    std::fprintf(stderr, "storm: %s\n", place.c_str());
    if (gLog) {
        std::fprintf(gLog, "storm: %s\n", place.c_str());
        std::fflush(gLog);
    }
}

// Lets what the storm started run: the disconnect's events, the library's
// messages. Bounded: a connection that never reports its end does not hold
// the suite.
void Settle()
{
    const auto settled = [] { return vx::storm::Settled(vx::storm::Step::Disconnect); };
    vx::MessageLoop* loop = vx::MessageLoop::Current();
    if (!QCoreApplication::instance()) {
        if (loop && loop->IsMainThread())
            (void)loop->PumpUntil(settled, std::chrono::seconds(3));
        return;
    }
    for (int i = 0; i < 300 && !settled(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (loop && loop->IsMainThread())
            loop->ProcessMessages();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (loop && loop->IsMainThread())
        loop->ProcessMessages();
}

bool IsMainWindow(const QWidget& widget) { return widget.objectName() == QStringLiteral("frmMain"); }

void Storm(const std::string& place)
{
    gStormed.insert(place);
    Log(place);
    gStorming = true;
    using vx::storm::Step;
    // What the peers end comes first, while the rooms and sessions still
    // have something to end; the disconnect then takes the rest.
    vx::storm::Run(Step::RoomsUnavailable);
    vx::storm::Run(Step::EndSessions);
    vx::storm::Run(Step::WipeRoster);
    vx::storm::Run(Step::Disconnect);
    Settle();
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::vector<QPointer<QWidget>> windows;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && !IsMainWindow(*widget))
                windows.emplace_back(widget);
        for (const QPointer<QWidget>& window : windows)
            if (window && window->isVisible())
                window->close();
    }
    if (QCoreApplication::instance())
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    gStorming = false;
}

// Runs inside whichever loop delivers it: in a nested one, the place that
// runs that loop is on the stack.
void Probe()
{
    gProbePending = false;
    if (gStorming || !Nested(vx::MessageLoop::DeliveryDepth()))
        return;
    const std::string place = PlaceOnStack();
    if (place.empty() || gStormed.count(place))
        return;
    Storm(place);
}

class TWatch final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent*) override
    {
        if (gStorming || gProbePending)
            return false;
        const int deliveries = vx::MessageLoop::DeliveryDepth();
        if (!Nested(deliveries))
            return false;
        // A probe looks once per depth of loops, pumps and deliveries: a new
        // loop changes one of them on its way in.
        const int depths[] = {Loops(), vx::MessageLoop::PumpDepth(), deliveries};
        if (std::equal(std::begin(depths), std::end(depths), std::begin(gProbed)))
            return false;
        std::copy(std::begin(depths), std::end(depths), std::begin(gProbed));
        gProbePending = true;
        QTimer::singleShot(0, gAnchor, &Probe);
        return false;
    }
};

// A synchronous request starts waiting: what its pump delivers runs in a
// nested loop, so the storm comes now, as the first thing the wait sees.
void OnPump()
{
    if (gStorming || !Nested(vx::MessageLoop::DeliveryDepth() + 1))
        return;
    const std::string place = PlaceOnStack();
    if (place.empty() || gStormed.count(place))
        return;
    Storm(place);
}

void OnApplication()
{
    auto* app = QCoreApplication::instance();
    gAnchor = new QObject(app);
    app->installEventFilter(new TWatch(app));
}

// A test runs as a handler of the program's outermost loop would: what its
// body delivers or waits for is one level down, as a click's work is in the
// program. Without it a dialog a test opens looks like the outermost loop.
class TOuterLoop final : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override
    {
        std::fill(std::begin(gProbed), std::end(gProbed), -1);
        scope_.emplace();
    }
    void OnTestEnd(const testing::TestInfo&) override { scope_.reset(); }
    std::optional<vx::MessageLoop::DeliveryScope> scope_;
};

} // namespace

bool ArmStorm(const char* suite)
{
    if (!__sanitizer_symbolize_pc) {
        std::fprintf(stderr, "storm: needs the sanitizer build, whose symbolizer names the places\n");
        return false;
    }
    vx::storm::Arm();
    vx::storm::SetPumpHook(&OnPump);
    qAddPreRoutine(&OnApplication);
    testing::UnitTest::GetInstance()->listeners().Append(new TOuterLoop);
    if (const char* dir = std::getenv("KELVO_STORM_LOG"); dir && *dir) {
        const char* slash = std::strrchr(suite, '/');
        const std::string path = std::string(dir) + "/" + (slash ? slash + 1 : suite) + ".sites";
        gLog = std::fopen(path.c_str(), "a");
    }
    return true;
}

} // namespace vxtest
