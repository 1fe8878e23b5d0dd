// Memory of one long piece of outside text in a room's views: a room subject
// of 1,006,830 bytes shown as the room window shows it (the system line
// "the subject has be set to ..." with the subject as a heading, the
// message's own subject line in the program's theme, and the read-only
// subject box with its first 10,000 characters), beside a message body of the same length.
// Each figure is the PSS summed over this program and its web engine
// processes, as the growth over a fresh view on the same page, with the time
// from the call to the page laid out.
// Usage (under X): xvfb-run -a kelvo_subject_bench. Main thread only.
#include "Components/VxComponent/ChatViewSupport.h"
#include "Components/VxComponent/VxChatEngine.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "ProcessPss.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>

using namespace vx;
using namespace vxtest;

namespace {

constexpr std::size_t kSubjectBytes = 1006830;

// Outside text of `bytes` UTF-8 bytes: words of ordinary length, or one run
// without a place to break.
WideString LongText(std::size_t bytes, bool words)
{
    std::string text;
    text.reserve(bytes);
    static const char* const kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit"};
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        text += words ? kWords[i % 8] : "abcdefghij";
        if (words)
            text += ' ';
    }
    text.resize(bytes);
    return Utf8ToWide(text);
}

// The page laid out with everything sent so far, then the engine's
// processes given a moment to settle.
void Settle(TVxHtmlEditor& view)
{
    Eval(view, QStringLiteral("document.body.offsetHeight"), [](const std::function<bool()>& done) {
        return WaitFor(done, 300000);
    });
    QCoreApplication::processEvents();
}

struct Cost {
    long mb;
    double seconds;
};

// The growth of the summed PSS that `show` causes in a fresh view of the
// program's theme beside a fresh subject box, and the time it takes.
Cost Growth(const WideString& page, const std::function<void(TVxHtmlEditor&, QPlainTextEdit&)>& show)
{
    QWidget window;
    window.resize(700, 600);
    auto* view = new TVxHtmlEditor(&window);
    view->setGeometry(0, 0, 500, 600);
    auto* box = new QPlainTextEdit(&window);
    box->setReadOnly(true);
    box->setGeometry(510, 0, 180, 80);
    window.show();
    view->SetDefaultPage(page);
    WaitFor([&] { return view->IsLoaded(); }, 60000);
    Settle(*view);
    const long before = vxbench::TreePssMiB(QCoreApplication::applicationPid());
    QElapsedTimer timer;
    timer.start();
    show(*view, *box);
    Settle(*view);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    return {vxbench::TreePssMiB(QCoreApplication::applicationPid()) - before, seconds};
}

} // namespace

int main(int argc, char** argv)
{
    PrepareChatViewEngine();
    QApplication app(argc, argv);
    AddChatViewRoot(QStringLiteral(KELVO_THEMES));
    const WideString page = (QStringLiteral(KELVO_THEMES) + QStringLiteral("/Default/index.html")).toStdU16String();

    std::printf("a room subject of %zu bytes; PSS growth summed over this program and its web engine processes\n",
                kSubjectBytes);
    // The system line as the room window makes it.
    const auto subjectLine = [](const WideString& subject) {
        return u"the subject has be set to " + OutsideHeading(subject);
    };
    const auto print = [](const char* what, Cost cost) {
        std::printf("  %s: %ld MB, %.1f s\n", what, cost.mb, cost.seconds);
    };
    for (const bool words : {true, false}) {
        const WideString text = LongText(kSubjectBytes, words);
        std::printf("%s:\n", words ? "words of ordinary length" : "one run without a break");
        const auto subjectMessage = [&] {
            auto m = Msg(u"room@conference.kelvo.test/mallory", u"and a word");
            m->Type = XMPPmtGroupChat;
            m->Subject = text;
            return m;
        };
        if (words) {
            print("the system line with the subject",
                  Growth(page, [&](TVxHtmlEditor& view, QPlainTextEdit&) { view.AppendSysMessage(subjectLine(text)); }));
            print("a room message with the subject and a short body",
                  Growth(page, [&](TVxHtmlEditor& view, QPlainTextEdit&) {
                      view.AppendGroupMessage(subjectMessage().Get(), false);
                  }));
            print("the subject box", Growth(page, [&](TVxHtmlEditor&, QPlainTextEdit& edit) {
                      edit.setPlainText(OutsideHeading(QString::fromStdU16String(text), kOutsideBoxLimit));
                      QCoreApplication::processEvents();
                  }));
        }
        print("all three, as the room window shows a subject set with a word",
              Growth(page, [&](TVxHtmlEditor& view, QPlainTextEdit& edit) {
                  view.AppendSysMessage(subjectLine(text));
                  view.AppendGroupMessage(subjectMessage().Get(), false);
                  edit.setPlainText(OutsideHeading(QString::fromStdU16String(text), kOutsideBoxLimit));
                  QCoreApplication::processEvents();
              }));
        print("beside it, a room message with a body of the same length",
              Growth(page, [&](TVxHtmlEditor& view, QPlainTextEdit&) {
                  auto m = Msg(u"room@conference.kelvo.test/mallory", text);
                  m->Type = XMPPmtGroupChat;
                  view.AppendGroupMessage(m.Get(), false);
              }));
    }
    return 0;
}
