// The history window's pages in the real chat view under Xvfb, over a real store.
#include "Components/VxComponent/ChatViewSupport.h"

#include "kelvo/core/Folders.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/historybrowser/HistoryForm.h"
#include "kelvo/historychatview/HistoryChatView.h"
#include "support/TempDir.h"

#include "Components/VxComponent/VxButtonEdit.h"
#include "Components/VxComponent/VxXHTMLEditor.h"

#include <QTest>
#include <QToolButton>
#include <QWebEngineView>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::history;

namespace {

TEST(HistoryChatView, ShowsTheLastPageInTheChatView)
{
    vxtest::TempDir dir;
    vxtest::FakeLogin login;
    auto center = vxtest::OpenCenter(login, (dir.Path() / "MessageLog").string());
    const ComPtr<IVxMessageLog> log = vxtest::LogOf(*center, u"ann@kelvo.local");
    for (int i = 0; i < 41; ++i)
        ASSERT_EQ(log->Add(vxtest::Message(u"ann@kelvo.local/pc", login.OwnFull, Utf8ToWide("body" + std::to_string(i)))
                               .Get()),
                  S_OK);
    // A theme page without functions: the view's own HTML.
    host::ChatThemePage = (QStringLiteral(KELVO_TEST_PAGES "/bare/index.html")).toStdU16String();
    InstallHistoryChatView();
    TVxHistoryTreeHost host;
    {
        TfrmHistory form(nullptr, center.Get(), host);
        auto* view = dynamic_cast<TVxChatHistoryView*>(&form.View());
        ASSERT_TRUE(view);
        EXPECT_EQ(view->View().contextMenuPolicy(), Qt::NoContextMenu);
        // The page's external object is the window's script object.
        ASSERT_TRUE(view->View().OnGetExternal);
        EXPECT_EQ(view->View().OnGetExternal(&view->View()).Object.Get(), form.ScriptObject());
        ShowHistory(form, u"ann@kelvo.local");
        ASSERT_TRUE(vxtest::WaitFor([&] { return view->View().IsLoaded(); }));
        const QString html = vxtest::EvalWhen(view->View(), QStringLiteral("document.body.innerHTML.indexOf('body40') >= 0 ? document.body.innerHTML : null")).toString();
        EXPECT_TRUE(html.contains("body40")) << html.toStdString();
        EXPECT_FALSE(html.contains("body39"));
        form.btnFirst->click();
        const QString first = vxtest::EvalWhen(view->View(), QStringLiteral("document.body.innerHTML.indexOf('body39') >= 0 ? document.body.innerHTML : null")).toString();
        EXPECT_TRUE(first.contains("body0"));
        EXPECT_FALSE(first.contains("body40"));
    }
    SetHistoryViewFactory({});
}

// Each contact's page shows that contact's messages and nothing else, after
// searches typed faster than a frame, another contact, a refresh and a clear,
// read from the page as the user sees it.
TEST(HistoryChatView, EachContactsPageShowsOnlyThatContact)
{
    vxtest::TempDir dir;
    vxtest::FakeLogin login;
    auto center = vxtest::OpenCenter(login, (dir.Path() / "MessageLog").string());
    const struct {
        const char16_t* jid;
        QStringList bodies;
    } logs[] = {{u"alice@kelvo.local", {"Budget Q4", "alpha", "Budget Q3"}},
                {u"bob@kelvo.local", {"bob one", "bob two"}},
                {u"rita@kelvo.local", {"rita"}}};
    for (const auto& l : logs)
        for (const QString& body : l.bodies)
            ASSERT_EQ(vxtest::LogOf(*center, l.jid)
                          ->Add(vxtest::Message(WideString(l.jid) + u"/pc", login.OwnFull, body.toStdU16String()).Get()),
                      S_OK);
    host::ChatThemePage = (QStringLiteral(KELVO_TEST_PAGES "/recording/index.html")).toStdU16String();
    InstallHistoryChatView();
    TVxHistoryTreeHost host;
    {
        TfrmHistory form(nullptr, center.Get(), host);
        form.Confirm = [](const WideString&, int) { return true; };
        auto& view = dynamic_cast<TVxChatHistoryView&>(form.View()).View();
        const QString msg = QStringLiteral(".msg");
        ShowHistory(form, u"alice@kelvo.local");
        EXPECT_EQ(vxtest::PageTextsAre(view, msg, logs[0].bodies), logs[0].bodies.join(u' ').toStdString());
        // Two letters, each in a turn of its own, well within a frame.
        for (const char key : {'B', 'u'}) {
            QTest::keyClick(form.edtSearch, key);
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(vxtest::PageTextsAre(view, msg, {"Budget Q4", "Budget Q3"}), "Budget Q4 Budget Q3");
        QTest::keyClick(form.edtSearch, 'd');
        QTest::keyClick(form.edtSearch, 'g');
        QCoreApplication::processEvents();
        form.btnRefresh->click();
        EXPECT_EQ(vxtest::PageTextsAre(view, msg, logs[0].bodies), logs[0].bodies.join(u' ').toStdString());
        for (const auto& l : {logs[1], logs[2], logs[0]}) {
            SCOPED_TRACE(QString::fromStdU16String(l.jid).toStdString());
            ShowHistory(form, l.jid);
            EXPECT_EQ(vxtest::PageTextsAre(view, msg, l.bodies), l.bodies.join(u' ').toStdString());
        }
        // Cleared for Alice: nothing of hers stays on her page, nor comes back
        // when she is shown again after Bob (a read that finds the page empty
        // for a moment does not see what the page shows next).
        form.btnClear->click();
        EXPECT_EQ(vxtest::PageTextsAre(view, msg, {}), "");
        ShowHistory(form, u"bob@kelvo.local");
        EXPECT_EQ(vxtest::PageTextsAre(view, msg, logs[1].bodies), logs[1].bodies.join(u' ').toStdString());
        ShowHistory(form, u"alice@kelvo.local");
        EXPECT_EQ(vxtest::PageTextsAre(view, msg, {}), "");
    }
    SetHistoryViewFactory({});
    host::ChatThemePage.clear();
}

// A room's lines are headed by their writer's nickname in the room, the
// user's own (kept from the room's echo) as every other occupant's, as the
// room window heads them; a contact's lines keep the contact's name. Read
// from the shipped theme's page as the user sees it.
TEST(HistoryChatView, RoomLinesAreHeadedByTheWritersNickname)
{
    vxtest::TempDir dir;
    vxtest::FakeLogin login;
    auto center = vxtest::OpenCenter(login, (dir.Path() / "MessageLog").string());
    const WideString room = u"walk@conference.kelvo.local";
    const struct {
        WideString From;
        const char16_t* Body;
        TVxXMPPMessageType Type;
    } rows[] = {
        {room + u"/Rita", u"hello all", XMPPmtGroupChat},
        {room + u"/Me in walk", u"own line", XMPPmtGroupChat}, // the echo of the user's own line
        {room + u"/\u202Eevil", u"turned", XMPPmtGroupChat},
    };
    for (const auto& r : rows)
        ASSERT_EQ(vxtest::LogOf(*center, room)->Add(vxtest::Message(r.From, room, r.Body, r.Type).Get()), S_OK);
    ASSERT_EQ(vxtest::LogOf(*center, u"ann@kelvo.local")
                  ->Add(vxtest::Message(u"ann@kelvo.local/pc", login.OwnFull, u"hi").Get()),
              S_OK);
    AddChatViewRoot(QStringLiteral(KELVO_THEMES));
    host::ChatThemePage = Utf8ToWide(KELVO_THEMES "/Default/index.html");
    InstallHistoryChatView();
    TVxHistoryTreeHost host;
    {
        TfrmHistory form(nullptr, center.Get(), host);
        auto& view = dynamic_cast<TVxChatHistoryView&>(form.View()).View();
        // The name before the time in each message's heading.
        const auto names = [&](int count) {
            QStringList texts;
            vxtest::WaitFor([&] {
                texts = vxtest::PageValue(view, QStringLiteral(
                            "Array.prototype.map.call(document.querySelectorAll('.msg .head'),"
                            " function (n) { return n.firstChild.textContent; }).join('|')"))
                            .toString()
                            .split(u'|', Qt::SkipEmptyParts);
                return texts.size() == count;
            });
            return texts.join(u'|').toStdString();
        };
        ShowHistory(form, room);
        EXPECT_EQ(names(3), "Rita|Me in walk|[U+202E]evil");
        ShowHistory(form, u"ann@kelvo.local");
        EXPECT_EQ(names(1), "ann");
    }
    SetHistoryViewFactory({});
    host::ChatThemePage.clear();
}

// The window is made at login and shown much later, if ever: until then it
// holds no web view, so no web engine process runs for it.
TEST(HistoryChatView, MakesItsWebViewWhenShownOrGivenMessages)
{
    vxtest::TempDir dir;
    vxtest::FakeLogin login;
    auto center = vxtest::OpenCenter(login, (dir.Path() / "MessageLog").string());
    const ComPtr<IVxMessageLog> log = vxtest::LogOf(*center, u"ann@kelvo.local");
    ASSERT_EQ(log->Add(vxtest::Message(u"ann@kelvo.local/pc", login.OwnFull, u"hello").Get()), S_OK);
    host::ChatThemePage = (QStringLiteral(KELVO_TEST_PAGES "/bare/index.html")).toStdU16String();
    InstallHistoryChatView();
    TVxHistoryTreeHost host;
    const auto webViews = [](QWidget& form) { return form.findChildren<QWebEngineView*>().size(); };
    // Shown: the view comes with the window and shows the contact's page.
    {
        TfrmHistory form(nullptr, center.Get(), host);
        EXPECT_EQ(webViews(form), 0);
        form.View().ClearContent(); // nothing to empty yet
        EXPECT_EQ(webViews(form), 0);
        ShowHistory(form, u"ann@kelvo.local");
        ASSERT_EQ(webViews(form), 1);
        auto& view = dynamic_cast<TVxChatHistoryView&>(form.View()).View();
        EXPECT_TRUE(view.isVisible());
        EXPECT_EQ(view.objectName(), QStringLiteral("memLog"));
        EXPECT_EQ(view.contextMenuPolicy(), Qt::NoContextMenu);
        EXPECT_EQ(view.OnGetExternal(&view).Object.Get(), form.ScriptObject());
        const QString html = vxtest::EvalWhen(view, QStringLiteral("document.body.innerHTML.indexOf('hello') >= 0 ? document.body.innerHTML : null")).toString();
        EXPECT_TRUE(html.contains("hello"));
    }
    // Hidden: a page of messages makes the view all the same, on the theme
    // current when the window was made.
    {
        TfrmHistory form(nullptr, center.Get(), host);
        const WideString page = host::ChatThemePage;
        host::ChatThemePage = (QStringLiteral(KELVO_TEST_PAGES "/recording/index.html")).toStdU16String();
        form.View().AppendMessage(vxtest::Message(u"ann@kelvo.local/pc", login.OwnFull, u"hello").Get(), true);
        EXPECT_FALSE(form.isVisible());
        ASSERT_EQ(webViews(form), 1);
        auto& view = dynamic_cast<TVxChatHistoryView&>(form.View()).View();
        ASSERT_TRUE(vxtest::WaitFor([&] { return view.IsLoaded(); }));
        EXPECT_EQ(view.DefaultPage(), page);
        EXPECT_TRUE(vxtest::EvalWhen(view, QStringLiteral("document.body.innerHTML.indexOf('hello') >= 0 ? true : null")).toBool());
    }
    SetHistoryViewFactory({});
    host::ChatThemePage.clear();
}

} // namespace
