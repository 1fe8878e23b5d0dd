// Chat view figures: 1,000 messages into a view (through a theme's function
// and through the view's own HTML), theme loads, and the summed PSS of this
// program and its web engine processes before any view, with 1 view, and with
// 20 views of 100 messages as tabs of one window and as windows, and the
// memory a flood leaves while a page is never ready.
// Usage (under X): xvfb-run -a kelvo_chatview_bench [path-to-kelvo]
// With the program's path it also reports the program's own PSS at its login
// window, before any chat view opens. Main thread only.
#include "Components/VxComponent/ChatViewSupport.h"
#include "Components/VxComponent/VxChatEngine.h"
#include "ProcessPss.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTabWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <tuple>
#include <memory>
#include <set>
#include <vector>

using namespace vx;
using namespace vxtest;

namespace {

WideString Theme(const char* folder, const char* name)
{
    return (QString::fromUtf8(folder) + '/' + QLatin1String(name) + QStringLiteral("/index.html")).toStdU16String();
}

long SelfPssMiB() { return vxbench::TreePssMiB(QCoreApplication::applicationPid()); }

std::vector<ComPtr<ViewMessage>> Messages(int count)
{
    std::vector<ComPtr<ViewMessage>> out;
    for (int i = 0; i < count; ++i) {
        auto m = Msg(i % 2 ? u"ann@kelvo.test/home" : u"me@kelvo.test/Kelvo",
                     u"A message of an ordinary length, number " + Utf8ToWide(std::to_string(i)) + u", & more.");
        if (i % 3 == 0)
            m->HtmlBody = u"<div><font color=\"#0000ff\"><b>A message</b> of an ordinary length</font>, number " +
                          Utf8ToWide(std::to_string(i)) + u"</div>";
        out.push_back(m);
    }
    return out;
}

void Load(TVxHtmlEditor& view, const WideString& page)
{
    view.SetDefaultPage(page);
    WaitFor([&] { return view.IsLoaded(); }, 60000);
}

// Milliseconds from the first of `count` messages to their all being on the page.
double Fill(TVxHtmlEditor& view, const std::vector<ComPtr<ViewMessage>>& messages)
{
    const int before = Eval(view, QStringLiteral("document.body.childElementCount")).toInt();
    QElapsedTimer timer;
    timer.start();
    for (const auto& m : messages)
        view.AppendMessage(m.Get(), false);
    const double queued = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    QCoreApplication::sendPostedEvents();
    if (messages.size() >= 1000)
        std::printf("  (calls made in %.0f ms, script sent at %.0f ms)\n", queued, timer.nsecsElapsed() / 1e6);
    // Scripts run in the order sent: this answer comes once the messages are in.
    const int count = Eval(view, QStringLiteral("document.body.offsetHeight, document.body.childElementCount")).toInt();
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (count < before + static_cast<int>(messages.size()))
        std::printf("  (only %d of %zu messages arrived)\n", count - before, messages.size());
    return ms;
}

// Milliseconds the theme page needs for 1,000 messages on its own: its
// appendMessage with the messages made in the page, then the layout that the
// view's scroll to the bottom asks for.
double PageAlone(TVxHtmlEditor& view)
{
    return Eval(view, QStringLiteral(R"JS((function () {
  var t0 = performance.now();
  for (var i = 0; i < 1000; ++i) {
    var m = { FromJID: i % 2 ? 'ann@kelvo.test/home' : 'me@kelvo.test/Kelvo', Stamp: new Date(),
              Body: 'A message of an ordinary length, number ' + i + ', & more.',
              HtmlBody: i % 3 ? '' : '<div><font color="#0000ff"><b>A message</b> of an ordinary length</font>, number ' + i + '</div>' };
    appendMessage(m);
    hookImages();
  }
  window.scrollTo(0, document.body.scrollHeight);
  return performance.now() - t0;
})())JS")).toDouble();
}

// The program at its login window, before any chat view.
void ProgramFigure(const QString& program)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = QDir::tempPath() + QStringLiteral("/kelvo-bench-home");
    QDir().mkpath(home + "/run");
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        env.insert(QLatin1String(name), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + "/run");
    process.setProcessEnvironment(env);
    process.start(program, {});
    if (!process.waitForStarted(10000)) {
        std::printf("program: did not start\n");
        return;
    }
    QElapsedTimer settle;
    settle.start();
    WaitFor([&] { return settle.elapsed() > 8000; }, 10000);
    std::printf("program at its login window (no chat view): %ld MB PSS summed (goal < 150 MB)\n",
                vxbench::TreePssMiB(process.processId()));
    process.kill();
    process.waitForFinished(5000);
}

} // namespace

int main(int argc, char** argv)
{
    PrepareChatViewEngine();
    QApplication app(argc, argv);
    AddChatViewRoot(QStringLiteral(KELVO_BENCH_PAGES));
    AddChatViewRoot(QStringLiteral(KELVO_TEST_PAGES));
    const WideString theme = Theme(KELVO_BENCH_PAGES, "theme");
    const WideString bare = Theme(KELVO_TEST_PAGES, "bare");

    std::printf("this program before any view: %ld MB PSS\n", SelfPssMiB());
    {
        auto view = std::make_unique<TVxHtmlEditor>();
        view->resize(500, 600);
        view->show();
        QElapsedTimer timer;
        timer.start();
        Load(*view, theme);
        std::printf("first theme load (engine start included): %.0f ms\n", timer.nsecsElapsed() / 1e6);
        for (int i = 0; i < 3; ++i) {
            view->SetDefaultPage(i % 2 ? theme : bare);
            timer.restart();
            WaitFor([&] { return view->IsLoaded(); }, 60000);
            std::printf("theme load %d: %.0f ms\n", i + 1, timer.nsecsElapsed() / 1e6);
        }
        const auto thousand = Messages(1000);
        // Each figure the median of five fills, each into a fresh page.
        const auto median = [&](const WideString& page, const std::function<double()>& fill) {
            std::vector<double> ms;
            for (int i = 0; i < 5; ++i) {
                view->SetDefaultPage(page == theme ? bare : theme); // so that the page loads afresh
                WaitFor([&] { return view->IsLoaded(); }, 60000);
                Load(*view, page);
                ms.push_back(fill());
            }
            std::sort(ms.begin(), ms.end());
            return std::make_tuple(ms[2], ms.front(), ms.back());
        };
        {
            const auto [ms, low, high] = median(theme, [&] { return Fill(*view, thousand); });
            std::printf("1,000 messages through the theme's appendMessage: %.0f ms (%.0f-%.0f; goal < 250 ms: %s)\n", ms,
                        low, high, ms < 250 ? "met" : "MISSED");
        }
        {
            // What the engine itself needs: the theme's own script makes the
            // same messages and the page is laid out, without the view.
            const auto [ms, low, high] = median(theme, [&] { return PageAlone(*view); });
            std::printf("  the theme page alone making the same 1,000 messages and laying them out: %.0f ms (%.0f-%.0f)\n",
                        ms, low, high);
        }
        {
            const auto [ms, low, high] = median(bare, [&] { return Fill(*view, thousand); });
            std::printf("1,000 messages through the view's own HTML: %.0f ms (%.0f-%.0f)\n", ms, low, high);
        }
    }

    const auto hundred = Messages(100);
    long one = 0;
    {
        TVxHtmlEditor view;
        view.resize(500, 600);
        view.show();
        Load(view, theme);
        Fill(view, hundred);
        one = SelfPssMiB();
        std::printf("1 view of 100 messages: %ld MB PSS summed\n", one);
    }
    {
        QTabWidget tabs;
        tabs.resize(500, 600);
        std::vector<TVxHtmlEditor*> views;
        for (int i = 0; i < 20; ++i) {
            auto* view = new TVxHtmlEditor;
            tabs.addTab(view, QString::number(i));
            views.push_back(view);
        }
        tabs.show();
        for (auto* view : views) {
            Load(*view, theme);
            Fill(*view, hundred);
        }
        const long twenty = SelfPssMiB();
        std::printf("20 views as tabs, 100 messages each: %ld MB PSS summed (goal < 350 MB), %.1f MB per further view\n",
                    twenty, (twenty - one) / 19.0);
    }
    {
        std::vector<std::unique_ptr<TVxHtmlEditor>> windows;
        for (int i = 0; i < 20; ++i) {
            windows.push_back(std::make_unique<TVxHtmlEditor>());
            windows.back()->resize(500, 600);
            windows.back()->show();
            Load(*windows.back(), theme);
            Fill(*windows.back(), hundred);
        }
        const long twenty = SelfPssMiB();
        std::printf("20 views as windows, 100 messages each: %ld MB PSS summed, %.1f MB per further view\n", twenty,
                    (twenty - one) / 19.0);
    }
    {
        // A page that never becomes ready (a renderer that dies again and
        // again) under a flood: what waits for it is bounded as the message
        // pool is, so this program's memory stops growing.
        TVxHtmlEditor view;
        const long before = SelfPssMiB();
        const WideString filler(1000, u'x');
        for (int i = 0; i < 100000; ++i)
            view.AppendMessage(Msg(u"ann@kelvo.test/home", Utf8ToWide(std::to_string(i)) + filler).Get(), false);
        std::printf("100,000 messages of 1,000 characters for a page never ready: %ld MB PSS more (%.0f MB of text "
                    "sent; goal: the bound of %zu messages or %zu MB)\n",
                    SelfPssMiB() - before, 100000 * 1000 * 2 / 1048576.0, TVxDisplayCalls::kMaxCount,
                    TVxDisplayCalls::kMaxBytes >> 20);
    }
    if (argc > 1)
        ProgramFigure(QString::fromLocal8Bit(argv[1]));
    return 0;
}
