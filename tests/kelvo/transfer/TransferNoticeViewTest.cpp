// The transfer notices in the real chat views under Xvfb: the program's
// default theme as a chat window shows it, the view's own HTML, and the
// history window over a real store. A peer's file name is text, the open and
// locate links work on a real click, and a peer's message carrying links of
// the same form opens nothing.
#include "Components/VxComponent/ChatViewSupport.h"
#include "NoticeUrlCatcher.h"

#include "Components/VxComponent/VxChatEngine.h"
#include "Components/VxComponent/VxXHTMLEditor.h"
#include "kelvo/core/Folders.h"

#include "kelvo/history/FakeMessage.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/historybrowser/HistoryForm.h"
#include "kelvo/historychatview/HistoryChatView.h"
#include "kelvo/transfer/TransferNotice.h"
#include "kelvo/video/VideoFrame.h"
#include "support/TempDir.h"

#include <QDesktopServices>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;
using namespace vx;
using namespace vx::transfer;

namespace {

// Drives the real views with notices and look-alike links, then checks both what the page shows
// and what reaches the desktop. A fixture makes the files, puts a fresh key in use and diverts
// file: addresses into a catcher; messages are appended to a view or stored in a log, the page is
// queried by script, and mouse clicks go to its elements. The key and the address handler are
// global, so a fixture must exist before links are made and must outlive the clicks. Page loading
// and link opening finish later, hence the waits before the checks.
const WideString kName = u"<b>x';alert(1)<b>.txt";
const WideString kPeer = u"ann@kelvo.local/pc";

QString ThemePage() { return QStringLiteral(KELVO_THEMES "/Default/index.html"); }

// The received files, the user's key in use and the desktop's handler caught.
struct NoticeFixture {
    // Members are built in this order and lean on it: folder needs dir, and the two files need
    // folder. The temporary directory is destroyed last.
    vxtest::TempDir dir;
    fs::path folder = dir.Path() / "RecvFiles";
    fs::path text = folder / "<b>x';alert(1)<b>.txt";
    fs::path tool = folder / "tool";
    NoticeUrlCatcher catcher;

    NoticeFixture()
    {
        AddChatViewRoot(QStringLiteral(KELVO_THEMES));
        fs::create_directories(folder);
        std::ofstream(text) << "x";
        // Together with the execute bit added next, this makes the file a program, for which the
        // open link is expected to show the folder instead. The add option leaves the other
        // permission bits as they are.
        std::ofstream(tool) << "#!/bin/sh\n";
        fs::permissions(tool, fs::perms::owner_exec, fs::perm_options::add);
        // An empty stored text makes NoticeLinkKeyOf create a random key, so links from one
        // fixture do not read under the next.
        std::string stored;
        UseNoticeLinks(NoticeLinkKeyOf(stored));
        // Qt calls the handler by the slot's name, so this text has to match
        // NoticeUrlCatcher::Open. From here on file: addresses land in Paths and start nothing on
        // the desktop.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
    }
    ~NoticeFixture()
    {
        // The destructor body runs before the members go, so the handler is taken off while the
        // catcher still exists.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        UseNoticeLinks({});
    }
};

// Shows kName whatever the path is, so a notice for the tool reads the same as one for the text
// file and differs only in where its links lead.
ComPtr<vxtest::ViewMessage> Notice(const fs::path& path)
{
    auto m = vxtest::Msg(kPeer, TransferNoticeBody(TTransferNotice::RecvComplete),
                         TransferNoticeHtml(TTransferNotice::RecvComplete, kName, path.string()));
    return m;
}

// What a peer may send: links of the notices' form that the program did not make.
std::vector<WideString> ForgedBodies(const fs::path& path)
{
    // Needs a key in use: without one the address is empty, the search below finds nothing, and
    // substr throws.
    const std::string genuine = NoticeLinkUrl(TNoticeLinkAction::Open, path.string());
    // Keeps the "&mac=" in front, so it can be put straight behind another path. The second body
    // thus carries a real mac, but one made for a different file; the first has a made-up mac, and
    // the third tries a script call instead of a link.
    const std::string mac = genuine.substr(genuine.find("&mac="));
    return {
        u"<a href=\"kelvo-file:open?path=%2Fetc%2Fpasswd&amp;mac=" + Utf8ToWide(std::string(64, '0')) +
            u"\">forged1</a>",
        u"<a href=\"kelvo-file:open?path=%2Fetc%2Fpasswd" + Utf8ToWide(mac) + u"\">forged2</a>",
        u"<a href=\"#\" onclick=\"external.OpenTransferFile('/etc/passwd')\">forged3</a>",
    };
}

int Count(TVxHtmlEditor& view, const QString& selector)
{
    // The selector is placed between single quotes in the script, so it may hold double quotes but
    // no single ones.
    return vxtest::Eval(view, QStringLiteral("document.querySelectorAll(%1).length").arg("'" + selector + "'")).toInt();
}

// A real click of the mouse in the middle of the element.
void Click(TVxHtmlEditor& view, const QString& element)
{
    // The element is scrolled into view before it is measured, because the rectangle is relative
    // to the visible part of the page. A box with left 10 and width 50 gives x = 35; both numbers
    // come back as one text such as "35,80".
    const QString at =
        vxtest::Eval(view, QStringLiteral("(function (e) { e.scrollIntoView(); var r = e.getBoundingClientRect(); "
                                          "return Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2); })(%1)")
                               .arg(element))
            .toString();
    // An element that is not found makes the script fail and leaves the text empty. The assertion
    // ends only this helper, not the calling test, which goes on with the failure recorded.
    ASSERT_FALSE(at.isEmpty()) << element.toStdString();
    // The event goes to the focus proxy, the inner widget that takes the view's input, not to the
    // view itself.
    QTest::mouseClick(view.focusProxy(), Qt::LeftButton, {},
                      QPoint(at.section(',', 0, 0).toInt(), at.section(',', 1).toInt()));
    // Waits for the page to answer one more script, so the page gets a turn after the click before
    // the caller goes on.
    vxtest::Eval(view, QStringLiteral("true"));
}

TEST(TransferNoticeView, ChatWindowShowsTheNameAsTextAndTheLinksOpen)
{
    for (const bool theme : {true, false}) {
        SCOPED_TRACE(theme ? "default theme" : "view's own HTML");
        // Made anew in each round, so Paths starts empty and the counts below belong to one page
        // alone.
        NoticeFixture f;
        TVxHtmlEditor view;
        view.resize(500, 400);
        view.show();
        view.SetDefaultPage(theme ? ThemePage().toStdU16String()
                                  : QStringLiteral(KELVO_TEST_PAGES "/bare/index.html").toStdU16String());
        ASSERT_TRUE(vxtest::WaitFor([&] { return view.IsLoaded(); }));
        view.AppendMessage(Notice(f.text).Get(), false);
        view.AppendMessage(Notice(f.tool).Get(), true);
        for (const WideString& forged : ForgedBodies(f.text))
            view.AppendMessage(vxtest::Msg(kPeer, u"see", forged).Get(), false);
        // Two notices with two links each make four anchors. The three forged bodies must add
        // none, so a forged link that stayed an anchor would keep this wait from succeeding.
        ASSERT_TRUE(vxtest::WaitFor([&] { return Count(view, "a") == 4 && Count(view, "body *") > 0; }))
            << vxtest::Eval(view, QStringLiteral("document.body.innerHTML")).toString().toStdString();
        EXPECT_EQ(Count(view, "a[href^=\"kelvo-file:\"]"), 4);
        // Neither the theme nor the messages may yield a bold element: the name's <b> has to
        // arrive as text.
        EXPECT_EQ(Count(view, "b"), 0);
        const QString text = vxtest::Eval(view, QStringLiteral("document.body.innerText")).toString();
        // The two non-breaking spaces are the &nbsp; pair of the notice as the page's text gives
        // them back. Two hits, one for each notice, mean that the name came through letter for
        // letter.
        EXPECT_EQ(text.count(QString::fromStdU16String(kName) + QStringLiteral("\u00a0\u00a0Recv complete.")), 2)
            << text.toStdString();
        for (const char* word : {"forged1", "forged2", "forged3"})
            EXPECT_TRUE(text.contains(QLatin1String(word)));
        EXPECT_EQ(text.count(QStringLiteral("Open file")), 2);
        EXPECT_EQ(text.count(QStringLiteral("Locate file")), 2);

        // The peer's words first: nothing opens.
        for (const char* word : {"forged1", "forged2", "forged3"})
            Click(view, QStringLiteral("Array.from(document.querySelectorAll('div')).reverse().find(function (d) { "
                                       "return d.textContent === '%1'; })")
                            .arg(QLatin1String(word)));
        // Lets an opening that is still queued arrive; without this the empty list could merely
        // mean that it was checked too early.
        QCoreApplication::processEvents();
        EXPECT_TRUE(f.catcher.Paths.empty());
        for (int i = 0; i < 4; ++i)
            Click(view, QStringLiteral("document.querySelectorAll('a')[%1]").arg(i));
        // The anchors were clicked in document order: open and locate of the text file, then open
        // and locate of the tool. The list compared below keeps that order, so it also shows which
        // link led where.
        ASSERT_TRUE(vxtest::WaitFor([&] { return f.catcher.Paths.size() == 4; }));
        // The file opens; the program and both locates show only the folder.
        EXPECT_EQ(f.catcher.Paths, (std::vector<std::string>{f.text.string(), f.folder.string(), f.folder.string(),
                                                             f.folder.string()}));
        // The page is still the one loaded at the start, so no click made the view itself go to a
        // link's address.
        EXPECT_EQ(view.url().toLocalFile(), theme ? ThemePage() : QStringLiteral(KELVO_TEST_PAGES "/bare/index.html"));
    }
}

// The video panel's snapshot notice is the program's own HTML: its two links
// are links and open; a plain system text with markup stays text, and an
// own-form link the program did not sign is no link.
TEST(TransferNoticeView, SnapshotNoticeShowsItsLinksAndPlainSystemTextStaysText)
{
    for (const bool theme : {true, false}) {
        SCOPED_TRACE(theme ? "default theme" : "view's own HTML");
        NoticeFixture f;
        TVxHtmlEditor view;
        view.resize(500, 400);
        view.show();
        // Asked before the page is loaded: it waits, in order, with the rest.
        view.AppendSysMessage(u"Bob said <b>x</b>");
        view.SetDefaultPage(theme ? ThemePage().toStdU16String()
                                  : QStringLiteral(KELVO_TEST_PAGES "/bare/index.html").toStdU16String());
        // Both links use the Open action, the second on the folder with a trailing slash. That
        // slash is part of the signed path and is expected back unchanged at the end.
        view.AppendSysHtml(host::SnapshotSavedText(NoticeLinkUrl(TNoticeLinkAction::Open, f.text.string()),
                                                   NoticeLinkUrl(TNoticeLinkAction::Open, f.folder.string() + "/")));
        ASSERT_TRUE(vxtest::WaitFor([&] { return view.IsLoaded() && Count(view, "a") == 2; }))
            << vxtest::Eval(view, QStringLiteral("document.body.innerHTML")).toString().toStdString();
        // Goes through the same HTML call as the genuine notice, so being passed as HTML is not
        // enough to make a link work. The script would leave a mark on window if it ran.
        view.AppendSysHtml(ForgedBodies(f.text)[0] + u" <script>window.pwned = 1</script>");
        view.AppendSysMessage(u"<b>x</b>");
        ASSERT_TRUE(vxtest::WaitFor(
            [&] { return vxtest::Eval(view, QStringLiteral("document.body.innerText")).toString().contains("forged1"); }));
        // Still the two links of the snapshot notice: the forged one has arrived, as the wait
        // above made sure, but only as words.
        EXPECT_EQ(Count(view, "a"), 2);
        EXPECT_EQ(Count(view, "a[href^=\"kelvo-file:open?path=\"]"), 2);
        EXPECT_EQ(Count(view, "b"), 0);
        // The double negation turns a missing variable into a plain false, so the result does not
        // depend on how an undefined value is converted.
        EXPECT_FALSE(vxtest::Eval(view, QStringLiteral("!!window.pwned")).toBool());
        const QString text = vxtest::Eval(view, QStringLiteral("document.body.innerText")).toString();
        EXPECT_TRUE(text.contains(QStringLiteral("Bob said <b>x</b>"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("<b>x</b>")));
        // The first text was asked for before the page was even set, so its lower index shows that
        // waiting messages keep their order.
        EXPECT_LT(text.indexOf(QStringLiteral("Bob said")), text.indexOf(QStringLiteral("screen photo successfully saved")));
        // The refused anchor loses its tag altogether; it is not shown as escaped source.
        EXPECT_FALSE(text.contains(QStringLiteral("href")));
        EXPECT_EQ(vxtest::Eval(view, QStringLiteral("Array.from(document.querySelectorAll('a')).map(function (a) { "
                                                    "return a.textContent; }).join('|')"))
                      .toString(),
                  QStringLiteral("open file|open folder"));
        // Optional pictures for a person to look at: with the variable unset nothing is saved.
        // Pending events are handled first so that the view can paint, and a failed save does not
        // fail the test.
        if (const char* shots = std::getenv("KELVO_SCREENSHOTS")) {
            QCoreApplication::processEvents();
            view.grab().save(QString::fromLocal8Bit(shots) + (theme ? QStringLiteral("/snapshot-theme.png")
                                                                    : QStringLiteral("/snapshot-bare.png")));
        }
        Click(view, QStringLiteral("document.querySelectorAll('a')[0]"));
        Click(view, QStringLiteral("document.querySelectorAll('a')[1]"));
        ASSERT_TRUE(vxtest::WaitFor([&] { return f.catcher.Paths.size() == 2; }));
        EXPECT_EQ(f.catcher.Paths, (std::vector<std::string>{f.text.string(), f.folder.string() + "/"}));
    }
}

TEST(TransferNoticeView, HistoryWindowShowsTheStoredNoticeWithWorkingLinks)
{
    // Declared first and so destroyed last: the log lies in its directory, and its key and handler
    // are needed for as long as the form is open.
    NoticeFixture f;
    vxtest::FakeLogin login;
    auto center = vxtest::OpenCenter(login, (f.dir.Path() / "MessageLog").string());
    // The log is opened under the address without its resource, while the messages come from kPeer
    // with "/pc".
    const ComPtr<IVxMessageLog> log = vxtest::LogOf(*center, u"ann@kelvo.local");
    auto notice = vxtest::Message(kPeer, login.OwnFull, TransferNoticeBody(TTransferNotice::RecvComplete));
    // The notice is made now and shown later out of the store, so its links must survive saving
    // and loading with the mac intact.
    notice->HtmlBody = TransferNoticeHtml(TTransferNotice::RecvComplete, kName, f.text.string());
    ASSERT_EQ(log->Add(notice.Get()), S_OK);
    for (const WideString& forged : ForgedBodies(f.text)) {
        auto peer = vxtest::Message(kPeer, login.OwnFull, u"see");
        peer->HtmlBody = forged;
        ASSERT_EQ(log->Add(peer.Get()), S_OK);
    }
    // The page and the view factory installed next are global and are set before the form is
    // built, since the form's view is made from them.
    host::ChatThemePage = ThemePage().toStdU16String();
    history::InstallHistoryChatView();
    history::TVxHistoryTreeHost host;
    {
        // The inner block ends the form, and with it the view, before the factory and the theme
        // page are reset below.
        history::TfrmHistory form(nullptr, center.Get(), host);
        // Confirms that the installed factory supplied the view; with another kind the cast gives
        // null and the test stops before using it.
        auto* shown = dynamic_cast<history::TVxChatHistoryView*>(&form.View());
        ASSERT_TRUE(shown);
        TVxHtmlEditor& view = shown->View();
        form.resize(700, 500);
        form.show();
        history::ShowHistory(form, u"ann@kelvo.local");
        // Four messages are in the log, but only the notice brings links, so the count is two.
        ASSERT_TRUE(vxtest::WaitFor([&] { return view.IsLoaded() && Count(view, "a") == 2; }));
        EXPECT_EQ(Count(view, "b"), 0);
        const QString text = vxtest::Eval(view, QStringLiteral("document.body.innerText")).toString();
        EXPECT_TRUE(text.contains(QString::fromStdU16String(kName))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("forged3")));
        Click(view, QStringLiteral("document.querySelectorAll('a')[0]"));
        Click(view, QStringLiteral("document.querySelectorAll('a')[1]"));
        ASSERT_TRUE(vxtest::WaitFor([&] { return f.catcher.Paths.size() == 2; }));
        // Opening gives the file and locating gives its folder, just as in the chat window,
        // although the links here were read back from the store.
        EXPECT_EQ(f.catcher.Paths, (std::vector<std::string>{f.text.string(), f.folder.string()}));
    }
    // Puts the two globals back to empty, so that later tests in the same process do not inherit
    // this view or theme.
    history::SetHistoryViewFactory({});
    host::ChatThemePage.clear();
}

} // namespace
