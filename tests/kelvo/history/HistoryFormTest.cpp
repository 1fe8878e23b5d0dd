// The history window over a real store, its pages in a recording view, on
// Qt's offscreen platform.
#include "Components/VxComponent/VxButtonEdit.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/GuiTestApp.h"
#include "kelvo/history/DataBaseMessageLog.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/history/HeldLogCopy.h"
#include "kelvo/historybrowser/HistoryForm.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/base/Translate.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/history/MessageStore.h"
#include "kelvo/history/SaveLogProgress.h"
#include "kelvo/sqlite/SQLiteDatabase.h"
#include "kelvo/sqlite/SQLiteTable.h"
#include "kelvo/transfer/FileTransferCenter.h"
#include "support/FileDialogAnswer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <sqlite3.h>

#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <libintl.h>

extern "C" int _nl_msg_cat_cntr; // glibc: bumping it drops gettext's cached answers

using namespace vx;
using namespace vx::history;
using namespace vxtest;
namespace fs = std::filesystem;

// Hears the desktop's handler for file addresses.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> Urls;
public slots:
    void Open(const QUrl& url) { Urls.push_back(url); }
};

namespace {

// Keeps what a page shows: the bodies since the last clearing.
class RecordingView : public IVxHistoryView {
public:
    explicit RecordingView(QWidget* parent) : FWidget(new QWidget(parent)) {}
    QWidget* Widget() override { return FWidget; }
    void ClearContent() override { Bodies.clear(); }
    void AppendMessage(IVxXMPPMessage* message, bool history) override
    {
        WideString body;
        OleCheck(message->Get_Body(&body));
        Bodies.push_back(WideToUtf8(body));
        History = history;
    }
    void SetExternal(IDispatch* external) override { External = external; }

    std::vector<std::string> Bodies;
    bool History = true;
    IDispatch* External = nullptr;

private:
    QWidget* FWidget;
};

constexpr char16_t kPeer[] = u"ann@kelvo.local";

class HistoryForm : public testing::Test {
protected:
    void SetUp() override
    {
        GuiApp();
        center_ = OpenCenter(login_, (dir_.Path() / "MessageLog").string());
    }
    void TearDown() override
    {
        form_.reset();
        center_ = nullptr;
    }
    // `count` chat messages from the peer, bodies "m0", "m1", ...
    void Fill(const WideString& jid, int count)
    {
        const ComPtr<IVxMessageLog> log = LogOf(*center_, jid);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(log->Add(Message(jid + u"/pc", login_.OwnFull, Utf8ToWide("m" + std::to_string(i))).Get()),
                      S_OK);
    }
    TfrmHistory& Form()
    {
        TVxHistoryTreeHost host;
        host.ShowJID = [this](const WideString& jid) { return ShowJID.empty() ? jid : ShowJID; };
        form_ = std::make_unique<TfrmHistory>(nullptr, center_.Get(), host, [this](QWidget* parent) {
            auto view = std::make_unique<RecordingView>(parent);
            view_ = view.get();
            return view;
        });
        if (!OwnDialogs)
            form_->Confirm = [this](const WideString& text, int kind) {
                Questions.push_back(WideToUtf8(text) + " #" + std::to_string(kind));
                return Answer;
            };
        return *form_;
    }
    // Opens the peer as a chat window does.
    TfrmHistory& Open(const WideString& jid)
    {
        TfrmHistory& form = form_ ? *form_ : Form();
        form.ShowContact(jid, TfrmHistory::LastPage);
        form.SelectContact(jid);
        return form;
    }
    std::string Buttons() const
    {
        std::string s;
        for (const QToolButton* b : {form_->btnFirst, form_->btnPrior, form_->btnNext, form_->btnLast})
            s += b->isEnabled() ? '1' : '0';
        return s;
    }
    static std::int32_t Stored(IVxMessageLog* log)
    {
        OleCheck(log->ResetFilter());
        std::int32_t n = 0;
        OleCheck(log->Count(&n));
        return n;
    }

    TempDir dir_;
    FakeLogin login_;
    ComPtr<TVxDataBaseMessageLogCenter> center_;
    std::unique_ptr<TfrmHistory> form_;
    RecordingView* view_ = nullptr;
    WideString ShowJID;
    std::vector<std::string> Questions;
    bool Answer = true;
    // The window keeps its own question box and export dialog.
    bool OwnDialogs = false;
};

TEST_F(HistoryForm, OpensOnTheLastPage)
{
    struct Case {
        int Messages;
        int Pages;
        const char* PageBox;
        const char* Max;
        std::size_t OnScreen;
        const char* FirstOnScreen;
        const char* Buttons; // first, prior, next, last enabled
    };
    const Case cases[] = {
        {0, 0, "0", "/0", 0, "", "0000"},     // no page: nowhere to go
        {1, 1, "1", "/1", 1, "m0", "0000"},   // the only page
        {40, 1, "1", "/1", 40, "m0", "0000"},
        {41, 2, "2", "/2", 1, "m40", "1100"},
        {81, 3, "3", "/3", 1, "m80", "1100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Messages);
        const WideString jid = u"peer" + Utf8ToWide(std::to_string(c.Messages)) + u"@kelvo.local";
        Fill(jid, c.Messages);
        TfrmHistory& form = Open(jid);
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(form.ShownJID(), jid);
        EXPECT_EQ(form.PageCount(), c.Pages);
        EXPECT_EQ(form.edtPageNum->text().toStdString(), c.PageBox);
        EXPECT_EQ(form.lblMax->text().toStdString(), c.Max);
        ASSERT_EQ(view_->Bodies.size(), c.OnScreen);
        if (c.OnScreen) {
            EXPECT_EQ(view_->Bodies.front(), c.FirstOnScreen);
            EXPECT_FALSE(view_->History); // shown like live messages
        }
        EXPECT_EQ(Buttons(), c.Buttons);
        EXPECT_TRUE(form.btnClear->isEnabled());
    }
}

TEST_F(HistoryForm, ShowHistoryReadsThePeerOnce)
{
    Fill(kPeer, 45);
    Fill(u"bob@kelvo.local", 2);
    TfrmHistory& form = Form();
    struct Case {
        const char* Name;
        const char16_t* JID;
        const char* Selected;
    };
    const Case cases[] = {
        {"a peer with a node", kPeer, "ann@kelvo.local"},
        {"the selected peer again", u"ann@kelvo.local/pc", "ann@kelvo.local"},
        {"another peer", u"bob@kelvo.local", "bob@kelvo.local"},
        // No node yet: its log is made and its node selected.
        {"a peer without a log", u"new@kelvo.local", "new@kelvo.local"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        form.edtSearch->setText("m4");
        const std::uint64_t before = form.ShowCount();
        ShowHistory(form, c.JID);
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(form.ShowCount(), before + 1);
        EXPECT_EQ(form.ShownJID(), JIDWithoutRes(c.JID));
        EXPECT_EQ(form.edtSearch->text(), "");
        ASSERT_TRUE(form.HistoryTree->GetSelectedData());
        EXPECT_EQ(WideToUtf8(form.HistoryTree->GetSelectedData()->JID), c.Selected);
        EXPECT_EQ(form.CurrentPage(), form.PageCount());
        EXPECT_TRUE(form.btnClear->isEnabled());
    }
    EXPECT_EQ(view_->Bodies.size(), 0u);
}

// However the user comes to a peer's history, its node is the one selected
// and Clear, which acts on the selected peer, is on for it; with no peer
// shown there is nothing to clear and no page to go to.
TEST_F(HistoryForm, EveryWayToAPeerSelectsItsNodeWithClearOn)
{
    Fill(kPeer, 3);
    TfrmHistory& form = Form();
    const auto selected = [&] {
        const TVxHistoryNodeData* node = form.HistoryTree->GetSelectedData();
        return node ? WideToUtf8(node->JID) : std::string("(none)");
    };
    const auto noPeer = [&](const char* where) {
        SCOPED_TRACE(where);
        EXPECT_TRUE(view_->Bodies.empty());
        EXPECT_EQ(WideToUtf8(form.ShownJID()), "");
        EXPECT_FALSE(form.btnClear->isEnabled());
        EXPECT_EQ(form.edtPageNum->text(), "0");
        EXPECT_EQ(form.lblMax->text(), "/0");
        EXPECT_EQ(Buttons(), "0000");
    };
    struct Case {
        const char* Name;
        std::function<void()> Before; // what the user or the store did first
        const char16_t* JID;
        std::size_t OnScreen;
    };
    const Case cases[] = {
        // Written since the tree was built: the store tells the tree only as
        // the loop turns, and the user is quicker.
        {"a log the tree has not heard of", [&] { Fill(u"cy@kelvo.local", 2); }, u"cy@kelvo.local/pc", 2},
        {"a listed peer", [] {}, kPeer, 3},
        {"a peer never written to", [] {}, u"dee@kelvo.local", 0},
        {"after a group was selected",
         [&] {
             const QModelIndex other = form.HistoryTree->TopGroupIndex(TVxHistoryTree::tgOther);
             QTest::mouseClick(form.HistoryTree->viewport(), Qt::LeftButton, {},
                               form.HistoryTree->TextRect(other).center());
             ASSERT_EQ(form.HistoryTree->GetSelectedData()->Kind, TVxHistoryNodeData::Group);
             noPeer("a group");
         },
         kPeer, 3},
        {"the hidden window again", [&] { form.hide(); }, u"cy@kelvo.local", 2},
    };
    // The window alone first, as the message centre opens it without a sender.
    ShowHistory(form, {});
    EXPECT_TRUE(form.isVisible());
    noPeer("the window alone");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Before();
        ShowHistory(form, c.JID);
        EXPECT_EQ(form.ShownJID(), JIDWithoutRes(c.JID));
        EXPECT_EQ(selected(), WideToUtf8(JIDWithoutRes(c.JID)));
        EXPECT_EQ(view_->Bodies.size(), c.OnScreen);
        EXPECT_TRUE(form.btnClear->isEnabled());
        // The click asks about the peer shown (cancelled here).
        Questions.clear();
        Answer = false;
        QTest::mouseClick(form.btnClear, Qt::LeftButton);
        EXPECT_EQ(Questions, std::vector<std::string>{"Clear all " + WideToUtf8(JIDWithoutRes(c.JID)) +
                                                      "'s messagelogs?\nMessages to delete: " +
                                                      std::to_string(Stored(LogOf(*center_, c.JID).Get())) + " #0"});
    }
    // Confirmed, it clears that peer alone; the window alone again forgets it.
    Questions.clear();
    Answer = true;
    const std::int32_t cyStored = Stored(LogOf(*center_, u"cy@kelvo.local").Get());
    QTest::mouseClick(form.btnClear, Qt::LeftButton);
    EXPECT_EQ(Questions, std::vector<std::string>{"Clear all cy@kelvo.local's messagelogs?\nMessages to delete: " +
                                                  std::to_string(cyStored) + " #0"});
    EXPECT_EQ(Stored(LogOf(*center_, u"cy@kelvo.local").Get()), 0);
    EXPECT_EQ(Stored(LogOf(*center_, kPeer).Get()), 3);
    ShowHistory(form, {});
    EXPECT_EQ(selected(), "(none)");
    noPeer("the window alone again");
}

TEST_F(HistoryForm, PagesWithTheButtonsAndThePageBox)
{
    Fill(kPeer, 100);
    TfrmHistory& form = Open(kPeer);
    ASSERT_EQ(form.CurrentPage(), 3);
    EXPECT_EQ(Buttons(), "1100");
    form.btnFirst->click();
    EXPECT_EQ(form.CurrentPage(), 1);
    EXPECT_EQ(Buttons(), "0011");
    EXPECT_EQ(view_->Bodies.size(), 40u);
    EXPECT_EQ(view_->Bodies.back(), "m39");
    form.btnPrior->click(); // disabled on page 1
    form.btnPriorClick();   // and a no-op if run anyway
    EXPECT_EQ(form.CurrentPage(), 1);
    form.btnNext->click();
    EXPECT_EQ(form.CurrentPage(), 2);
    EXPECT_EQ(Buttons(), "1111");
    form.btnLast->click();
    EXPECT_EQ(form.CurrentPage(), 3);
    EXPECT_EQ(Buttons(), "1100");
    EXPECT_EQ(view_->Bodies.size(), 20u);

    // The page box: letters do nothing, Backspace never empties it, Enter
    // shows the typed page, a page beyond the last shows the last.
    QLineEdit* box = form.edtPageNum;
    box->setFocus();
    box->setText("2");
    box->setCursorPosition(1);
    QTest::keyClicks(box, "ab");
    EXPECT_EQ(box->text(), "2");
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_EQ(box->text(), "2");
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(form.CurrentPage(), 2);
    QTest::keyClicks(box, "9");
    EXPECT_EQ(box->text(), "29");
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_EQ(box->text(), "2");
    QTest::keyClicks(box, "0");
    QTest::keyClick(box, Qt::Key_Enter);
    EXPECT_EQ(form.CurrentPage(), 3);
    EXPECT_EQ(box->text(), "3");
}

// The page box and the count agree with the page shown when messages are
// stored after the peer was shown: a typed page is read against the log as it
// is now, and the count follows the messages as they come.
TEST_F(HistoryForm, ThePageCountFollowsMessagesStoredSinceThePeerWasShown)
{
    TfrmHistory& form = Open(kPeer);
    ASSERT_EQ(form.lblMax->text().toStdString(), "/0");
    QLineEdit* box = form.edtPageNum;
    const auto typePage = [&](const char* digits) {
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, digits);
        QTest::keyClick(box, Qt::Key_Return);
    };
    // Stored and the page typed at once, before the loop turns.
    Fill(kPeer, 1);
    typePage("1");
    EXPECT_EQ(view_->Bodies, std::vector<std::string>{"m0"});
    EXPECT_EQ(box->text().toStdString(), "1");
    EXPECT_EQ(form.lblMax->text().toStdString(), "/1");
    EXPECT_EQ(Buttons(), "0000");
    // A second page begins while page 1 is shown: the count says so as the
    // loop turns, and Last leads there; the page shown and its box stay.
    Fill(kPeer, 40);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.lblMax->text() == "/2"; }));
    EXPECT_EQ(box->text().toStdString(), "1");
    EXPECT_EQ(Buttons(), "0011");
    EXPECT_EQ(view_->Bodies.size(), 1u);
    QTest::mouseClick(form.btnLast, Qt::LeftButton);
    EXPECT_EQ(box->text().toStdString(), "2");
    EXPECT_EQ(view_->Bodies, std::vector<std::string>{"m39"});
    // Another peer's messages leave the count alone; a page past the count
    // shows the last one.
    Fill(u"bob@kelvo.local", 41);
    Fill(kPeer, 40);
    typePage("9");
    EXPECT_EQ(box->text().toStdString(), "3");
    EXPECT_EQ(form.lblMax->text().toStdString(), "/3");
    EXPECT_EQ(view_->Bodies, std::vector<std::string>{"m39"});
    EXPECT_EQ(Buttons(), "1100");
}

// Asked for from anywhere (a menu, a chat window, the message centre), the
// window comes to the front with the keyboard: also when it was open behind
// another window of the program, or minimized.
TEST_F(HistoryForm, ShowingTheWindowBringsItToTheFront)
{
    Fill(kPeer, 2);
    TfrmHistory& form = Form();
    QWidget main;
    main.setWindowTitle("main window");
    main.show();
    const auto backToMain = [&] {
        main.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    };
    struct Case {
        const char* Name;
        std::function<void()> Before;
        const char16_t* JID;
    };
    const Case cases[] = {
        {"first shown", [&] { backToMain(); }, kPeer},
        {"open behind the main window", [&] { backToMain(); }, kPeer},
        {"open behind, without a peer", [&] { backToMain(); }, u""},
        {"open behind, another peer", [&] { backToMain(); }, u"bob@kelvo.local"},
        {"minimized", [&] {
             form.showMinimized();
             backToMain();
         },
         kPeer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Before();
        ShowHistory(form, c.JID);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        EXPECT_FALSE(form.isMinimized());
        EXPECT_EQ(QApplication::activeWindow(), &form);
    }
}

// Escape closes the window wherever the focus is, the page box (which keeps
// every other key of its own) included.
TEST_F(HistoryForm, EscapeClosesTheWindow)
{
    Fill(kPeer, 3);
    TfrmHistory& form = Open(kPeer);
    for (QWidget* focus : std::initializer_list<QWidget*>{form.edtPageNum, form.HistoryTree, form.edtSearch,
                                                          form.cmbMessageType, &form}) {
        SCOPED_TRACE(focus->objectName().toStdString());
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_FALSE(form.isVisible());
    }
    // The next opening shows the peer again.
    Open(kPeer);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(view_->Bodies.size(), 3u);
}

// Three kinds of messages from two resources.
class HistoryFilters : public HistoryForm {
protected:
    void SetUp() override
    {
        HistoryForm::SetUp();
        log_ = Rows(kPeer);
    }
    // The six rows in the peer's log.
    ComPtr<IVxMessageLog> Rows(const WideString& jid)
    {
        ComPtr<IVxMessageLog> log = LogOf(*center_, jid);
        struct Row {
            const char16_t* Resource;
            TVxXMPPMessageType Type;
            const char16_t* Body;
        };
        const Row rows[] = {
            {u"pc", XMPPmtChat, u"apple pie"},     {u"pc", XMPPmtChat, u"banana"},
            {u"phone", XMPPmtChat, u"apple tart"}, {u"pc", XMPPmtNormal, u"apple notice"},
            {u"phone", XMPPmtNormal, u"cherry"},   {u"pc", XMPPmtHeadLine, u"apple news"},
        };
        for (const Row& r : rows)
            EXPECT_EQ(log->Add(Message(jid + u"/" + r.Resource, login_.OwnFull, r.Body, r.Type).Get()), S_OK);
        return log;
    }
    std::string OnScreen() const
    {
        std::string s;
        for (const std::string& b : view_->Bodies)
            s += b + ";";
        return s;
    }
    ComPtr<IVxMessageLog> log_;
};

TEST_F(HistoryFilters, TypeResourceAndSearchGoTogether)
{
    // The resource list is hidden by default: its resources are not read.
    EXPECT_EQ(Open(kPeer).cmbResource->count(), 1);
    // The System setting option\hidehistoryres shows it.
    form_->cmbResource->show();
    TfrmHistory& form = Open(kPeer);
    ASSERT_EQ(form.cmbResource->count(), 3); // "(All)" and the two resources
    EXPECT_EQ(form.cmbResource->itemText(0), "(All)");
    EXPECT_EQ(form.cmbSearchRange->currentIndex(), 1);

    form.edtSearch->setText("apple");
    EXPECT_EQ(OnScreen(), "apple pie;apple tart;apple notice;apple news;");
    EXPECT_TRUE(form.edtSearch->ButtonVisible());
    // A type change keeps the search the box shows.
    form.cmbMessageType->setCurrentIndex(1); // Chat Message
    EXPECT_EQ(OnScreen(), "apple pie;apple tart;");
    form.cmbResource->setCurrentIndex(form.cmbResource->findText("phone"));
    EXPECT_EQ(OnScreen(), "apple tart;");
    form.cmbResource->setCurrentIndex(0);
    form.cmbMessageType->setCurrentIndex(0);
    EXPECT_EQ(OnScreen(), "apple pie;apple tart;apple notice;apple news;");
    // The clear button empties the box, hides itself and lifts the search.
    form.edtSearch->Button()->click();
    EXPECT_EQ(form.edtSearch->text(), "");
    EXPECT_FALSE(form.edtSearch->ButtonVisible());
    EXPECT_EQ(view_->Bodies.size(), 6u);

    // Showing the peer again resets every filter.
    form.cmbMessageType->setCurrentIndex(4);
    form.edtSearch->setText("cherry");
    EXPECT_EQ(OnScreen(), "cherry;");
    form.btnRefresh->click();
    EXPECT_EQ(form.cmbMessageType->currentIndex(), 0);
    EXPECT_EQ(form.edtSearch->text(), "");
    EXPECT_EQ(view_->Bodies.size(), 6u);
}

// A resource is the peer's text: listed marked, it still picks its own rows.
TEST_F(HistoryFilters, AResourceShowsMarkedAndStillPicksItsRows)
{
    EXPECT_EQ(log_->Add(Message(WideString(kPeer) + u"/\u202Ephone", login_.OwnFull, u"turned", XMPPmtChat).Get()), S_OK);
    Open(kPeer);
    form_->cmbResource->show();
    TfrmHistory& form = Open(kPeer);
    const int turned = form.cmbResource->findText(QStringLiteral("[U+202E]phone"));
    ASSERT_GE(turned, 0);
    form.cmbResource->setCurrentIndex(turned);
    EXPECT_EQ(OnScreen(), "turned;");
}

TEST_F(HistoryFilters, TheSearchStaysWithTheWindow)
{
    TfrmHistory& form = Open(kPeer);
    form.edtSearch->setText("cherry");
    ASSERT_EQ(OnScreen(), "cherry;");
    form.hide();
    // A chat window reads the peer's shared log: every row, and a message
    // stored while the window searches is there at the end.
    const ComPtr<IVxMessageLog> shared = LogOf(*center_, kPeer);
    ASSERT_EQ(shared->Add(Message(WideString(kPeer) + u"/pc", login_.OwnFull, u"hi").Get()), S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(shared->Count(&count), S_OK);
    ASSERT_EQ(count, 7);
    ComPtr<IVxXMPPMessage> last;
    ASSERT_EQ(shared->Item(6, last.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(last);
    WideString body;
    ASSERT_EQ(last->Get_Body(&body), S_OK);
    EXPECT_EQ(body, u"hi");
    // The window's own reader still searches, and sees what others wrote.
    ASSERT_EQ(shared->Add(Message(WideString(kPeer) + u"/pc", login_.OwnFull, u"cherry again").Get()), S_OK);
    form.ShowPage(TfrmHistory::LastPage);
    EXPECT_EQ(OnScreen(), "cherry;cherry again;");
}

TEST_F(HistoryFilters, ClearAsksWhatItDeletes)
{
    struct Case {
        const char* Name;
        int Type;
        const char* Resource;
        const char* Search;
        bool Answer;
        const char* Question;
        int Left;
    };
    const Case cases[] = {
        {"cancelled", 0, "", "", false, "Clear all p0@kelvo.local's messagelogs?\nMessages to delete: 6 #0", 6},
        {"type only", 4, "", "", true, "Delete p1@kelvo.local's filtered messagelogs?\nMessages to delete: 2 #0", 4},
        {"resource only", 0, "phone", "", true,
         "Delete p2@kelvo.local's filtered messagelogs?\nMessages to delete: 2 #0", 4},
        {"search then type", 1, "", "apple", true,
         "Delete p3@kelvo.local's filtered messagelogs?\nMessages to delete: 2 #0", 4},
        {"nothing", 0, "", "", true, "Clear all p4@kelvo.local's messagelogs?\nMessages to delete: 6 #0", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A log of the six rows each time.
        const WideString jid = u"p" + Utf8ToWide(std::to_string(n++)) + u"@kelvo.local";
        log_ = Rows(jid);
        if (form_)
            form_->cmbResource->show();
        TfrmHistory& form = Open(jid);
        form.edtSearch->setText(c.Search);
        form.cmbMessageType->setCurrentIndex(c.Type);
        if (*c.Resource)
            form.cmbResource->setCurrentIndex(form.cmbResource->findText(c.Resource));
        Questions.clear();
        Answer = c.Answer;
        form.btnClear->click();
        ASSERT_EQ(Questions.size(), 1u);
        EXPECT_EQ(Questions[0], c.Question);
        EXPECT_EQ(Stored(log_.Get()), c.Left);
        // The window shows what is left, unfiltered, when it deleted.
        if (c.Answer) {
            EXPECT_EQ(view_->Bodies.size(), static_cast<std::size_t>(c.Left));
        }
    }
}

// A clear of a long log goes a step at a time as the loop turns, with its
// progress shown, and the loop turns between every two steps: between two
// turns no more rows go, and the bar passes no more IDs, than one step's
// bound. A message stored while it runs is kept and shown at its end. Also a
// filter that selects few rows, whose steps are quick.
TEST_F(HistoryForm, ClearingALongLogLetsTheLoopTurn)
{
    constexpr int kRows = 20000;
    struct Case {
        const char* Name;
        const char16_t* Peer;
        int Type;  // the type list's item
        int Every; // one row in this many is of that type (Normal)
    };
    const Case cases[] = {{"everything", kPeer, 0, 1}, {"few rows of a type", u"bob@kelvo.local", 4, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const WideString peer = c.Peer;
        {
            sqlite::TSQLiteTransaction transaction(*center_->Database());
            const ComPtr<IVxMessageLog> log = LogOf(*center_, peer);
            for (int i = 0; i < kRows; ++i) {
                const auto type = c.Every > 1 && i % c.Every == 0 ? XMPPmtNormal : XMPPmtChat;
                ASSERT_EQ(log->Add(Message(peer + u"/pc", login_.OwnFull, Utf8ToWide("m" + std::to_string(i)), type)
                                       .Get()),
                          S_OK);
            }
            transaction.Commit();
        }
        TfrmHistory& form = Open(peer);
        ASSERT_EQ(form.PageCount(), kRows / TfrmHistory::PageSize);
        form.cmbMessageType->setCurrentIndex(c.Type);
        const bool everything = c.Every == 1;
        // Counts the turns of the loop while the clear runs, what its bar
        // shows, and the most rows gone and IDs passed between two turns.
        int turns = 0;
        bool between = false;
        const WideString rowsLeft = u"select count(*) from " + QuotedTable(TableNameOf(LogJIDOf(peer)));
        std::int64_t left = kRows;
        std::int64_t mostGone = 0;
        int bar = 0;
        int mostPassed = 0;
        QTimer ticker;
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            ++turns;
            const std::int64_t now = center_->Database()->Query(rowsLeft)->AsInteger(0);
            mostGone = std::max(mostGone, left - now);
            left = now;
            if (!form.pbClear->isHidden()) {
                mostPassed = std::max(mostPassed, form.pbClear->value() - bar);
                bar = form.pbClear->value();
            }
            between = between || (!form.pbClear->isHidden() && form.pbClear->value() > 0 &&
                                  form.pbClear->value() < form.pbClear->maximum());
            if (turns == 2 && everything) {
                EXPECT_EQ(LogOf(*center_, peer)->Add(Message(peer + u"/pc", login_.OwnFull, u"late").Get()), S_OK);
            }
            // The user searches meanwhile: the search stays after the clear.
            if (turns == 3 && everything)
                QTest::keyClicks(form.edtSearch, "lat");
        });
        Questions.clear();
        ticker.start();
        form.btnClear->click();
        // A filter's question waits for its search to have found every row it names.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Questions.empty(); }, 60000)) << "the clear's question";
        ASSERT_EQ(Questions.size(), 1u);
        EXPECT_FALSE(form.pbClear->isHidden());
        EXPECT_FALSE(form.btnClear->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.pbClear->isHidden(); }, 120000)) << "form.pbClear->isHidden()";
        ticker.stop();
        EXPECT_GE(turns, 5);
        EXPECT_GT(mostGone, 0);
        EXPECT_LE(mostGone, TVxLogClearing::kMaxStepIds) << "a turn of the loop waited for more than one step";
        // The bar's thousandths of the log's IDs, one of them for rounding.
        EXPECT_LE(mostPassed, TVxLogClearing::kMaxStepIds * 1000 / kRows + 1)
            << "a turn of the loop waited for more than one step";
        EXPECT_TRUE(between);
        EXPECT_TRUE(form.btnClear->isEnabled());
        if (everything) {
            EXPECT_EQ(form.edtSearch->text(), "lat");
            EXPECT_EQ(view_->Bodies, std::vector<std::string>{"late"});
            EXPECT_EQ(Stored(LogOf(*center_, peer).Get()), 1);
        } else {
            EXPECT_EQ(Stored(LogOf(*center_, peer).Get()), kRows - kRows / c.Every);
        }
    }
}

// A log past its limit while the thread that copies it back is held: the
// window's clear deletes nothing meanwhile (a commit would wait for that
// copy, the loop with it) and the loop turns; once the copy goes on, so does
// the clear, to its end.
TEST_F(HistoryForm, AClearWaitsBesideALogCopyThatLags)
{
    constexpr int kRows = 3000;
    center_ = nullptr;
    HeldLogCopy held;
    center_ = OpenCenter(login_, (dir_.Path() / "MessageLog").string());
    sqlite::TSQLiteDatabase& db = *center_->Database();
    db.WaitForLogCopy();
    held.Shut();
    {
        // Long bodies: past the pages after which a copy is asked for, and
        // within the log's limit.
        sqlite::TSQLiteTransaction transaction(db);
        const ComPtr<IVxMessageLog> log = LogOf(*center_, kPeer);
        for (int i = 0; i < kRows; ++i) {
            const WideString body = Utf8ToWide("m" + std::to_string(i) + " " + std::string(2000, 'x'));
            ASSERT_EQ(log->Add(Message(WideString(kPeer) + u"/pc", login_.OwnFull, body).Get()), S_OK);
        }
        transaction.Commit();
    }
    // The fill asked for a copy, which is held; the limit now lies below the log.
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.Holding(); }, 60000)) << "held.Holding()";
    ASSERT_TRUE(held.Holding());
    db.SetLogLimit(64 << 10);
    ASSERT_TRUE(db.LogCopyBehind());
    TfrmHistory& form = Open(kPeer);
    const std::size_t shown = view_->Bodies.size();
    ASSERT_GT(shown, 0u);
    int turns = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    ticker.start();
    form.btnClear->click();
    EXPECT_FALSE(form.pbClear->isHidden());
    // The loop turns while the copy is held, and the clear deletes nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return turns >= 50 || !held.Holding(); }, 60000)) << "turns >= 50 || !held.Holding()";
    EXPECT_GE(turns, 50);
    EXPECT_TRUE(held.Holding());
    EXPECT_EQ(form.pbClear->value(), 0);
    EXPECT_EQ(view_->Bodies.size(), shown);
    // Once the copy goes on, the clear goes on to its end.
    held.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.pbClear->isHidden(); }, 120000)) << "form.pbClear->isHidden()";
    EXPECT_TRUE(form.pbClear->isHidden());
    ticker.stop();
    EXPECT_TRUE(view_->Bodies.empty());
    EXPECT_EQ(Stored(LogOf(*center_, kPeer).Get()), 0);
    form_.reset();
    center_ = nullptr;
}

// A long log: "m<i>", with " needle" in every 50th row and " haystack" in
// every 7th, in one transaction.
void FillLong(TVxDataBaseMessageLogCenter& center, const ComPtr<IVxMessageLog>& log, const FakeLogin& login, int rows)
{
    sqlite::TSQLiteTransaction transaction(*center.Database());
    for (int i = 0; i < rows; ++i) {
        WideString body = Utf8ToWide("m" + std::to_string(i));
        if (i % 50 == 49)
            body += u" needle";
        if (i % 7 == 6)
            body += u" haystack";
        ASSERT_EQ(log->Add(Message(WideString(kPeer) + u"/pc", login.OwnFull, body).Get()), S_OK);
    }
    transaction.Commit();
}

// A body search of a long log goes a step at a time as the loop turns, the
// newest rows first: they show at once, and the pages grow as it finds more.
TEST_F(HistoryForm, SearchingALongLogShowsResultsAsTheyCome)
{
    constexpr int kRows = 20000;
    FillLong(*center_, LogOf(*center_, kPeer), login_, kRows);
    TfrmHistory& form = Open(kPeer);
    int turns = 0;
    std::set<std::string> pageCounts;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++turns;
        pageCounts.insert(form.lblMax->text().toStdString());
    });
    ticker.start();
    QTest::keyClicks(form.edtSearch, "needle");
    // The newest row found is on the page the keystroke shows.
    ASSERT_FALSE(view_->Bodies.empty());
    EXPECT_EQ(view_->Bodies.back(), "m19999 needle");
    pageCounts.insert(form.lblMax->text().toStdString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.lblMax->text() == QStringLiteral("/10"); }, 120000)) << (form.lblMax->text()).toStdString();
    // Nothing more comes once every row was looked at.
    const int until = turns + 20;
    ASSERT_TRUE(QTest::qWaitFor([&] { return turns >= until; }, 120000)) << "turns >= until";
    ticker.stop();
    EXPECT_GE(pageCounts.size(), 3u) << "the pages grew as the rows were found";
    EXPECT_EQ(form.lblMax->text(), "/10");
    EXPECT_EQ(form.edtPageNum->text(), "10");
    ASSERT_EQ(view_->Bodies.size(), 40u);
    EXPECT_EQ(view_->Bodies.front(), "m18049 needle");
    EXPECT_EQ(view_->Bodies.back(), "m19999 needle");
    form.btnFirst->click();
    EXPECT_EQ(view_->Bodies.front(), "m49 needle");
}

// A filter of a long log goes a step at a time, and the loop turns between
// every two steps: a word found in every row, read through the index, and a
// message type of most rows, which no longer counts the log whole. No step
// finds more rows than its bound.
TEST_F(HistoryForm, FilteringALongLogLetsTheLoopTurn)
{
    constexpr int kRows = 40000;
    struct Case {
        const char* Name;
        int Type;
        const char* Search;
        const char* Pages;
    };
    const Case cases[] = {{"a word in every row", 0, "word", "/1000"}, {"a message type", 1, "", "/900"}};
    {
        sqlite::TSQLiteTransaction transaction(*center_->Database());
        const ComPtr<IVxMessageLog> log = LogOf(*center_, kPeer);
        for (int i = 0; i < kRows; ++i) {
            const auto type = i % 10 == 0 ? XMPPmtNormal : XMPPmtChat;
            ASSERT_EQ(log->Add(Message(WideString(kPeer) + u"/pc", login_.OwnFull,
                                       Utf8ToWide("word " + std::to_string(i)), type)
                                   .Get()),
                      S_OK);
        }
        transaction.Commit();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TfrmHistory& form = Open(kPeer);
        auto* stepTimer = form.findChild<QTimer*>(QStringLiteral("searchStep"));
        ASSERT_NE(stepTimer, nullptr);
        int turns = 0;
        int steps = 0;
        int turnsAtStep = 0;
        int stepsWithoutTurn = 0;
        int found = 0;
        int mostFound = 0;
        QTimer ticker;
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
        // After each step the window ran: what it found, and whether the loop
        // turned since the step before.
        const auto step = QObject::connect(stepTimer, &QTimer::timeout, [&] {
            ++steps;
            if (turns == turnsAtStep)
                ++stepsWithoutTurn;
            turnsAtStep = turns;
            const int now = form.lblMax->text().mid(1).toInt() * TfrmHistory::PageSize;
            mostFound = std::max(mostFound, now - found);
            found = now;
        });
        ticker.start();
        form.cmbMessageType->setCurrentIndex(c.Type);
        if (*c.Search)
            QTest::keyClicks(form.edtSearch, c.Search);
        found = form.lblMax->text().mid(1).toInt() * TfrmHistory::PageSize;
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.lblMax->text() == QString::fromLatin1(c.Pages); }, 120000))
            << form.lblMax->text().toStdString();
        const int until = turns + 20;
        ASSERT_TRUE(QTest::qWaitFor([&] { return turns >= until; }, 120000));
        ticker.stop();
        QObject::disconnect(step);
        EXPECT_GE(steps, 3);
        EXPECT_EQ(stepsWithoutTurn, 0);
        EXPECT_LE(mostFound, TVxLogSearch::kMaxStepIds + TfrmHistory::PageSize) << "a step found more than its bound";
        EXPECT_EQ(form.lblMax->text(), QString::fromLatin1(c.Pages));
        ASSERT_EQ(view_->Bodies.size(), 40u);
        EXPECT_EQ(view_->Bodies.back(), "word 39999");
    }
}

// Each keystroke drops the search before it: once the last one is typed,
// only its rows show, however far the one before had gone.
TEST_F(HistoryForm, TheNextKeystrokeCancelsTheSearchBefore)
{
    constexpr int kRows = 20000;
    FillLong(*center_, LogOf(*center_, kPeer), login_, kRows);
    TfrmHistory& form = Open(kPeer);
    QTest::keyClicks(form.edtSearch, "needle");
    QCoreApplication::processEvents();
    ASSERT_NE(form.lblMax->text(), "/10") << "the first search is still under way";
    int turns = 0;
    std::string stray;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++turns;
        for (const std::string& body : view_->Bodies)
            if (body.find("haystack") == std::string::npos && stray.empty())
                stray = body;
    });
    form.edtSearch->selectAll();
    QTest::keyClicks(form.edtSearch, "haystack");
    ticker.start();
    // 20,000 / 7 rows: 2,857, in 72 pages.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.lblMax->text() == QStringLiteral("/72"); }, 120000)) << (form.lblMax->text()).toStdString();
    const int until = turns + 20;
    ASSERT_TRUE(QTest::qWaitFor([&] { return turns >= until; }, 120000)) << "turns >= until";
    ticker.stop();
    EXPECT_EQ(stray, "");
    EXPECT_EQ(form.lblMax->text(), "/72");
    ASSERT_EQ(view_->Bodies.size(), 2857u % 40);
    EXPECT_EQ(view_->Bodies.back(), "m19998 haystack");
    for (const std::string& body : view_->Bodies)
        EXPECT_NE(body.find("haystack"), std::string::npos) << body;
    // A word found nowhere leaves no page behind.
    form.edtSearch->selectAll();
    QTest::keyClicks(form.edtSearch, "nowhere");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.lblMax->text() == QStringLiteral("/0"); }, 120000)) << (form.lblMax->text()).toStdString();
    EXPECT_TRUE(view_->Bodies.empty());
    EXPECT_EQ(form.edtPageNum->text(), "0");
}

// A logout while a clear runs retires the window and closes the store: the
// clear stops there, with no box; the next opening of the store finishes it.
TEST_F(HistoryForm, ALogoutEndsAClearUnderWay)
{
    constexpr int kRows = 20000;
    {
        sqlite::TSQLiteTransaction transaction(*center_->Database());
        Fill(kPeer, kRows);
        transaction.Commit();
    }
    Open(kPeer).btnClear->click();
    ASSERT_FALSE(form_->pbClear->isHidden());
    bool boxed = false;
    WhenBoxShows([&](QMessageBox* box) {
        boxed = true;
        box->accept();
    });
    host::Retire(form_);
    center_ = nullptr;
    QTest::qWait(0);
    EXPECT_TRUE(host::FlushRetired());
    EXPECT_FALSE(boxed);
    // The rows it had not reached are cleared by the next opening.
    {
        sqlite::TSQLiteDatabase db((dir_.Path() / "MessageLog" / "Messages.db").string(), 1000, MessageStoreKey(login_.Own));
        const std::int64_t left =
            db.Query(u"select count(*) from " + QuotedTable(TableNameOf(LogJIDOf(kPeer))))->AsInteger(0);
        EXPECT_GT(left, 0);
        EXPECT_LT(left, kRows);
    }
    center_ = OpenCenter(login_, (dir_.Path() / "MessageLog").string());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Stored(LogOf(*center_, kPeer).Get()) == 0; }, 120000));
}

// What the user is asked to clear is what was stored when the question came
// up: a message stored while it is on screen is kept, under a filter or not.
TEST_F(HistoryForm, AMessageStoredWhileTheQuestionIsUpIsKept)
{
    struct Case {
        const char* Name;
        int Type;
    };
    for (const Case& c : {Case{"all", 0}, Case{"chat messages", 1}}) {
        SCOPED_TRACE(c.Name);
        const WideString jid = Utf8ToWide(std::string("p") + std::to_string(c.Type) + "@kelvo.local");
        Fill(jid, 5);
        TfrmHistory& form = Open(jid);
        form.cmbMessageType->setCurrentIndex(c.Type);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view_->Bodies.size() == 5u; }));
        form.Confirm = [&](const WideString&, int) {
            EXPECT_EQ(LogOf(*center_, jid)->Add(Message(jid + u"/pc", login_.OwnFull, u"late").Get()), S_OK);
            return true;
        };
        form.btnClear->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.pbClear->isHidden(); }, 120000));
        EXPECT_EQ(Stored(LogOf(*center_, jid).Get()), 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view_->Bodies == std::vector<std::string>{"late"}; }));
        EXPECT_EQ(form.lblMax->text(), "/1");
    }
}

// A window the user closed while a clear ran stays closed when it ends, and
// shows what is left when it is opened again.
TEST_F(HistoryForm, AWindowClosedDuringAClearStaysClosed)
{
    constexpr int kRows = 20000;
    {
        sqlite::TSQLiteTransaction transaction(*center_->Database());
        Fill(kPeer, kRows);
        transaction.Commit();
    }
    TfrmHistory& form = Open(kPeer);
    form.btnClear->click();
    ASSERT_FALSE(form.pbClear->isHidden());
    form.close();
    ASSERT_FALSE(form.isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.pbClear->isHidden(); }, 120000));
    QTest::qWait(0);
    EXPECT_FALSE(form.isVisible());
    ShowHistory(form, kPeer);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(view_->Bodies.empty());
    EXPECT_EQ(form.lblMax->text(), "/0");
}

// The page count agrees with the pages: another peer shown while a clear
// runs counts the messages it gets meanwhile, and a search whose rows were
// deleted counts only those left.
TEST_F(HistoryForm, ThePageCountAgreesWithThePages)
{
    constexpr int kRows = 20000;
    const WideString bob = u"bob@kelvo.local";
    {
        sqlite::TSQLiteTransaction transaction(*center_->Database());
        Fill(kPeer, kRows);
        Fill(bob, 80);
        transaction.Commit();
    }
    TfrmHistory& form = Open(kPeer);
    form.btnClear->click();
    ASSERT_FALSE(form.pbClear->isHidden());
    Open(bob);
    EXPECT_EQ(form.lblMax->text(), "/2");
    Fill(bob, 45);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.pbClear->isHidden(); }, 120000));
    QTest::qWait(0);
    EXPECT_EQ(form.lblMax->text(), "/4");
    EXPECT_TRUE(form.btnLast->isEnabled());
    form.btnLast->click();
    EXPECT_EQ(view_->Bodies.size(), 5u);

    // 400 rows found, 40 of them deleted through the peer's shared log.
    const WideString carol = u"carol@kelvo.local";
    const ComPtr<IVxMessageLog> shared = LogOf(*center_, carol);
    for (int i = 0; i < 400; ++i) {
        const double stamp = i < 40 ? 46001.5 : 46000.5;
        ASSERT_EQ(shared->Add(Message(carol + u"/pc", login_.OwnFull, Utf8ToWide("x" + std::to_string(i)),
                                      XMPPmtChat, stamp)
                                  .Get()),
                  S_OK);
    }
    Open(carol);
    QTest::keyClicks(form.edtSearch, "x");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.lblMax->text() == "/10"; }, 120000));
    ASSERT_EQ(shared->Delete(46001.5), S_OK);
    form.btnFirst->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.lblMax->text() == "/9"; }, 120000))
        << form.lblMax->text().toStdString();
    form.btnLast->click();
    EXPECT_EQ(form.edtPageNum->text(), "9");
    ASSERT_EQ(view_->Bodies.size(), 40u);
    EXPECT_EQ(view_->Bodies.front(), "x360");
    form.btnFirst->click();
    ASSERT_EQ(view_->Bodies.size(), 40u);
    EXPECT_EQ(view_->Bodies.front(), "x40");
}

TEST_F(HistoryForm, ExportsUnderAPlainNameFromTheCard)
{
    Fill(kPeer, 3);
    ShowJID = u"../x/y";
    TfrmHistory& form = Open(kPeer);
    std::vector<std::string> offered;
    const std::string chosen = (dir_.Path() / "ann").string();
    form.AskExportFile = [&](const WideString& name) -> std::optional<std::pair<std::string, int>> {
        offered.push_back(WideToUtf8(name));
        return std::pair(chosen + ".htm", 1); // the XML filter
    };
    form.btnExport->click();
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0], "y");
    EXPECT_TRUE(fs::exists(chosen + ".xml"));
    EXPECT_TRUE(Questions.empty());

    // An existing file is replaced only on OK.
    fs::resize_file(chosen + ".xml", 0);
    Answer = false;
    form.btnExport->click();
    ASSERT_EQ(Questions.size(), 1u);
    EXPECT_EQ(Questions[0], "Document has been in existence, Coverage? #2");
    EXPECT_EQ(fs::file_size(chosen + ".xml"), 0u);
    Answer = true;
    form.btnExport->click();
    EXPECT_GT(fs::file_size(chosen + ".xml"), 0u);

    // A name with nothing plain left falls back to the JID.
    ShowJID = u"a/..";
    form.btnExport->click();
    EXPECT_EQ(offered.back(), "ann@kelvo.local");
}

// The program's words in German from the test catalogue while it lives.
class GermanWords {
public:
    GermanWords() : messages_(std::setlocale(LC_MESSAGES, nullptr))
    {
        std::setlocale(LC_MESSAGES, "C.UTF-8");
        setenv("LANGUAGE", "de", 1);
        bindtextdomain(host::kDefaultTextDomain, (BinDir() / "testlocale-history").c_str());
        bind_textdomain_codeset(host::kDefaultTextDomain, "UTF-8");
        ++_nl_msg_cat_cntr;
    }
    ~GermanWords()
    {
        unsetenv("LANGUAGE");
        std::setlocale(LC_MESSAGES, messages_.c_str());
        ++_nl_msg_cat_cntr;
    }

private:
    std::string messages_;
};

// Notes the progress window's words as it shows.
class ProgressWatch : public QObject {
public:
    ProgressWatch() { qApp->installEventFilter(this); }
    ~ProgressWatch() override { qApp->removeEventFilter(this); }
    QString Title, Button;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* progress = dynamic_cast<TfrmSaveLogProgress*>(object)) {
                Title = progress->windowTitle();
                Button = progress->btnStop->text();
            }
        return false;
    }
};

TEST_F(HistoryForm, ExportsInTheUsersLanguage)
{
    const ComPtr<IVxMessageLog> log = LogOf(*center_, kPeer);
    ASSERT_EQ(log->Add(Message(WideString(kPeer) + u"/pc", login_.OwnFull, u"hallo").Get()), S_OK);
    ASSERT_EQ(log->Add(Message(WideString(kPeer) + u"/pc", login_.OwnFull, u"alle", XMPPmtGroupChat).Get()), S_OK);
    const GermanWords german;
    TfrmHistory& form = Open(kPeer);
    struct Case {
        int Filter;
        const char* File;
        std::vector<std::string> Words; // each in the file
    };
    const Case cases[] = {
        {0, "page.htm",
         {">Zeitpunkt</th>", ">Von</th>", ">An</th>", ">Art</th>", ">Betreff</th>", ">Inhalt</th>",
          "<td>Plaudern</td>", "<td>Gruppe</td>"}},
        {1, "archive.xml", {"type=\"Plaudern\"", "type=\"Gruppe\""}},
    };
    for (const Case& c : cases) {
        const fs::path file = dir_.Path() / c.File;
        form.AskExportFile = [&](const WideString&) -> std::optional<std::pair<std::string, int>> {
            return std::pair(file.string(), c.Filter);
        };
        ProgressWatch progress;
        form.btnExport->click();
        EXPECT_EQ(progress.Title, QStringLiteral("Speichern läuft")) << c.File;
        EXPECT_EQ(progress.Button, QStringLiteral("&Abbrechen")) << c.File;
        std::ifstream in(file, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        for (const std::string& word : c.Words)
            EXPECT_NE(text.find(word), std::string::npos) << c.File << ": " << word;
        EXPECT_EQ(text.find("Chat"), std::string::npos) << c.File;
    }
}

TEST(HistoryExportName, TakesTheChosenFiltersExtension)
{
    struct Case {
        const char* Typed;
        int Filter;
        const char* File;
    };
    const Case cases[] = {
        {"a", 0, "a.htm"},         {"a.xml", 0, "a.htm"}, {"a.HTM", 0, "a.HTM"}, {"a.txt", 0, "a.txt.htm"},
        {"a", 1, "a.xml"},         {"a.htm", 1, "a.xml"}, {"a.XmL", 1, "a.XmL"}, {"a.html", 1, "a.html.xml"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportFileName(c.Typed, c.Filter), c.File) << c.Typed << " " << c.Filter;
    EXPECT_EQ(PlainFileName(u"../x/y"), u"y");
    EXPECT_EQ(PlainFileName(u"Ann\nB"), u"AnnB");
    EXPECT_EQ(PlainFileName(u".."), u"");
    EXPECT_EQ(PlainFileName(u"x/"), u"");
    EXPECT_EQ(MessageTypeFilter(0), -1);
    EXPECT_EQ(MessageTypeFilter(3), 2);
}

// The window's own question box and export dialog, answered as a person
// would: a cancelled question deletes nothing, the dialog's file is written,
// and a file that cannot be written is reported.
TEST_F(HistoryForm, OwnQuestionBoxAndExportDialog)
{
    Fill(kPeer, 3);
    OwnDialogs = true;
    TfrmHistory& form = Open(kPeer);
    const std::string chosen = (dir_.Path() / "ann.htm").string();
    FileDialogAnswer answer(QString::fromStdString(chosen));
    std::vector<std::string> boxes;
    QMessageBox::StandardButton reply = QMessageBox::Cancel;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes.push_back(box->text().toStdString());
            box->button(reply) ? box->button(reply)->click() : box->accept();
        } else if (qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            answer.Poll(); // the export's progress window runs on by itself
        }
    });
    poll.start(20);
    form.btnClear->click();
    EXPECT_EQ(boxes, std::vector<std::string>{"Clear all ann@kelvo.local's messagelogs?\nMessages to delete: 3"});
    EXPECT_EQ(Stored(LogOf(*center_, kPeer).Get()), 3);

    boxes.clear();
    form.btnExport->click();
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(fs::exists(chosen));
    EXPECT_EQ(answer.Unexpected(), "");
    poll.stop();
}

TEST_F(HistoryForm, ShowsAStoreFailureAsItsText)
{
    Fill(kPeer, 50);
    TfrmHistory& form = Open(kPeer);
    ASSERT_EQ(form.CurrentPage(), 2);
    // The login ends under the window: its log now answers errors.
    center_ = nullptr;
    std::string shown;
    WhenBoxShows([&](QMessageBox* box) {
        shown = box->text().toStdString();
        box->accept();
    });
    form.btnFirst->click();
    EXPECT_NE(shown, "");
    EXPECT_NE(shown.find("(8"), std::string::npos) << shown; // with its code
    EXPECT_EQ(form.CurrentPage(), 2);
    EXPECT_EQ(view_->Bodies.size(), 10u);
}

// A peer whose log fails to show (its table gone under the store, found as
// its resources are read): the window says why and keeps the log it showed,
// so Clear, which acts on that log, stays off while the other peer is
// selected; a click clears nothing of either.
TEST_F(HistoryForm, AShowThatFailedLeavesClearOffForThePeerSelected)
{
    constexpr char16_t kOther[] = u"bob@kelvo.local";
    Fill(kPeer, 3);
    Fill(kOther, 2);
    TfrmHistory& form = Open(kPeer);
    ASSERT_TRUE(form.btnClear->isEnabled());
    form.cmbResource->show();
    center_->Database()->Execute(u"drop table " + QuotedTable(TableNameOf(kOther)));
    std::string shown;
    WhenBoxShows([&](QMessageBox* box) {
        shown = box->text().toStdString();
        box->accept();
    });
    form.SelectContact(kOther);
    EXPECT_NE(shown.find("no such table"), std::string::npos) << shown;
    ASSERT_NE(form.HistoryTree->GetSelectedData(), nullptr);
    EXPECT_EQ(form.HistoryTree->GetSelectedData()->JID, kOther);
    EXPECT_FALSE(form.btnClear->isEnabled());
    form.btnClear->click();
    EXPECT_TRUE(Questions.empty()) << testing::PrintToString(Questions);
    EXPECT_EQ(Stored(LogOf(*center_, kPeer).Get()), 3);
}

// A failure that is not the store's (here the export dialog's own) shows its
// text in the window's box too; the window and its page stay.
TEST_F(HistoryForm, AFailureOutsideTheStoreShowsItsText)
{
    Fill(kPeer, 3);
    TfrmHistory& form = Open(kPeer);
    form.AskExportFile = [](const WideString&) -> std::optional<std::pair<std::string, int>> {
        throw std::runtime_error("the file dialog failed");
    };
    std::string shown;
    WhenBoxShows([&](QMessageBox* box) {
        shown = box->text().toStdString();
        box->accept();
    });
    form.btnExport->click();
    EXPECT_EQ(shown, "the file dialog failed");
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(view_->Bodies.size(), 3u);
}

TEST_F(HistoryForm, GroupsAndTheEmptyJIDShowNoPeer)
{
    Fill(kPeer, 3);
    TfrmHistory& form = Open(kPeer);
    ASSERT_EQ(view_->Bodies.size(), 3u);
    form.HistoryTree->selectionModel()->clearSelection();
    form.HistoryTree->SelectNode(form.HistoryTree->TopGroupIndex(TVxHistoryTree::tgOther));
    EXPECT_TRUE(view_->Bodies.empty());
    EXPECT_FALSE(form.btnClear->isEnabled());
    Questions.clear();
    form.btnClear1Click();
    form.btnNext->click();
    EXPECT_TRUE(Questions.empty());
    EXPECT_TRUE(view_->Bodies.empty());
    // An empty JID only shows the window.
    form.hide();
    form.ShowContact({}, TfrmHistory::LastPage);
    EXPECT_TRUE(form.isVisible());
}

TEST_F(HistoryForm, PageScriptOpensFilesButRunsNothing)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "Open");
    TfrmHistory& form = Form();
    ASSERT_EQ(view_->External, form.ScriptObject());
    const auto call = [&](const char16_t* name, const std::string& argument) {
        DISPID id = 0;
        const WideString names[] = {name};
        EXPECT_EQ(form.ScriptObject()->GetIDsOfNames(GUID{}, names, 1, 0, &id), S_OK);
        Variant arg(Utf8ToWide(argument));
        DISPPARAMS params;
        params.rgvarg = &arg;
        params.cArgs = 1;
        Variant result;
        EXPECT_EQ(form.ScriptObject()->Invoke(id, GUID{}, 0, 1, &params, &result, nullptr, nullptr), S_OK);
        return result;
    };
    const fs::path folder = dir_.Path() / "Received";
    fs::create_directories(folder);
    std::ofstream(folder / "notes.txt") << "x";
    std::ofstream(folder / "tool") << "#!/bin/sh\n";
    fs::permissions(folder / "tool", fs::perms::owner_exec, fs::perm_options::add);
    std::ofstream(folder / "app.Desktop") << "[Desktop Entry]\n";

    // Only what transfers of this login wrote is reached.
    transfer::TVxFileTransferCenter center(transfer::TVxTransferListStore{});
    transfer::SetFileTransferCenter(&center);
    for (const char* name : {"notes.txt", "tool", "app.Desktop"})
        center.NoteWritten((folder / name).string());
    std::ofstream(folder / "secret.txt") << "s";
    call(u"OpenTransferFile", (folder / "notes.txt").string());
    call(u"OpenTransferFile", "/etc/passwd");
    call(u"OpenTransferFile", (folder / "secret.txt").string());
    call(u"OpenTransferFilePath", (folder / ".." / "Received" / "secret.txt").string());
    call(u"OpenTransferFile", (folder / "tool").string());
    call(u"OpenTransferFile", (folder / "app.Desktop").string());
    call(u"OpenTransferFilePath", (folder / "notes.txt").string());
    transfer::SetFileTransferCenter(nullptr);
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.Urls.size(), 4u);
    EXPECT_EQ(catcher.Urls[0].toLocalFile().toStdString(), (folder / "notes.txt").string());
    // Runnable files and the path command only show the folder.
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(catcher.Urls[i].toLocalFile().toStdString(), folder.string()) << i;
    EXPECT_EQ(WideToUtf8(call(u"GetJIDName", "zed@kelvo.local/pc").ToString()), "zed@kelvo.local");
}

} // namespace

#include "HistoryFormTest.moc"
