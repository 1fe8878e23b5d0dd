// The message centre with the real pool and the real chat view under Xvfb,
// as one sequence over fixture messages.
#include "Components/VxComponent/ChatViewSupport.h"
#include "Components/VxComponent/VxChatEngine.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/HostFixture.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/historybrowser/HistoryForm.h"
#include "kelvo/messagecentre/MessageForm.h"
#include "kelvo/messagecentre/MsgCenterForm.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/messages/RouterDouble.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace vx;
using namespace vx::host;
using vxtest::Eval;
using vxtest::WaitFor;

class MsgCenterTest : public vxtest::HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        fs::create_directories(programFolder / "Themes");
        vx::AddChatViewRoot(QString::fromStdString((programFolder / "Themes").string())); // as the program does at start
        fs::copy(fs::path(KELVO_SHIPPED_THEMES) / "Default", programFolder / "Themes" / "Default",
                 fs::copy_options::recursive);
        ChatThemePage = Utf8ToWide((programFolder / "Themes" / "Default" / "index.html").string());
        pool = std::make_unique<TVxMessagePool>(TVxMessagePoolHost{});
        SetMessagePool(pool.get());
        router = MakeCom<vxtest::RouterDouble>();
        SetMsgConcentrator(router.Get());
    }
    void TearDown() override
    {
        FreeMsgCenterForm();
        FreeMessageWindow();
        SetMsgConcentrator(nullptr);
        SetMessagePool(nullptr);
        pool.reset();
        ChatThemePage.clear();
        HostFixture::TearDown();
    }
    ComPtr<vxtest::FakeMessage> Pool(TVxXMPPMessageType type, const WideString& subject, double stamp)
    {
        auto m = vxtest::Message(u"ann@kelvo.test/home", u"me@kelvo.test", subject + u" body\nsecond line", type,
                                 stamp, subject);
        pool->ProcessMessage(m.Get(), false);
        return m;
    }
    static QStringList Subjects(TfrmMsgCenter& c)
    {
        QStringList list;
        for (int i = 0; i < c.lsvMsgList->topLevelItemCount(); ++i)
            list << c.lsvMsgList->topLevelItem(i)->text(4);
        return list;
    }
    static bool Bold(TfrmMsgCenter& c, int row) { return c.lsvMsgList->topLevelItem(row)->font(4).bold(); }
    static QString Shown(TfrmMsgCenter& c)
    {
        return vxtest::PageValue(*c.memRecive, QStringLiteral("document.body.innerText")).toString();
    }

    std::unique_ptr<TVxMessagePool> pool;
    ComPtr<vxtest::RouterDouble> router;
};

TEST_F(MsgCenterTest, ListsReadsAndDropsWaitingMessages)
{
    // Empty.
    TfrmMsgCenter* c = GetMsgCenterForm();
    c->ShowFiltered(true, true);
    EXPECT_EQ(c->lsvMsgList->topLevelItemCount(), 0);
    EXPECT_EQ(c->lblCount->text(), "0/0");
    ASSERT_TRUE(WaitFor([&] { return c->memRecive->IsLoaded(); }));
    EXPECT_EQ(Eval(*c->memRecive, QStringLiteral("document.querySelectorAll('.msg').length")).toInt(), 0);
    c->close();

    // Three normal and two headline messages, a chat message that never shows here.
    Pool(XMPPmtHeadLine, u"H1", 46000.25);
    Pool(XMPPmtNormal, u"N1", 46000.5);
    Pool(XMPPmtChat, u"C1", 46000.5);
    Pool(XMPPmtNormal, u"N2", 46000.5);
    Pool(XMPPmtHeadLine, u"H2", 46000.5);
    Pool(XMPPmtNormal, u"N3", 46000.75);
    FreeMsgCenterForm(); // a new window: its page loads anew
    c = GetMsgCenterForm();
    c->ShowFiltered(true, true);
    // A selection before the page is ready: neither read nor shown, until it is.
    ASSERT_FALSE(c->memRecive->IsLoaded());
    EXPECT_EQ(Subjects(*c), (QStringList{"N1", "N2", "N3", "H1", "H2"}));
    EXPECT_TRUE(Bold(*c, 0));
    EXPECT_EQ(c->lsvMsgList->topLevelItem(0)->text(1), "normal message");
    EXPECT_EQ(c->lsvMsgList->topLevelItem(3)->text(1), "headline message");
    for (const int row : {0, 3}) {
        // Whole in its column, unread (bold) as it is.
        QTreeWidgetItem* item = c->lsvMsgList->topLevelItem(row);
        EXPECT_GT(c->lsvMsgList->columnWidth(1), QFontMetrics(item->font(1)).horizontalAdvance(item->text(1)));
    }
    EXPECT_EQ(c->lsvMsgList->topLevelItem(0)->text(5), "N1 body second line");
    EXPECT_EQ(c->lsvMsgList->topLevelItem(0)->text(3), "2025-12-09 12:00:00");
    ASSERT_TRUE(WaitFor([&] { return c->memRecive->IsLoaded(); }));
    EXPECT_FALSE(Bold(*c, 0));
    EXPECT_EQ(c->lblCount->text(), "1/5");
    ASSERT_TRUE(WaitFor([&] { return Shown(*c).contains("N1 body"); }));
    EXPECT_TRUE(c->btnReply->isEnabled());

    // A headline cannot be answered here.
    c->lsvMsgList->setCurrentItem(c->lsvMsgList->topLevelItem(3));
    EXPECT_EQ(c->lblCount->text(), "4/5");
    EXPECT_FALSE(c->btnReply->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return Shown(*c).contains("H1 body"); }));
    EXPECT_FALSE(Shown(*c).contains("N1 body"));
    if (const char* shots = std::getenv("KELVO_SCREENSHOTS"))
        c->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/message-centre.png"));

    // Reading two and closing: three stay, listed bold again.
    c->close();
    EXPECT_EQ(pool->GetCount(), 4); // the chat message and three others
    c->ShowFiltered(true, true);
    EXPECT_EQ(Subjects(*c), (QStringList{"N2", "N3", "H2"}));
    ASSERT_TRUE(WaitFor([&] { return c->memRecive->IsLoaded(); }));
    EXPECT_FALSE(Bold(*c, 0)); // the first one selected, read now
    EXPECT_TRUE(Bold(*c, 1));
    EXPECT_TRUE(Bold(*c, 2));

    // Filters, and "hide readed": the read one goes from the list, not from the pool.
    c->rabHeadline->click();
    EXPECT_EQ(Subjects(*c), (QStringList{"H2"}));
    c->rabNormal->click();
    EXPECT_EQ(Subjects(*c), (QStringList{"N2", "N3"}));
    c->ckHideReaded->click();
    EXPECT_EQ(Subjects(*c), (QStringList{"N3"}));
    c->rabAll->click();
    EXPECT_EQ(Subjects(*c), QStringList()); // each was selected, and so read, by a refresh
    EXPECT_EQ(c->lblCount->text(), "0/0");
    EXPECT_EQ(pool->GetCount(), 4);

    // A click on the window's background drops nothing.
    QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(pool->GetCount(), 4);
    EXPECT_FALSE(c->btnClear->isVisible());

    // Reply opens the message window with the selected normal message.
    c->ckHideReaded->click();
    c->lsvMsgList->setCurrentItem(c->lsvMsgList->topLevelItem(0));
    ASSERT_EQ(c->lsvMsgList->currentItem()->text(4), "N2");
    c->btnReply->click();
    ASSERT_TRUE(MessageWindow());
    EXPECT_EQ(MessageWindow()->Layout(), 2);
    EXPECT_EQ(TfrmMsgCenter::MessageOf(c->lsvMsgList->currentItem()), MessageWindow()->Message());

    // Escape closes; the messages read leave the pool.
    c->activateWindow();
    // Generous: on a loaded machine the activation can outlast the default five seconds.
    ASSERT_TRUE(QTest::qWaitForWindowActive(c, 30000));
    c->memRecive->setFocus();
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : c, Qt::Key_Escape);
    EXPECT_FALSE(c->isVisible());
    EXPECT_EQ(pool->GetCount(), 1);
}

// Rows chosen by keys faster than a frame, each key in a turn of its own:
// the page shows the row chosen last, once, and nothing of the others; read
// from the page as the user sees it.
TEST_F(MsgCenterTest, RowsChosenFasterThanAFrameShowOnlyTheLast)
{
    for (const char16_t* subject : {u"N1", u"N2", u"N3", u"N4", u"N5", u"N6"})
        Pool(XMPPmtNormal, subject, 46000.5);
    TfrmMsgCenter* c = GetMsgCenterForm();
    c->ShowFiltered(true, true);
    ASSERT_TRUE(WaitFor([&] { return c->memRecive->IsLoaded(); }));
    const auto shows = [&](const QString& subject) {
        return vxtest::PageTextsWhen(*c->memRecive, QStringLiteral(".msg"), [&](const QStringList& t) {
                   return t.size() == 1 && t[0].contains(subject + QStringLiteral(" body"));
               }, vxtest::DefaultWaiter()).join(u'|').toStdString();
    };
    EXPECT_NE(shows(QStringLiteral("N1")).find("N1 body"), std::string::npos);
    c->lsvMsgList->setFocus();
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(c->lsvMsgList, Qt::Key_Down);
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(c->lsvMsgList->currentItem()->text(4), "N6");
    EXPECT_NE(shows(QStringLiteral("N6")).find("N6 body"), std::string::npos);
    c->close();
}

// Freed at logout without a close, the window still takes the messages
// read from the pool: the store would keep them as unread.
TEST_F(MsgCenterTest, ReadMessagesLeaveThePoolWhenTheWindowIsFreed)
{
    Pool(XMPPmtNormal, u"N1", 46000.5);
    Pool(XMPPmtNormal, u"N2", 46000.75);
    TfrmMsgCenter* c = GetMsgCenterForm();
    c->ShowFiltered(true, true);
    ASSERT_TRUE(WaitFor([&] { return c->memRecive->IsLoaded(); }));
    ASSERT_FALSE(Bold(*c, 0)); // N1 read
    FreeMsgCenterForm();
    ASSERT_EQ(pool->GetCount(), 1);
    ComPtr<IVxXMPPMessage> left = pool->GetMessage(0);
    WideString subject;
    ASSERT_EQ(left->Get_Subject(&subject), S_OK);
    EXPECT_EQ(subject, u"N2");
}

// "&History" opens the login's history window on the selected sender's last
// page with its node selected; without a selection it shows the window alone;
// without a history window the button is off.
TEST_F(MsgCenterTest, HistoryShowsTheSelectedSender)
{
    // The window reads the program's settings.
    CreateGlobalConfigData();
    struct ConfigGoes {
        ~ConfigGoes() { FreeGlobalConfigData(); }
    } configGoes;
    vxtest::FakeLogin login;
    const ComPtr<history::TVxDataBaseMessageLogCenter> store =
        vxtest::OpenCenter(login, (dir.Path() / "MessageLog").string());
    struct WindowGoes {
        ~WindowGoes() { history::FreeHistoryWindow(); }
    } windowGoes; // before its store
    for (const WideString jid : {u"ann@kelvo.test", u"bob@kelvo.test"}) {
        const ComPtr<IVxMessageLog> log = vxtest::LogOf(*store, jid);
        for (int i = 0; i < history::TfrmHistory::PageSize + 5; ++i)
            ASSERT_EQ(log->Add(vxtest::Message(jid + u"/pc", login.OwnFull, u"old").Get()), S_OK);
    }
    Pool(XMPPmtNormal, u"N1", 46000.5); // from ann@kelvo.test/home

    TfrmMsgCenter* c = GetMsgCenterForm();
    c->ShowFiltered(true, true);
    EXPECT_FALSE(c->btnHistory->isEnabled()); // logged out: no history window
    c->close();

    history::TfrmHistory* window = history::CreateHistoryWindow(nullptr, store.Get());
    c->ShowFiltered(true, true);
    ASSERT_TRUE(WaitFor([&] { return c->memRecive->IsLoaded(); }));
    ASSERT_EQ(Subjects(*c), QStringList{"N1"});
    ASSERT_TRUE(c->btnHistory->isEnabled());
    c->btnHistory->click();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->ShownJID(), u"ann@kelvo.test");
    EXPECT_EQ(window->PageCount(), 2);
    EXPECT_EQ(window->CurrentPage(), 2);
    ASSERT_TRUE(window->HistoryTree->GetSelectedData());
    EXPECT_EQ(window->HistoryTree->GetSelectedData()->JID, u"ann@kelvo.test");
    EXPECT_TRUE(window->btnClear->isEnabled());
    if (const char* shots = std::getenv("KELVO_SCREENSHOTS")) {
        c->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/message-centre-history.png"));
        window->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/history-from-centre.png"));
    }

    // No selection: the window shows with no peer, nothing to clear.
    window->hide();
    c->lsvMsgList->setCurrentItem(nullptr);
    c->btnHistory->click();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->ShownJID().empty());
    EXPECT_EQ(window->HistoryTree->GetSelectedData(), nullptr);
    EXPECT_FALSE(window->btnClear->isEnabled());
    c->close();
}

// A sender controls each column of its row: every one shows one line of it,
// a heading, turned around by no control; the message keeps it all.
TEST_F(MsgCenterTest, OutsideTextShowsAsAHeadingTurnedByNothing)
{
    const WideString huge = u"\u202Egpj.exe " + WideString(1 << 20, u'x');
    auto m = vxtest::Message(u"\u202Eann\u00A0@kelvo.test/home", u"me@kelvo.test", huge + u"\n" + huge, XMPPmtNormal,
                             46000.5, huge);
    pool->ProcessMessage(m.Get(), false);
    TfrmMsgCenter* c = GetMsgCenterForm();
    c->ShowFiltered(true, true);
    ASSERT_EQ(c->lsvMsgList->topLevelItemCount(), 1);
    const QTreeWidgetItem* row = c->lsvMsgList->topLevelItem(0);
    struct Case {
        int column;
        QString starts;
    };
    for (const Case& k : {Case{2, QStringLiteral("[U+202E]ann\u00A0")}, Case{4, QStringLiteral("[U+202E]gpj.exe xxx")},
                          Case{5, QStringLiteral("[U+202E]gpj.exe xxx")}}) {
        SCOPED_TRACE(k.column);
        const QString shown = row->text(k.column);
        EXPECT_TRUE(shown.startsWith(k.starts)) << shown.left(40).toStdString();
        EXPECT_LE(shown.size(), kOutsideHeadingLimit + 1);
        EXPECT_FALSE(shown.contains(QChar(0x202E)));
        EXPECT_FALSE(shown.contains(QChar(u'\n')));
    }
    EXPECT_TRUE(row->text(4).endsWith(QChar(0x2026)));
    WideString body;
    OleCheck(c->MessageOf(row)->Get_Body(&body));
    EXPECT_EQ(body.size(), 2 * huge.size() + 1);
    c->close();
}

} // namespace
