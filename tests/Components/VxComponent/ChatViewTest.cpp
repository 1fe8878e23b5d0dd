// The chat view on a real web engine under Xvfb: the page contract against a
// recording theme, the fallbacks on a theme without functions, hostile peer
// bodies, externals, clicks and keys, pictures over xmpp:, a killed renderer,
// and the drawing chosen where OpenGL is emulated.
#include "ChatViewSupport.h"

#include "Components/VxComponent/VxChatEngine.h"
#include "Components/VxComponent/VxNSHandler.h"
#include "Components/VxComponent/VxPictureName.h"
#include "support/FileDialogAnswer.h"
#include "support/WhenShown.h"

#include <QBuffer>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QQuickWindow>
#include <QScreen>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <stdexcept>
#include <string>
#include <memory>
#include <utility>
#include <vector>

namespace {

using vx::TVxHtmlEditor;
using vx::WideString;
using vxtest::Eval;
using vxtest::EvalWhen;
using vxtest::Msg;
using vxtest::WaitFor;

WideString Page(const char* name)
{
    return (QStringLiteral(KELVO_TEST_PAGES "/") + QLatin1String(name) + QStringLiteral("/index.html")).toStdU16String();
}

// A view of a fixture page, shown, loaded.
struct LoadedView {
    TVxHtmlEditor view;
    int ready = 0;
    explicit LoadedView(const char* page, bool wait = true, bool sessionObjects = false)
    {
        view.SetSessionObjects(sessionObjects);
        view.resize(400, 300);
        view.show();
        view.OnDocumentReady = [this](TVxHtmlEditor*) { ++ready; };
        view.SetDefaultPage(Page(page));
        if (wait) {
            EXPECT_TRUE(WaitFor([this] { return view.IsLoaded(); }));
        }
    }
};

QJsonArray Calls(TVxHtmlEditor& view)
{
    return QJsonDocument::fromJson(Eval(view, QStringLiteral("JSON.stringify(calls)")).toString().toUtf8()).array();
}

QStringList CallNames(TVxHtmlEditor& view)
{
    QStringList names;
    for (const auto& call : Calls(view))
        names << call.toArray().at(0).toString();
    return names;
}

TEST(ChatView, QueuedCallsReplayInOrderThroughThePageFunctions)
{
    LoadedView v("recording", false);
    ASSERT_FALSE(v.view.IsLoaded());
    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"first").Get(), false);
    v.view.AppendSysMessage(u"system");
    v.view.AppendLine();
    v.view.AppendGroupMessage(Msg(u"room@conf.kelvo.test/ann", u"room").Get(), false, u"Ann #2");
    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"old").Get(), true);
    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"").Get(), false);              // nothing to show
    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"", u"<b>only</b>").Get(), false); // HTML body only
    v.view.AppendMessage(nullptr, false);
    ASSERT_TRUE(WaitFor([&] { return v.view.IsLoaded(); }));
    EXPECT_EQ(v.ready, 1);
    EXPECT_EQ(CallNames(v.view),
              (QStringList{"appendMessage", "hookImages", "appendSysMessage", "appendLine", "appendGroupMessage",
                           "hookImages", "appendHistoryMessage", "hookImages", "appendMessage", "hookImages"}));
    const QJsonArray calls = Calls(v.view);
    // A room's message waited as what it is: its sender as the room names it, not the user's own.
    EXPECT_EQ(calls.at(4).toArray().at(1).toObject().value("sender").toString(), "Ann #2");
    EXPECT_FALSE(calls.at(4).toArray().at(2).toBool());
    // The page reads the snapshot's names in any letter case; Stamp is a Date.
    const QJsonObject first = calls.at(0).toArray().at(1).toObject();
    EXPECT_EQ(first.value("from").toString(), "ann@kelvo.test/home");
    EXPECT_EQ(first.value("body").toString(), "first");
    EXPECT_EQ(first.value("year").toInt(), 2025);
    // Another's content comes as one framed block.
    EXPECT_EQ(calls.at(8).toArray().at(1).toObject().value("html").toString(),
              "<div class=\"vxcontent\" style=\"border-left: 2px solid #c8c8c8; padding-left: 6px; margin: 2px 0\">"
              "<b>only</b></div>");

    // Loaded: calls go straight to the page, in order.
    v.view.AppendGroupMessage(Msg(u"room@conf.kelvo.test/me", u"mine").Get(), true);
    v.view.ClearTransferObjects();
    v.view.AppendSysMessage(u"it's \"quoted\"\n<b>");
    v.view.ClearContent();
    const QJsonArray after = Calls(v.view);
    ASSERT_EQ(after.size(), 15);
    EXPECT_EQ(after.at(10).toArray().at(0).toString(), "appendGroupMessage");
    EXPECT_TRUE(after.at(10).toArray().at(2).toBool());  // own
    EXPECT_FALSE(after.at(10).toArray().at(3).toBool()); // history
    EXPECT_EQ(after.at(11).toArray().at(0).toString(), "hookImages");
    EXPECT_EQ(after.at(12).toArray().at(0).toString(), "clearTransferObj");
    EXPECT_EQ(after.at(13).toArray().at(1).toString(), "it's \"quoted\"\n<b>");
    EXPECT_EQ(after.at(14).toArray().at(0).toString(), "clearContent");

    // The same page again does not reload; a refused page is not loaded.
    v.view.SetDefaultPage(Page("recording"));
    EXPECT_TRUE(v.view.IsLoaded());
    v.view.OnSetNewDefaultPage = [](TVxHtmlEditor*, const WideString&) { return false; };
    v.view.SetDefaultPage(Page("bare"));
    EXPECT_EQ(v.view.DefaultPage(), Page("recording"));
}

// A busy contact or room: messages each in a turn of the loop of its own,
// less than a frame apart, then one more after a pause. Every one shows on
// the page, once and in order, read from the page as the user sees it.
TEST(ChatView, MessagesLessThanAFrameApartEachShowOnceInOrder)
{
    LoadedView v("recording");
    QStringList sent;
    const auto send = [&](int i) {
        sent << QStringLiteral("m%1").arg(i);
        const WideString body = sent.last().toStdU16String();
        if (i % 3 == 2)
            v.view.AppendGroupMessage(Msg(u"room@conf.kelvo.test/ann", body).Get(), false, u"Ann");
        else
            v.view.AppendMessage(Msg(u"ann@kelvo.test/home", body).Get(), false);
    };
    for (int i = 0; i < 12; ++i) {
        send(i);
        QCoreApplication::processEvents(); // the turn the message came in ends
    }
    EXPECT_EQ(vxtest::PageTexts(v.view, QStringLiteral(".msg"), 12).join(u' ').toStdString(),
              sent.join(u' ').toStdString());
    send(12);
    EXPECT_EQ(vxtest::PageTexts(v.view, QStringLiteral(".msg"), 13).join(u' ').toStdString(),
              sent.join(u' ').toStdString());
}

// What waits for the page, at its first load and at a load again (a theme
// switch), replays once and as it was made: a room's message with its sender
// and own flag; a clear empties it, so two conversations shown one after the
// other do not mix.
TEST(ChatView, WhatWaitsForThePageReplaysOnceAsMadeAndAClearEmptiesIt)
{
    QTemporaryDir dir;
    const WideString again = vxtest::PageCopy(dir, QString::fromStdU16String(Page("recording"))).toStdU16String();
    for (const bool reload : {false, true}) {
        SCOPED_TRACE(reload ? "page loaded again" : "first load");
        LoadedView v("recording", reload);
        if (reload) {
            v.view.SetDefaultPage(again);
            ASSERT_FALSE(v.view.IsLoaded());
        }
        v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"ann's").Get(), false);
        v.view.AppendSysMessage(u"ann's line");
        v.view.ClearContent(); // bob's conversation now
        v.view.AppendGroupMessage(Msg(u"room@conf.kelvo.test/me", u"mine").Get(), true, u"Me");
        v.view.AppendGroupMessage(Msg(u"room@conf.kelvo.test/bob", u"bob's").Get(), false, u"Bob");
        ASSERT_TRUE(WaitFor([&] { return v.view.IsLoaded(); }));
        const QJsonArray calls = Calls(v.view);
        ASSERT_EQ(CallNames(v.view),
                  (QStringList{"appendGroupMessage", "hookImages", "appendGroupMessage", "hookImages"}));
        const struct {
            const char* body;
            const char* sender;
            bool own;
        } shown[] = {{"mine", "Me", true}, {"bob's", "Bob", false}};
        for (int i = 0; i < 2; ++i) {
            const QJsonArray call = calls.at(2 * i).toArray();
            EXPECT_EQ(call.at(1).toObject().value("body").toString(), shown[i].body);
            EXPECT_EQ(call.at(1).toObject().value("sender").toString(), shown[i].sender);
            EXPECT_EQ(call.at(2).toBool(), shown[i].own);
            EXPECT_FALSE(call.at(3).toBool()); // live, not history
        }
    }
}

// Text handed over before the page is ready (a plugin's, the program's own
// HTML, a link) waits for it as messages do. A page loaded again (a theme
// switch) shows what the last one showed, as it showed it, then what came
// while it loaded; after a clear there is nothing to show again.
TEST(ChatView, APageLoadedAgainShowsWhatTheLastShowedAndTextWaitsForThePage)
{
    QTemporaryDir dir;
    const WideString again = vxtest::PageCopy(dir, QString::fromStdU16String(Page("recording"))).toStdU16String();
    LoadedView v("recording", false);
    ASSERT_FALSE(v.view.IsLoaded());
    v.view.InsertText(u"plugin <text> ");
    v.view.AppendHtml(u"<p class=\"msg\">own html</p>");
    v.view.AppendLink(u"https://kelvo.test/", u"a link");
    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"old").Get(), true);
    v.view.AppendSysMessage(u"a line");
    ASSERT_TRUE(WaitFor([&] { return v.view.IsLoaded(); }));
    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"live").Get(), false);
    const QString body = QStringLiteral("body");
    EXPECT_EQ(vxtest::PageTextsAre(v.view, body, {"plugin <text> own htmla linkoldlive"}),
              "plugin <text> own htmla linkoldlive");
    const QStringList calls{"appendHistoryMessage", "hookImages", "appendSysMessage", "appendMessage", "hookImages"};
    EXPECT_EQ(CallNames(v.view), calls);

    v.view.SetDefaultPage(again);
    ASSERT_FALSE(v.view.IsLoaded());
    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"meanwhile").Get(), false);
    ASSERT_TRUE(WaitFor([&] { return v.view.IsLoaded(); }));
    EXPECT_EQ(vxtest::PageTextsAre(v.view, body, {"plugin <text> own htmla linkoldlivemeanwhile"}),
              "plugin <text> own htmla linkoldlivemeanwhile");
    EXPECT_EQ(CallNames(v.view), (calls + QStringList{"appendMessage", "hookImages"}));

    v.view.ClearContent();
    v.view.SetDefaultPage(Page("recording"));
    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"after the clear").Get(), false);
    ASSERT_TRUE(WaitFor([&] { return v.view.IsLoaded(); }));
    EXPECT_EQ(vxtest::PageTextsAre(v.view, body, {"after the clear"}), "after the clear");
}

// A page going away may still report ready once the next load began (a
// theme switch as the first page finished): only the page of the load under
// way is ready, and it shows what waited.
TEST(ChatView, OnlyThePageOfTheLoadUnderWayTakesWhatWaits)
{
    QTemporaryDir dir;
    const WideString again = vxtest::PageCopy(dir, QString::fromStdU16String(Page("recording"))).toStdU16String();
    LoadedView v("recording", false);
    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"b0").Get(), false);
    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"b1").Get(), false);
    bool switched = false;
    QObject::connect(v.view.page(), &QWebEnginePage::loadFinished, &v.view, [&](bool) {
        if (!std::exchange(switched, true))
            v.view.SetDefaultPage(again);
    });
    ASSERT_TRUE(WaitFor([&] { return switched && v.view.IsLoaded(); }));
    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"b2").Get(), false);
    EXPECT_EQ(vxtest::PageTextsAre(v.view, QStringLiteral(".msg"), {"b0", "b1", "b2"}), "b0 b1 b2");
    EXPECT_EQ(v.view.page()->url(), QUrl::fromLocalFile(QString::fromStdU16String(again)));
    EXPECT_EQ(v.ready, 1);
}

// A page loaded again (a theme switch, back and forth) with the owner's
// external prints nothing on the error output: every object of the page is
// there before the page starts its channel.
TEST(ChatView, APageLoadedAgainPrintsNothing)
{
    QTemporaryDir dir;
    const WideString again = vxtest::PageCopy(dir, QString::fromStdU16String(Page("recording"))).toStdU16String();
    LoadedView v("recording");
    v.view.OnGetExternal = [](TVxHtmlEditor*) {
        return vx::TVxPageExternalObject{nullptr, {{QStringLiteral("language"), QStringLiteral("en")}}};
    };
    static QStringList printed;
    printed.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { printed << message; });
    for (int i = 0; i < 3; ++i) {
        v.view.SetDefaultPage(i % 2 ? Page("recording") : again);
        ASSERT_TRUE(WaitFor([&] { return v.ready == i + 2 && v.view.IsLoaded(); }));
        EXPECT_EQ(Eval(v.view, QStringLiteral("external.language")).toString(), "en");
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(printed.join(u'\n').toStdString(), "");
}

// What waits for a page that is not ready is bounded as the message pool
// bounds a sender's unread messages, by count and by size: the newest stay,
// in order, and the page says how many were left out; a page loaded again (a
// theme switch) says the same.
TEST(ChatView, WhatWaitsForThePageIsBoundedAndSaysHowManyWereLeftOut)
{
    QTemporaryDir dir;
    const WideString again = vxtest::PageCopy(dir, QString::fromStdU16String(Page("recording"))).toStdU16String();
    const std::size_t bigBytes = 256 * 1024 * sizeof(char16_t) + sizeof(vx::TMessageItem);
    const struct {
        const char* what;
        int sent;
        int length;
        int kept;
    } cases[] = {
        {"by count", 1500, 8, static_cast<int>(vx::TVxDisplayCalls::kMaxCount)},
        {"by size", 100, 256 * 1024, static_cast<int>(vx::TVxDisplayCalls::kMaxBytes / bigBytes)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoadedView v("recording", false);
        ASSERT_FALSE(v.view.IsLoaded());
        QStringList newest;
        for (int i = 0; i < c.sent; ++i) {
            const QString body = QString::number(i).leftJustified(c.length, u'.');
            v.view.AppendMessage(Msg(u"ann@kelvo.test/home", body.toStdU16String()).Get(), false);
            if (i >= c.sent - c.kept)
                newest << body;
        }
        ASSERT_TRUE(WaitFor([&] { return v.view.IsLoaded(); }));
        // Some 16 MB of text read back from the page: a loaded machine takes
        // its time over it.
        const vxtest::Waiter patient = [](const std::function<bool()>& done) { return WaitFor(done, 180000); };
        const QStringList shown = vxtest::PageTextsWhen(
            v.view, QStringLiteral(".msg"), [&](const QStringList& t) { return t.size() >= c.kept; }, patient, 180000);
        EXPECT_EQ(shown.size(), c.kept);
        EXPECT_TRUE(shown == newest);
        const std::string notice =
            "appendSysMessage: " + std::to_string(c.sent - c.kept) + " earlier messages are not shown here.";
        const QString first = QStringLiteral("calls[0][0] + ': ' + calls[0][1]");
        EXPECT_EQ(vxtest::PageValue(v.view, first).toString().toStdString(), notice);
        v.view.SetDefaultPage(again);
        ASSERT_TRUE(WaitFor([&] { return v.ready == 2 && v.view.IsLoaded(); }));
        EXPECT_EQ(vxtest::PageTexts(v.view, QStringLiteral(".msg"), c.kept), newest);
        EXPECT_EQ(vxtest::PageValue(v.view, first).toString().toStdString(), notice);
    }
}

// The owner's ready step throws (its history could not be read): the page's
// channel called it, which no exception may cross. The program goes on, and
// what waited for the page shows; a page loaded again shows it too.
TEST(ChatView, AReadyStepThatThrowsStillShowsWhatWaited)
{
    QTemporaryDir dir;
    const WideString again = vxtest::PageCopy(dir, QString::fromStdU16String(Page("recording"))).toStdU16String();
    LoadedView v("recording", false);
    v.view.OnDocumentReady = [&v](TVxHtmlEditor*) {
        if (++v.ready == 1)
            throw std::runtime_error("database disk image is malformed");
    };
    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"waited").Get(), false);
    ASSERT_TRUE(WaitFor([&] { return v.view.IsLoaded(); }));
    EXPECT_EQ(vxtest::PageTextsAre(v.view, QStringLiteral(".msg"), {"waited"}), "waited");
    v.view.SetDefaultPage(again);
    ASSERT_TRUE(WaitFor([&] { return v.ready == 2 && v.view.IsLoaded(); }));
    EXPECT_EQ(vxtest::PageTextsAre(v.view, QStringLiteral(".msg"), {"waited"}), "waited");
}

// A live message taken back from what waits for the page (its owner shows it
// from a log) does not show; a history message of the same object stays.
TEST(ChatView, AQueuedMessageTakenBackDoesNotShow)
{
    LoadedView v("recording", false);
    auto live = Msg(u"ann@kelvo.test/home", u"taken");
    auto kept = Msg(u"ann@kelvo.test/home", u"kept");
    v.view.AppendMessage(kept.Get(), true);
    v.view.AppendMessage(live.Get(), false);
    v.view.AppendMessage(kept.Get(), false);
    EXPECT_TRUE(v.view.TakeQueuedMessage(live.Get()));
    EXPECT_FALSE(v.view.TakeQueuedMessage(live.Get()));
    EXPECT_TRUE(v.view.TakeQueuedMessage(kept.Get()));
    EXPECT_FALSE(v.view.TakeQueuedMessage(kept.Get())); // the history one is not the owner's to take
    ASSERT_TRUE(WaitFor([&] { return v.view.IsLoaded(); }));
    EXPECT_EQ(CallNames(v.view), (QStringList{"appendHistoryMessage", "hookImages"}));
    EXPECT_FALSE(v.view.TakeQueuedMessage(kept.Get()));
}

// What one message can cost the page is bounded where it heads the message:
// a subject of a megabyte reaches the page as its start and an ellipsis; the
// body stays whole.
TEST(ChatView, ALongSubjectReachesThePageAsAHeading)
{
    LoadedView v("recording");
    const WideString subject(1006830, u's');
    const WideString body(5000, u'b');
    for (const bool group : {false, true}) {
        SCOPED_TRACE(group ? "room message" : "message");
        auto m = Msg(group ? u"room@conf.kelvo.test/mallory" : u"ann@kelvo.test/home", body);
        m->Subject = subject;
        if (group)
            v.view.AppendGroupMessage(m.Get(), false);
        else
            v.view.AppendMessage(m.Get(), false);
        const QJsonArray calls = Calls(v.view);
        ASSERT_FALSE(calls.isEmpty());
        const QJsonObject shown = calls.at(calls.size() - 2).toArray().at(1).toObject();
        EXPECT_EQ(shown.value("subject").toString(), QString(1000, u's') + QChar(0x2026));
        EXPECT_EQ(shown.value("body").toString().size(), 5000);
    }
    auto plain = Msg(u"ann@kelvo.test/home", u"hello");
    plain->Subject = u"Plans";
    v.view.AppendMessage(plain.Get(), false);
    const QJsonArray calls = Calls(v.view);
    EXPECT_EQ(calls.at(calls.size() - 2).toArray().at(1).toObject().value("subject").toString(), "Plans");
}

// The view writes its calls as JSON text of its own: every character a
// message can hold reaches the page as it was, a surrogate without its pair
// as U+FFFD.
TEST(ChatView, EveryCharacterReachesThePageAsWritten)
{
    LoadedView v("recording");
    const std::u16string lone = {u'a', char16_t(0xD83D), u'b'};
    const std::u16string loneLow = {char16_t(0xDE00), u'z'};
    const struct {
        std::u16string body;
        QString shown;
    } cases[] = {
        {u"\"quoted\" 'single' back\\slash /slash", QStringLiteral("\"quoted\" 'single' back\\slash /slash")},
        {u"line\nbreak\r\ttab \x01\x1f\x7f end", QStringLiteral("line\nbreak\r\ttab \x01\x1f\x7f end")},
        {u"separators \u2028 and \u2029, </script><!-- ${x} \u00e9\u4e2d", QString::fromUtf16(u"separators \u2028 and \u2029, </script><!-- ${x} \u00e9\u4e2d")},
        {u"face \U0001F600 end", QString::fromUtf16(u"face \U0001F600 end")},
        {lone, QString::fromUtf16(u"a\uFFFDb")},
        {loneLow, QString::fromUtf16(u"\uFFFDz")},
    };
    for (const auto& c : cases) {
        auto m = Msg(u"ann@kelvo.test/home", c.body);
        m->Subject = c.body;
        v.view.AppendMessage(m.Get(), false);
        v.view.AppendGroupMessage(Msg(u"room@conf.kelvo.test/ann", c.body).Get(), true, c.body);
    }
    const QJsonArray calls = Calls(v.view);
    ASSERT_EQ(calls.size(), 4 * static_cast<int>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const QJsonArray shown = calls.at(static_cast<int>(4 * i)).toArray();
        EXPECT_EQ(shown.at(1).toObject().value("body").toString(), cases[i].shown);
        EXPECT_EQ(shown.at(1).toObject().value("subject").toString(), cases[i].shown);
        const QJsonArray group = calls.at(static_cast<int>(4 * i + 2)).toArray();
        EXPECT_EQ(group.at(0).toString(), "appendGroupMessage");
        EXPECT_EQ(group.at(1).toObject().value("body").toString(), cases[i].shown);
        EXPECT_EQ(group.at(1).toObject().value("sender").toString(), cases[i].shown);
        EXPECT_TRUE(group.at(2).toBool());
        EXPECT_FALSE(group.at(3).toBool());
    }
    // The view's own HTML goes the same way.
    LoadedView bare("bare");
    bare.view.AppendHtml(u"<p id=\"p\">it's \\ \"\u2028\"</p>");
    EXPECT_EQ(Eval(bare.view, QStringLiteral("document.getElementById('p').textContent")).toString(),
              QString::fromUtf16(u"it's \\ \"\u2028\""));
}

TEST(ChatView, CanCloseAsksThePageThroughACallback)
{
    LoadedView v("recording");
    std::vector<bool> answers;
    v.view.CanCloseTransfers([&](bool ok) { answers.push_back(ok); });
    ASSERT_TRUE(WaitFor([&] { return answers.size() == 1; }));
    Eval(v.view, QStringLiteral("canClose = false"));
    v.view.CanCloseTransfers([&](bool ok) { answers.push_back(ok); });
    ASSERT_TRUE(WaitFor([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));

    LoadedView bare("bare");
    bool asked = false, answer = false;
    bare.view.CanCloseTransfers([&](bool ok) { asked = true, answer = ok; });
    ASSERT_TRUE(WaitFor([&] { return asked; }));
    EXPECT_TRUE(answer); // no transfers on a page that cannot hold any
}

// A view freed while its page is asked answers no one: the page's own end
// gives every waiting script call an answer, and the owner that asked is
// going too (a chat window freed while its close waits for the page).
// A read of the page that gets no answer fails the test it is in, whatever
// the test expected: no list of texts, an empty one included, is read from a
// page that said nothing.
TEST(ChatView, AReadOfThePageWithoutAnAnswerFails)
{
    LoadedView v("recording");
    const vxtest::Waiter givesUp = [](const std::function<bool()>&) { return false; };
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(vxtest::PageTextsAre(v.view, QStringLiteral(".msg"), {}, givesUp), "<no answer>"),
                            "the page did not answer");
    EXPECT_NONFATAL_FAILURE(vxtest::PageValue(v.view, QStringLiteral("1"), givesUp), "the page did not answer");
}

TEST(ChatView, AViewFreedWhileItsPageIsAskedAnswersNoOne)
{
    auto v = std::make_unique<LoadedView>("recording");
    bool answered = false;
    v->view.CanCloseTransfers([&](bool) { answered = true; });
    v.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}

TEST(ChatView, OpenGLRenderersThatDrawInSoftwareAreKnown)
{
    struct Case {
        const char* renderer;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Google SwiftShader", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce GTX 1650/PCIe/SSE2", false},
        {"virgl", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vx::IsSoftwareGLRenderer(QLatin1String(c.renderer)), c.software) << c.renderer;
}

// Where OpenGL is emulated on the processor (the fixture's Xvfb), the views
// draw through Qt Quick's software renderer, and what the page draws reaches
// the screen.
TEST(ChatView, ViewsDrawInSoftwareWhereOpenGLDoesAndReachTheScreen)
{
    LoadedView v("bare");
    QString renderer;
    {
        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext context;
        if (context.create() && context.makeCurrent(&surface)) {
            renderer = QString::fromLatin1(reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER)));
            context.doneCurrent();
        }
    }
    const bool software = renderer.isEmpty() || vx::IsSoftwareGLRenderer(renderer);
    EXPECT_EQ(QQuickWindow::sceneGraphBackend() == QLatin1String("software"), software) << renderer.toStdString();
    Eval(v.view, QStringLiteral("document.body.style.background = 'rgb(255, 0, 0)'; true"));
    const QPoint center = v.view.mapToGlobal(v.view.rect().center());
    QRgb seen = 0;
    EXPECT_TRUE(WaitFor([&] {
        seen = QGuiApplication::primaryScreen()->grabWindow(0, center.x(), center.y(), 1, 1).toImage().pixel(0, 0);
        return qRed(seen) == 255 && qGreen(seen) == 0 && qBlue(seen) == 0;
    })) << std::hex << seen;
}

TEST(ChatView, PageWithoutFunctionsGetsTheViewsOwnHtml)
{
    LoadedView v("bare");
    auto own = Msg(u"me@kelvo.test/Kelvo", u"hi <there>\nline");
    vx::TVxHtmlEditor::SetSessionSource(nullptr);
    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"hello & bye").Get(), false);
    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"past").Get(), true);
    auto linked = Msg(u"ann@kelvo.test/home", u"see");
    linked->Url = u"https://example.org/?a=1&b=\"2\"";
    v.view.AppendMessage(linked.Get(), false);
    auto scripted = Msg(u"ann@kelvo.test/home", u"bad link");
    scripted->Url = u"javascript:window.pwned=1";
    v.view.AppendMessage(scripted.Get(), false);
    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"Old", u"<FONT COLOR=\"#FF0000\"><B>Old</B></FONT>").Get(), false);
    v.view.AppendSysMessage(u"sys <b>");
    v.view.AppendLine();
    const QString html = Eval(v.view, QStringLiteral("document.body.innerHTML")).toString();
    EXPECT_TRUE(html.contains("color: #0000ff")) << html.toStdString();
    EXPECT_TRUE(html.contains("<div>hello &amp; bye</div>"));
    EXPECT_TRUE(html.contains("color: #999999")); // history header and plain body
    EXPECT_TRUE(html.contains("<a href=\"https://example.org/?a=1&amp;b=%22") ||
                html.contains("<a href=\"https://example.org/?a=1&amp;b=&quot;2&quot;\""));
    EXPECT_FALSE(html.contains("href=\"javascript"));
    EXPECT_TRUE(html.contains("javascript:window.pwned=1")); // shown as text
    EXPECT_TRUE(html.contains("font-weight: bold; font-size: 9pt; color: #c0c0c0"));
    EXPECT_TRUE(html.contains("sys &lt;b&gt;"));
    EXPECT_TRUE(html.contains("<hr"));
    EXPECT_TRUE(html.contains("<font color=\"#FF0000\"><b>Old</b></font>")); // an old editor's upper-case tags
    // Insertion goes to the selection's start, or to the end without one.
    Eval(v.view, QStringLiteral("document.body.insertAdjacentHTML('afterbegin', '<p id=\"first\">AB</p>'); "
                                "getSelection().collapse(document.getElementById('first').firstChild, 1); true"));
    v.view.InsertText(u"<x>");
    EXPECT_EQ(Eval(v.view, QStringLiteral("document.getElementById('first').innerHTML")).toString(), "A&lt;x&gt;B");
    Eval(v.view, QStringLiteral("getSelection().removeAllRanges(); true"));
    v.view.InsertHtml(u"<i id=\"last\">end</i>");
    EXPECT_EQ(Eval(v.view, QStringLiteral("document.body.lastElementChild.id")).toString(), "last");
    v.view.ClearContent();
    EXPECT_EQ(Eval(v.view, QStringLiteral("document.body.innerHTML")).toString(), QString());
}

TEST(ChatView, ThemeWithoutSystemFunctionShowsRoomMessagesAsMessages)
{
    LoadedView v("partial");
    v.view.AppendGroupMessage(Msg(u"room@conf.kelvo.test/ann", u"in room").Get(), false);
    v.view.AppendSysMessage(u"joined");
    EXPECT_EQ(Eval(v.view, QStringLiteral("JSON.stringify(calls)")).toString(), "[[\"appendMessage\",\"in room\"]]");
    EXPECT_TRUE(Eval(v.view, QStringLiteral("document.body.innerHTML")).toString().contains("joined"));
}

// Bodies that try to run, load or reach something; none may.
const char* const kHostile[] = {
    "<script>window.pwned = 1</script>",
    "<img src=x onerror=\"window.pwned = 2\">",
    "<a href=\"javascript:window.pwned = 3\" id=\"js\">click</a>",
    "<svg onload=\"window.pwned = 4\"><script>window.pwned = 4</script></svg>",
    "<style>body { background: url(http://127.0.0.1:%1/style) }</style>",
    "<iframe src=\"http://127.0.0.1:%1/frame\"></iframe>",
    "<img src=\"http://127.0.0.1:%1/picture.png\">",
    "<img src=\"file:///etc/hosts\" onerror=\"window.pwned = 5\">",
    "<div style=\"background-image: url(http://127.0.0.1:%1/css)\">css</div>",
    "<img src=\"xmpp:eve@kelvo.test/x?recvfile;sid=1.png|protocol=jingle\">",
    "<img src=\"xmpp:ann@kelvo.test?login;host=127.0.0.1\">",
    "<object data=\"http://127.0.0.1:%1/object\"></object><embed src=\"http://127.0.0.1:%1/embed\">",
    "<link rel=stylesheet href=\"http://127.0.0.1:%1/link\"><meta http-equiv=refresh content=\"0;url=http://127.0.0.1:%1/\">",
    "<form action=\"http://127.0.0.1:%1/form\"><input type=image src=\"http://127.0.0.1:%1/input\"></form>",
};

TEST(ChatView, HostileBodiesRunNothingAndReachNothing)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] { ++connections; });
    std::vector<WideString> commands;
    vx::SetXmppCommandHandler([&](const WideString& uri) { return commands.push_back(uri), true; });
    for (const char* page : {"recording", "bare"}) {
        LoadedView v(page);
        for (const char* body : kHostile) {
            const QString html = QString::fromLatin1(body).replace("%1", QString::number(listener.serverPort()));
            v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"text", html.toStdU16String()).Get(), false);
        }
        // The page itself (trusted) cannot reach the network either.
        Eval(v.view, QStringLiteral("var i = new Image(); i.src = 'http://127.0.0.1:%1/direct'; "
                                    "fetch('http://127.0.0.1:%1/fetch').catch(function () {}); true")
                         .arg(listener.serverPort()));
        Eval(v.view, QStringLiteral("document.getElementById('js') && document.getElementById('js').click(); true"));
        // A picture of ours loads, so the page has had its turn at fetching.
        Eval(v.view, QStringLiteral("var done = false; var p = new Image(); p.onload = p.onerror = function () "
                                    "{ done = true; }; p.src = 'xmpp:ann@kelvo.test?recvfile;sid=none'; true"));
        EvalWhen(v.view, QStringLiteral("done || null"));
        EXPECT_EQ(Eval(v.view, QStringLiteral("String(window.pwned)")).toString(), "undefined") << page;
        EXPECT_EQ(Eval(v.view, QStringLiteral("document.querySelectorAll('script,iframe,object,embed,svg,style,form')"
                                              ".length - (document.head ? document.head.querySelectorAll('script').length : 0)"))
                      .toInt(),
                  0)
            << page;
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(connections, 0);
    EXPECT_TRUE(commands.empty());
    vx::SetXmppCommandHandler(nullptr);
}

// An automation object with one method, Echo, found in any letter case.
class EchoObject : public vx::VxImplementsUnknown<vx::TVxInterfacedObject, vx::IDispatch> {
public:
    vx::HRESULT GetTypeInfoCount(std::uint32_t* count) override { return *count = 0, vx::S_OK; }
    vx::HRESULT GetTypeInfo(std::uint32_t, vx::LCID, vx::ITypeInfo**) override { return vx::E_NOTIMPL; }
    vx::HRESULT GetIDsOfNames(const vx::IID&, const WideString* names, std::uint32_t, vx::LCID,
                              vx::DISPID* ids) override
    {
        if (QString::fromStdU16String(names[0]).compare("echo", Qt::CaseInsensitive) != 0)
            return vx::E_NOTIMPL;
        ids[0] = 7;
        return vx::S_OK;
    }
    vx::HRESULT Invoke(vx::DISPID id, const vx::IID&, vx::LCID, std::uint16_t, vx::DISPPARAMS* params,
                       vx::Variant* result, vx::EXCEPINFO*, std::uint32_t*) override
    {
        if (id != 7 || params->cArgs != 1)
            return vx::E_INVALIDARG;
        *result = vx::Variant(WideString(u"echo:") + params->rgvarg[0].ToString());
        return vx::S_OK;
    }
};

// The own roster item: its automation answers Name; the rest is not needed.
class OwnItem : public vx::VxImplementsUnknown<vx::TVxInterfacedObject, vx::IVxXMPPRosterItem> {
public:
    using H = vx::HRESULT;
    H GetTypeInfoCount(std::uint32_t* count) override { return *count = 0, vx::S_OK; }
    H GetTypeInfo(std::uint32_t, vx::LCID, vx::ITypeInfo**) override { return vx::E_NOTIMPL; }
    H GetIDsOfNames(const vx::IID&, const WideString* names, std::uint32_t, vx::LCID, vx::DISPID* ids) override
    {
        return names[0] == u"Name" ? (ids[0] = 1, vx::S_OK) : vx::E_NOTIMPL;
    }
    H Invoke(vx::DISPID, const vx::IID&, vx::LCID, std::uint16_t, vx::DISPPARAMS*, vx::Variant* result,
             vx::EXCEPINFO*, std::uint32_t*) override
    {
        *result = vx::Variant(WideString(u"Me Myself"));
        return vx::S_OK;
    }
    H Subscribe() override { return vx::E_NOTIMPL; }
    H UnSubscribe() override { return vx::E_NOTIMPL; }
    H ResPresence(const WideString&, vx::IVxXMPPPresence**) override { return vx::E_NOTIMPL; }
    H Authorize() override { return vx::E_NOTIMPL; }
    H Get_JID(WideString*) override { return vx::E_NOTIMPL; }
    H Get_ResourceList(vx::IVxWideStringList**) override { return vx::E_NOTIMPL; }
    H Get_Name(WideString*) override { return vx::E_NOTIMPL; }
    H Set_Name(const WideString&) override { return vx::E_NOTIMPL; }
    H Get_Group(WideString*) override { return vx::E_NOTIMPL; }
    H Set_Group(const WideString&) override { return vx::E_NOTIMPL; }
    H Get_SubscriptionState(vx::TVxXMPPSubscriptionState*) override { return vx::E_NOTIMPL; }
    H Get_Roster(vx::IVxXMPPRoster**) override { return vx::E_NOTIMPL; }
    H Get_Presence(vx::IVxXMPPPresence**) override { return vx::E_NOTIMPL; }
    H Get_VCard(vx::IVxXMPPVCard**) override { return vx::E_NOTIMPL; }
    H Get_Blocked(vx::WordBool*) override { return vx::E_NOTIMPL; }
    H Set_Blocked(vx::WordBool) override { return vx::E_NOTIMPL; }
    H Get_FullJID(WideString*) override { return vx::E_NOTIMPL; }
    H Get_SubGroup(vx::IVxWideStringList**) override { return vx::E_NOTIMPL; }
};

// A session that has an own roster item and no roster.
class UserSession : public vx::VxImplementsUnknown<vx::TVxInterfacedObject, vx::IVxXMPPSession> {
public:
    using H = vx::HRESULT;
    vx::ComPtr<OwnItem> User = vx::MakeCom<OwnItem>();
    H GetTypeInfoCount(std::uint32_t* count) override { return *count = 0, vx::S_OK; }
    H GetTypeInfo(std::uint32_t, vx::LCID, vx::ITypeInfo**) override { return vx::E_NOTIMPL; }
    H GetIDsOfNames(const vx::IID&, const WideString*, std::uint32_t, vx::LCID, vx::DISPID*) override { return vx::E_NOTIMPL; }
    H Invoke(vx::DISPID, const vx::IID&, vx::LCID, std::uint16_t, vx::DISPPARAMS*, vx::Variant*, vx::EXCEPINFO*,
             std::uint32_t*) override
    {
        return vx::E_NOTIMPL;
    }
    H Connect(const vx::TVxXMPPProfile&) override { return vx::E_NOTIMPL; }
    H Disconnect() override { return vx::E_NOTIMPL; }
    H Register(const vx::TVxXMPPProfile&) override { return vx::E_NOTIMPL; }
    H UnRegister() override { return vx::E_NOTIMPL; }
    H ChangePass(const WideString&, const WideString&) override { return vx::E_NOTIMPL; }
    H Send(const WideString&) override { return vx::E_NOTIMPL; }
    H QueryServices(const WideString&, const WideString&, vx::IVxXMPPService**) override { return vx::E_NOTIMPL; }
    H QueryVCard(const WideString&, vx::IVxXMPPVCard**) override { return vx::E_NOTIMPL; }
    H QueryClientInfo(const WideString&, vx::IVxXMPPClientInfo**) override { return vx::E_NOTIMPL; }
    H SetClientInfo(const WideString&, const WideString&, std::int32_t) override { return vx::E_NOTIMPL; }
    H SendIQ(const WideString&, const WideString&, vx::TVxXMPPIQType, const WideString&, vx::WordBool,
             WideString*) override
    {
        return vx::E_NOTIMPL;
    }
    H Get_User(vx::IVxXMPPRosterItem** result) override
    {
        *result = static_cast<vx::IVxXMPPRosterItem*>(vx::ComPtr<OwnItem>(User).Detach());
        return vx::S_OK;
    }
    H Get_IsSSL(vx::WordBool*) override { return vx::E_NOTIMPL; }
    H Get_Roster(vx::IVxXMPPRoster**) override { return vx::E_NOTIMPL; }
    H Get_Chat(vx::IVxXMPPChat**) override { return vx::E_NOTIMPL; }
    H Get_Service(vx::IVxXMPPService**) override { return vx::E_NOTIMPL; }
    H Get_SessionState(vx::TVxXMPPSessionState*) override { return vx::E_NOTIMPL; }
    H Get_Bookmarks(vx::IVxXMPPBookmarkList**) override { return vx::E_NOTIMPL; }
    H Get_FileTransfer(vx::IVxXMPPFileTransfer**) override { return vx::E_NOTIMPL; }
    H Get_Privacy(vx::IVxXMPPPrivacy**) override { return vx::E_NOTIMPL; }
    H Get_JingleManager(vx::IVxJingleManager**) override { return vx::E_NOTIMPL; }
    H Get_ServerTime(double*) override { return vx::E_NOTIMPL; }
    H Get_VNCService(vx::IVxXMPPVNCService**) override { return vx::E_NOTIMPL; }
};

TEST(ChatView, PagesThatDeclareThemGetTheOwnItemAndRoster)
{
    auto session = vx::MakeCom<UserSession>();
    TVxHtmlEditor::SetSessionSource([&] { return vx::ComPtr<vx::IVxXMPPSession>(session.Get()); });
    LoadedView declared("recording", true, true);
    Eval(declared.view, QStringLiteral("extVxUser.Name(function (v) { results.user = v; }); true"));
    EXPECT_EQ(EvalWhen(declared.view, QStringLiteral("results.user")).toString(), "Me Myself");
    EXPECT_EQ(Eval(declared.view, QStringLiteral("String(extVxRoster)")).toString(), "undefined"); // none to give
    LoadedView silent("bare", true, true);
    EXPECT_EQ(Eval(silent.view, QStringLiteral("typeof window.extVxUser")).toString(), "undefined");
    // A view whose page may come from elsewhere (a side panel, a portal page,
    // the history page) offers neither, whatever the page declares.
    LoadedView outside("recording");
    EXPECT_EQ(Eval(outside.view, QStringLiteral("String(extVxUser) + ',' + String(extVxRoster)")).toString(),
              "undefined,undefined");
    TVxHtmlEditor::SetSessionSource(nullptr);
}

// Program-made HTML goes in parsed inert: a script in it never runs, at the
// selection or at the end.
TEST(ChatView, InsertedHtmlRunsNoScript)
{
    LoadedView v("recording");
    Eval(v.view, QStringLiteral("document.body.insertAdjacentHTML('afterbegin', '<p id=\"at\">AB</p>'); "
                                "getSelection().collapse(document.getElementById('at').firstChild, 1); true"));
    v.view.InsertHtml(u"<script>window.pwned = 1</script><b id=\"in\">x</b>");
    Eval(v.view, QStringLiteral("getSelection().removeAllRanges(); true"));
    v.view.InsertHtml(u"<script>window.pwned = 2</script><b id=\"end\">y</b>");
    EXPECT_EQ(Eval(v.view, QStringLiteral("document.getElementById('in').parentNode.id")).toString(), "at");
    EXPECT_EQ(Eval(v.view, QStringLiteral("document.body.lastElementChild.id")).toString(), "end");
    EXPECT_EQ(Eval(v.view, QStringLiteral("String(window.pwned)")).toString(), "undefined");
}

TEST(ChatView, ExternalAnswersThroughPromiseCallbackAndKnownValues)
{
    TVxHtmlEditor view;
    auto echo = vx::MakeCom<EchoObject>();
    view.OnGetExternal = [&](TVxHtmlEditor*) {
        return vx::TVxPageExternalObject{vx::ComPtr<vx::IDispatch>(echo.Get()), {{"Language", "en"}}};
    };
    view.SetDefaultPage(Page("recording"));
    ASSERT_TRUE(WaitFor([&] { return view.IsLoaded(); }));
    EXPECT_EQ(Eval(view, QStringLiteral("window.external.language")).toString(), "en");
    Eval(view, QStringLiteral("window.external.ECHO('a').then(function (v) { results.promise = v; }); "
                              "window.external.Echo('b', function (v) { results.callback = v; }); "
                              "window.external.missing().catch(function (e) { results.missing = 'refused'; }); true"));
    EXPECT_EQ(EvalWhen(view, QStringLiteral("results.promise")).toString(), "echo:a");
    EXPECT_EQ(EvalWhen(view, QStringLiteral("results.callback")).toString(), "echo:b");
    EXPECT_EQ(EvalWhen(view, QStringLiteral("results.missing")).toString(), "refused");
}

TEST(ChatView, LinksOpenByTheirSchemeOnAClickAndThePageStays)
{
    std::vector<QString> opened;
    std::vector<WideString> commands;
    vx::SetExternalUrlHandler([&](const QString& url) { opened.push_back(url); });
    vx::SetXmppCommandHandler([&](const WideString& uri) { return commands.push_back(uri), true; });
    LoadedView v("bare");
    v.view.AppendLink(u"https://example.org/page", u"web");
    v.view.AppendLine();
    v.view.AppendLink(u"ftp://example.org/file", u"");
    v.view.AppendLine();
    v.view.AppendLink(u"xmpp:bob@kelvo.test?add;name=Bob|group=Friends", u"add");
    v.view.AppendLine();
    v.view.AppendHtml(u"<a href=\"https://example.org/#\">hash</a><p id=\"marker\">kept</p>");
    const QString location = Eval(v.view, QStringLiteral("location.href")).toString();
    // Real clicks of the mouse, in the middle of each link.
    QWidget* input = v.view.focusProxy();
    ASSERT_NE(input, nullptr);
    for (int i = 0; i < 4; ++i) {
        const QString at = Eval(v.view, QStringLiteral("(function (r) { return Math.round(r.left + r.width / 2) + ',' + "
                                                       "Math.round(r.top + r.height / 2); })(document.querySelectorAll"
                                                       "('a')[%1].getBoundingClientRect())")
                                            .arg(i))
                               .toString();
        QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(at.section(',', 0, 0).toInt(), at.section(',', 1).toInt()));
        Eval(v.view, QStringLiteral("true"));
    }
    ASSERT_TRUE(WaitFor([&] { return opened.size() == 2 && commands.size() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, (std::vector<QString>{"https://example.org/page", "ftp://example.org/file"}));
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], u"xmpp:bob@kelvo.test?add;name=Bob|group=Friends");
    EXPECT_EQ(Eval(v.view, QStringLiteral("location.href")).toString(), location);

    // Reload, help and Backspace do nothing to the conversation; a key the
    // owner zeroes never reaches the page.
    Eval(v.view, QStringLiteral("var keys = ''; document.addEventListener('keydown', function (e) { keys += e.key; }); true"));
    std::vector<int> ups;
    v.view.OnKeyDown = [](int& key, Qt::KeyboardModifiers) {
        if (key == Qt::Key_A)
            key = 0;
    };
    v.view.OnKeyUp = [&](int& key, Qt::KeyboardModifiers) { ups.push_back(key); };
    for (Qt::Key key : {Qt::Key_F5, Qt::Key_F1, Qt::Key_Backspace, Qt::Key_A, Qt::Key_B})
        QTest::keyClick(input, key);
    EXPECT_EQ(EvalWhen(v.view, QStringLiteral("keys || null")).toString(), "b");
    EXPECT_EQ(ups.back(), Qt::Key_B);
    EXPECT_EQ(Eval(v.view, QStringLiteral("document.getElementById('marker').textContent")).toString(), "kept");
    EXPECT_EQ(v.ready, 1);
    vx::SetExternalUrlHandler(nullptr);
    vx::SetXmppCommandHandler(nullptr);
}

// Loaders the tests install as the program's loader class.
QByteArray Png()
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

std::vector<WideString> LoaderUrls;

class ServedLoader : public vx::TVxBaseNamespaceLoader {
public:
    vx::HRESULT Start(const WideString& url, vx::IVxProtocolSink* sink, vx::WordBool* result) override
    {
        TVxBaseNamespaceLoader::Start(url, sink, result);
        LoaderUrls.push_back(url);
        const QByteArray png = Png();
        SetSize(static_cast<std::uint64_t>(png.size()));
        WriteData(png.constData(), static_cast<std::uint64_t>(png.size()));
        *result = vx::ToWordBool(true);
        return vx::S_OK;
    }
};

// Half now, half a moment later from the loop, as a peer's bytes come.
class LateLoader : public vx::TVxBaseNamespaceLoader {
public:
    vx::HRESULT Start(const WideString& url, vx::IVxProtocolSink* sink, vx::WordBool* result) override
    {
        TVxBaseNamespaceLoader::Start(url, sink, result);
        const QByteArray png = Png();
        SetSize(static_cast<std::uint64_t>(png.size()));
        WriteData(png.constData(), 10);
        vx::ComPtr<LateLoader> self(this);
        QTimer::singleShot(100, [self, png] { self->WriteData(png.constData() + 10, png.size() - 10); });
        *result = vx::ToWordBool(true);
        return vx::S_OK;
    }
};

// All bytes from a worker thread, as a transfer thread would write them.
class WorkerLoader : public vx::TVxBaseNamespaceLoader {
public:
    vx::HRESULT Start(const WideString& url, vx::IVxProtocolSink* sink, vx::WordBool* result) override
    {
        TVxBaseNamespaceLoader::Start(url, sink, result);
        const QByteArray png = Png();
        SetSize(static_cast<std::uint64_t>(png.size()));
        vx::ComPtr<WorkerLoader> self(this);
        std::thread([self, png] { self->WriteData(png.constData(), static_cast<std::uint64_t>(png.size())); }).detach();
        *result = vx::ToWordBool(true);
        return vx::S_OK;
    }
};

class FailingLoader : public vx::TVxBaseNamespaceLoader {
public:
    vx::HRESULT Start(const WideString& url, vx::IVxProtocolSink* sink, vx::WordBool* result) override
    {
        TVxBaseNamespaceLoader::Start(url, sink, result);
        vx::ComPtr<FailingLoader> self(this);
        QTimer::singleShot(50, [self] { self->FinishRequest(vx::S_FALSE); });
        *result = vx::ToWordBool(true);
        return vx::S_OK;
    }
};

template <class T>
vx::ComPtr<vx::IVxNamespaceLoader> Make()
{
    return vx::ComPtr<vx::IVxNamespaceLoader>(vx::MakeCom<T>().Get());
}

TEST(ChatView, PicturesComeFromTheLoaderClass)
{
    vx::RegisterXmppNamespaceHandler();
    std::vector<WideString> commands;
    vx::SetXmppCommandHandler([&](const WideString& uri) { return commands.push_back(uri), true; });
    LoadedView v("recording");
    struct Case {
        const char* id;
        vx::TVxNamespaceLoaderClass loader;
        const char* url;
        const char* outcome;
    };
    const Case cases[] = {
        {"served", &Make<ServedLoader>, "xmpp:ann@kelvo.test/home?recvfile;sid=a.png|protocol=jingle", "load 3"},
        {"encoded", &Make<ServedLoader>, "xmpp:ann@kelvo.test/home?recvfile;sid=b.png%7Cprotocol=smiley", "load 3"},
        {"late", &Make<LateLoader>, "xmpp:ann@kelvo.test/home?recvfile;sid=c.png|protocol=jingle", "load 3"},
        {"worker", &Make<WorkerLoader>, "xmpp:ann@kelvo.test/home?recvfile;sid=w.png|protocol=jingle", "load 3"},
        {"failed", &Make<FailingLoader>, "xmpp:ann@kelvo.test/home?recvfile;sid=d.png|protocol=jingle", "error"},
        {"noclass", nullptr, "xmpp:ann@kelvo.test/home?recvfile;sid=e.png|protocol=jingle", "error"},
        {"nosid", &Make<ServedLoader>, "xmpp:ann@kelvo.test/home?recvfile;protocol=jingle", "error"},
        {"nojid", &Make<ServedLoader>, "xmpp:kelvo.test?recvfile;sid=f.png", "error"},
        {"command", &Make<ServedLoader>, "xmpp:ann@kelvo.test?login;host=kelvo.test", "error"},
    };
    LoaderUrls.clear();
    for (const Case& c : cases) {
        vx::NamespaceLoaderClass = c.loader;
        Eval(v.view, QStringLiteral("picture('%1', '%2'); true").arg(c.id, c.url));
        EXPECT_EQ(EvalWhen(v.view, QStringLiteral("results['%1']").arg(c.id)).toString(), c.outcome) << c.id;
    }
    vx::NamespaceLoaderClass = nullptr;

    // The context menu: Copy on text, Copy and Save as on a picture.
    Eval(v.view, QStringLiteral("document.body.insertAdjacentHTML('afterbegin', '<p id=\"t\">text to copy</p>'); "
                                "document.images[0].style.cssText = 'display:block;width:60px;height:40px'; true"));
    QWidget* input = v.view.focusProxy();
    ASSERT_NE(input, nullptr);
    const auto menuAt = [&](const QString& element) {
        const QString at = Eval(v.view, QStringLiteral("(function (r) { return Math.round(r.left + 5) + ',' + "
                                                       "Math.round(r.top + 5); })(%1.getBoundingClientRect())")
                                            .arg(element))
                               .toString();
        QStringList shown;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : menu->actions())
                    shown << (action->isSeparator() ? QStringLiteral("-") : action->text());
                menu->close();
            }
        });
        poll.start(20);
        QTest::mouseClick(input, Qt::RightButton, {}, QPoint(at.section(',', 0, 0).toInt(), at.section(',', 1).toInt()));
        WaitFor([&] { return !shown.isEmpty(); });
        return shown;
    };
    EXPECT_EQ(menuAt(QStringLiteral("document.getElementById('t')")), QStringList{"C&opy"});
    EXPECT_EQ(menuAt(QStringLiteral("document.images[0]")), (QStringList{"C&opy", "-", "Save &as..."}));

    // "Save as" asks for a file and stores the picture the loader serves. The
    // file goes to a folder of this run's own: a file already there brings the
    // question whether to replace it.
    vx::NamespaceLoaderClass = &Make<ServedLoader>;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString saved = folder.filePath(QStringLiteral("saved-picture.png"));
    // The dialogs run their own loops, where the wait below cannot count its time.
    vxtest::FileDialogAnswer answerer(saved);
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] { answerer.Poll(); });
    answer.start(20);
    v.view.triggerPageAction(QWebEnginePage::DownloadImageToDisk);
    EXPECT_TRUE(WaitFor([&] { return QFileInfo(saved).size() == Png().size(); }))
        << "saved: " << QDir(folder.path()).entryList(QDir::Files).join(QStringLiteral(", ")).toStdString();
    answer.stop();
    EXPECT_EQ(answerer.Offered(), "a.png"); // the picture's own name, not the peer's resource
    EXPECT_EQ(answerer.Unexpected(), "");
    vx::NamespaceLoaderClass = nullptr;
    LoaderUrls.resize(2); // the picture was served once more for the copy

    ASSERT_EQ(LoaderUrls.size(), 2u);
    EXPECT_EQ(LoaderUrls[0], u"xmpp:ann@kelvo.test/home?recvfile;sid=a.png|protocol=jingle");
    EXPECT_EQ(LoaderUrls[1], u"xmpp:ann@kelvo.test/home?recvfile;sid=b.png|protocol=smiley");
    EXPECT_TRUE(commands.empty()); // a command as a picture runs nothing
    vx::SetXmppCommandHandler(nullptr);
    vx::UnregisterXmppNamespaceHandler();
}

// The chat window, and the view in it, freed while "Save as" asks for the
// file (a lost connection closes the chat windows): the download is dropped,
// and nothing is freed twice.
TEST(ChatView, SaveAsSurvivesTheViewGoingWhileTheDialogIsOpen)
{
    QPointer<QWidget> window = new QWidget;
    auto* view = new TVxHtmlEditor(window);
    window->resize(400, 300);
    window->show();
    view->SetDefaultPage(Page("recording"));
    ASSERT_TRUE(WaitFor([&] { return view->IsLoaded(); }));
    vxtest::TWhenShown<QFileDialog> dialog([&] { delete window.data(); });
    view->page()->download(QUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(Png().toBase64())),
                           QStringLiteral("a.png"));
    EXPECT_TRUE(WaitFor([&] { return window.isNull(); }));
    EXPECT_TRUE(dialog.Seen());
}

// The same while the view's context menu is open.
TEST(ChatView, ContextMenuSurvivesTheViewGoingWhileItIsOpen)
{
    QPointer<QWidget> window = new QWidget;
    QPointer<TVxHtmlEditor> view = new TVxHtmlEditor(window);
    window->resize(400, 300);
    window->show();
    view->resize(400, 300);
    view->SetDefaultPage(Page("recording"));
    ASSERT_TRUE(WaitFor([&] { return view->IsLoaded(); }));
    vxtest::TWhenShown<QMenu> menu([&] { delete window.data(); });
    QWidget* input = view->focusProxy();
    ASSERT_NE(input, nullptr);
    QTest::mouseClick(input, Qt::RightButton, {}, QPoint(20, 20));
    EXPECT_TRUE(WaitFor([&] { return window.isNull(); }));
    EXPECT_TRUE(menu.Seen());
    EXPECT_TRUE(view.isNull());
}

// The name "Save as" offers: the picture's own, kept inside the folder.
TEST(ChatView, SavedPicturesAreOfferedTheirOwnName)
{
    struct Case {
        const char* url;
        const char* engine;
        const char* mime;
        const char* name;
    };
    const Case cases[] = {
        {"xmpp:ann@kelvo.test/home?recvfile;sid=a.png|protocol=jingle", "home", "image/png", "a.png"},
        {"xmpp:ann@kelvo.test/home?recvfile;sid=b%20c.gif%7Cprotocol=smiley", "home", "", "b c.gif"},
        {"xmpp:ann@kelvo.test/home?recvfile;sid=0a1b2c|protocol=jingle", "home", "image/png", "0a1b2c.png"},
        {"xmpp:ann@kelvo.test/home?recvfile;sid=..%2F..%2F.hidden.png|protocol=jingle", "home", "", "hidden.png"},
        {"xmpp:ann@kelvo.test/home?recvfile;sid=a\\b.png|protocol=jingle", "home", "", "b.png"},
        {"xmpp:ann@kelvo.test/home?recvfile;protocol=jingle", "home", "image/png", "home.png"},
        {"file:///usr/share/kelvo/smiley/smile.gif", "smile.gif", "image/gif", "smile.gif"},
        {"https://kelvo.test/p/", "", "", "picture"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vx::PictureFileName(QUrl(QString::fromUtf8(c.url)), QString::fromUtf8(c.engine),
                                      QString::fromUtf8(c.mime)),
                  QString::fromUtf8(c.name))
            << c.url;

    // A name longer than a file system takes (255 bytes) is cut at a
    // character's end and keeps its extension.
    const auto longName = [](const QString& sid, const QString& mime) {
        return vx::PictureFileName(QUrl(QStringLiteral("xmpp:ann@kelvo.test/home?recvfile;sid=") + sid +
                                        QStringLiteral("|protocol=jingle")),
                                   QStringLiteral("home"), mime)
            .toStdString();
    };
    const QString a(251, u'a');
    EXPECT_EQ(longName(QString(300, u'a') + QStringLiteral(".png"), {}), (a + QStringLiteral(".png")).toStdString());
    EXPECT_EQ(longName(QString(300, u'a'), QStringLiteral("image/gif")), (a + QStringLiteral(".gif")).toStdString());
    const QString wide = QString::fromUtf8("\xe5\x9b\xbe"); // three bytes of UTF-8
    EXPECT_EQ(longName(wide.repeated(200) + QStringLiteral(".png"), {}),
              (wide.repeated(83) + QStringLiteral(".png")).toStdString());
    const QString face = QString::fromUtf8("\xf0\x9f\x98\x80"); // four bytes, a surrogate pair
    EXPECT_EQ(longName(QLatin1Char('a') + face.repeated(100), {}),
              (QLatin1Char('a') + face.repeated(63)).toStdString());
}

// A page that never reports ready (its channel cannot come up) loads again a
// few times, then says on the page that the conversation cannot be shown;
// what waits for it stays, and shows on the next page that becomes ready.
TEST(ChatView, APageThatNeverBecomesReadyLoadsAgainAFewTimesThenSaysSo)
{
    struct Limit {
        Limit() { TVxHtmlEditor::SetReadyLimit(300); }
        ~Limit() { TVxHtmlEditor::SetReadyLimit(15000); }
    } limit;
    TVxHtmlEditor view;
    view.resize(400, 300);
    view.show();
    int loads = 0;
    QObject::connect(view.page(), &QWebEnginePage::loadFinished, &view, [&](bool) { ++loads; });
    view.SetDefaultPage(Page("nochannel"));
    view.AppendMessage(Msg(u"ann@kelvo.test/home", u"waits").Get(), false);
    const QStringList said = vxtest::PageTextsWhen(
        view, QStringLiteral("body"),
        [](const QStringList& t) { return !t.isEmpty() && t.constFirst().contains(QLatin1String("cannot be shown")); },
        vxtest::DefaultWaiter());
    ASSERT_FALSE(said.isEmpty());
    EXPECT_EQ(said.constFirst().toStdString(),
              "This conversation cannot be shown here. Close the window and open it again.");
    EXPECT_EQ(loads, 4); // the first and three more
    EXPECT_FALSE(view.IsLoaded());
    view.SetDefaultPage(Page("recording"));
    EXPECT_EQ(vxtest::PageTextsAre(view, QStringLiteral(".msg"), {"waits"}), "waits");
}

// Last: every view shares the one renderer these kill.

// Three views, the renderer they share killed by its id again and again:
// every view's page loads again each time, becomes ready on that load, and
// shows what came while it was gone and what came after, read from the page
// itself once the view's calls have run there. (The engine now and then
// brings such a page up without the scripts it was given.) A page that
// does not become ready is loaded again by the view after its limit, which
// this test shortens: a second load is the failure, seen within seconds.
TEST(ChatView, EveryViewComesBackEachTimeTheSharedRendererDies)
{
    struct Limit {
        Limit() { TVxHtmlEditor::SetReadyLimit(5000); }
        ~Limit() { TVxHtmlEditor::SetReadyLimit(15000); }
    } limit;
    std::vector<std::unique_ptr<LoadedView>> views;
    std::vector<int> loads; // page loads each view began
    for (int i = 0; i < 3; ++i) {
        views.push_back(std::make_unique<LoadedView>("recording"));
        loads.push_back(0);
        QObject::connect(views.back()->view.page(), &QWebEnginePage::loadStarted, &views.back()->view,
                         [&loads, i] { ++loads[std::size_t(i)]; });
    }
    QStringList sent;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const qint64 pid = views[0]->view.page()->renderProcessPid();
        ASSERT_GT(pid, 0);
        std::vector<int> readyBefore, loadsBefore = loads;
        for (const auto& v : views)
            readyBefore.push_back(v->ready);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        const QString meanwhile = QStringLiteral("meanwhile %1").arg(round);
        const QString after = QStringLiteral("after %1").arg(round);
        sent << meanwhile << after;
        for (const auto& v : views)
            v->view.AppendMessage(Msg(u"ann@kelvo.test/home", meanwhile.toStdU16String()).Get(), false);
        for (std::size_t i = 0; i < views.size(); ++i) {
            SCOPED_TRACE(i);
            TVxHtmlEditor& view = views[i]->view;
            const auto back = [&] { return views[i]->ready > readyBefore[i] && view.IsLoaded(); };
            ASSERT_TRUE(WaitFor([&] { return back() || loads[i] - loadsBefore[i] > 1; }))
                << "the view's page neither became ready nor was loaded again";
            ASSERT_EQ(loads[i] - loadsBefore[i], 1)
                << "the view's first page after the renderer died did not become ready";
            view.AppendMessage(Msg(u"ann@kelvo.test/home", after.toStdU16String()).Get(), false);
            // The view's calls so far have run on the page: what it shows now is final.
            Eval(view, QStringLiteral("0"));
            const QStringList shown =
                vxtest::PageTextsWhen(view, QStringLiteral(".msg"), [](const QStringList&) { return true; },
                                      vxtest::DefaultWaiter());
            ASSERT_EQ(shown.join(u' ').toStdString(), sent.join(u' ').toStdString());
        }
    }
}

TEST(ChatView, KilledRendererLoadsThePageAgain)
{
    LoadedView v("recording");
    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"before").Get(), false);
    ASSERT_EQ(CallNames(v.view).size(), 2);
    const qint64 pid = v.view.page()->renderProcessPid();
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return v.ready == 2 && v.view.IsLoaded(); }));
    // A fresh page, as after a theme switch: it shows what the last one showed.
    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"after").Get(), false);
    EXPECT_EQ(vxtest::PageTextsAre(v.view, QStringLiteral(".msg"), {"before", "after"}), "before after");
}

} // namespace

