// Places where the program goes on after a nested loop (a box, a dialog, a
// progress loop), each run with a disconnect's work done inside the loop: the
// action that opens the loop, what the disconnect frees or closes meanwhile,
// and what the user must find afterwards. Offscreen, under the program's own
// application, whose event delivery counts the nested loops.
#include "VxCommon/VxEventDispatch.h"
#include "kelvo/base/Form.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/chat/FormSend.h"
#include "kelvo/chat/TabbedRouter.h"
#include "kelvo/chat/TestFrames.h"
#include "kelvo/core/Folders.h"
#include "kelvo/crash/ReportingApplication.h"
#include "kelvo/forms/InputBox.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/historybrowser/HistoryForm.h"
#include "kelvo/historybrowser/HistoryView.h"
#include "kelvo/rooms/RoomDialogs.h"
#include "kelvo/roster/ConferenceTree.h"
#include "kelvo/transfer/FileSession.h"
#include "kelvo/transfer/TransferDoubles.h"
#include "kelvo/vcard/MemoryCard.h"
#include "kelvo/vcard/VCardFrame.h"
#include "kelvo/vcard/VCardView.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

using namespace vx;
using namespace vx::host;

namespace {

namespace fs = std::filesystem;

TVxApplication& App()
{
    static int argc = 1;
    static char name[] = "kelvo_nested_loop_gui_test";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process: Qt's own globals go before statics would.
    static TVxApplication* app = new TVxApplication(argc, argv);
    return *app;
}

// Runs the body from a handler of the event loop, as a click or a bus event
// runs in the program; true once it has run.
bool FromAHandler(const std::function<void()>& body)
{
    bool ran = false;
    QTimer::singleShot(0, QCoreApplication::instance(), [&] {
        body();
        ran = true;
    });
    for (int i = 0; i < 500 && !ran; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return ran;
}

// A loop of its own standing in for a box: `inside` runs in it, as a
// disconnect that arrives while the box is open, and the box then answers.
void LoopWith(const std::function<void()>& inside)
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        EXPECT_TRUE(InNestedLoop());
        inside();
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
    });
    loop.exec();
}

// Back at the outermost loop: the retired objects are freed.
bool FlushedAtTop()
{
    for (int i = 0; i < 200 && RetiredCount() > 0; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        FlushRetired();
    }
    return RetiredCount() == 0;
}

// The history window's page as a plain widget.
class PlainView : public history::IVxHistoryView {
public:
    explicit PlainView(QWidget* parent) : FWidget(new QWidget(parent)) {}
    QWidget* Widget() override { return FWidget; }
    void ClearContent() override {}
    void AppendMessage(IVxXMPPMessage*, bool) override {}
    void SetExternal(IDispatch*) override {}

private:
    QWidget* FWidget;
};

// What one place needs around it: a folder, a message store and a bus.
struct Surroundings {
    vxtest::TempDir dir;
    vxtest::FakeLogin login;
    vxtest::FakeProgram program;
};

// The history window of a peer with a few messages, held where the program
// holds it; export asks go to the given hooks.
std::unique_ptr<history::TfrmHistory> HistoryOf(Surroundings& around,
                                                ComPtr<history::TVxDataBaseMessageLogCenter>& center)
{
    center = vxtest::OpenCenter(around.login, (around.dir.Path() / "MessageLog").string());
    const WideString peer = u"ann@kelvo.local";
    const ComPtr<IVxMessageLog> log = vxtest::LogOf(*center, peer);
    for (int i = 0; i < 5; ++i)
        OleCheck(log->Add(vxtest::Message(peer + u"/pc", around.login.OwnFull, u"m").Get()));
    auto window = std::make_unique<history::TfrmHistory>(
        nullptr, center.Get(), history::TVxHistoryTreeHost{},
        [](QWidget* parent) { return std::make_unique<PlainView>(parent); });
    window->ShowContact(peer, history::TfrmHistory::LastPage);
    window->SelectContact(peer);
    window->show();
    return window;
}

// A room's bookmark held in memory.
class MemoryBookmark : public VxImplements<TVxDispatchObject, IVxXMPPBKConference> {
public:
    WideString Password;
    HRESULT Get_JID(WideString* r) override { return *r = u"talk@conference.kelvo.local", S_OK; }
    HRESULT Get_Name(WideString* r) override { return *r = u"talk", S_OK; }
    HRESULT Set_Name(const WideString&) override { return S_OK; }
    HRESULT Get_NickName(WideString* r) override { return *r = u"me", S_OK; }
    HRESULT Set_NickName(const WideString&) override { return S_OK; }
    HRESULT Get_Password(WideString* r) override { return *r = Password, S_OK; }
    HRESULT Set_Password(const WideString& v) override { return Password = v, S_OK; }
    HRESULT Get_AutoJoin(WordBool* r) override { return *r = VARIANT_FALSE, S_OK; }
    HRESULT Set_AutoJoin(WordBool) override { return S_OK; }
};

struct Site {
    const char* id;       // the test's name for it
    const char* place;    // where the code goes on after the loop
    const char* loop;     // what opens the nested loop
    const char* frees;    // what the disconnect frees or closes in it
    std::function<void(Surroundings&)> run; // arranges, runs and checks the outcome
};

const Site kSites[] = {
    {"LogoutRejectsModalForms", "the logout's rejection of the open modal forms", "two modal forms are open",
     "one form's answer frees the other",
     [](Surroundings&) {
         auto* first = new TVxForm(nullptr);
         auto* second = new TVxForm(nullptr);
         const QPointer<TVxForm> alive(second);
         for (TVxForm* form : {first, second}) {
             form->setModal(true);
             form->show();
         }
         QObject::connect(first, &QDialog::rejected, [second] { delete second; });
         RejectModalForms(nullptr);
         EXPECT_TRUE(alive.isNull());
         EXPECT_FALSE(first->isVisible());
         delete first;
     }},
    {"ClosedWindowUnderABox", "a window's own box, the window closing on delete", "the box's exec",
     "the window is closed and its deferred delete runs",
     [](Surroundings&) {
         auto* window = new QWidget;
         window->setAttribute(Qt::WA_DeleteOnClose);
         window->show();
         const QPointer<QWidget> alive(window);
         ASSERT_TRUE(FromAHandler([&] {
             auto* box = new QDialog(window);
             QTimer::singleShot(0, box, [window] {
                 window->close();
                 QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
             });
             EXPECT_EQ(box->exec(), QDialog::Rejected);
             // The code after the box finds its window, gone from view.
             ASSERT_TRUE(alive);
             EXPECT_FALSE(window->isVisible());
             EXPECT_TRUE(IsRetired(window));
         }));
         EXPECT_TRUE(FlushedAtTop());
         EXPECT_TRUE(alive.isNull());
     }},
    {"CardWindowDialog", "a card window's own dialog (the photo picker, a box)", "the dialog's exec",
     "every card window closed",
     [](Surroundings&) {
         const auto card = MakeCom<vxtest::MemoryCard>();
         const QPointer<TfrmVCardView> view = ShowVCardView(card.Get());
         ASSERT_TRUE(view);
         ASSERT_TRUE(FromAHandler([&] {
             auto* dialog = new QDialog(view->frmVCard);
             QTimer::singleShot(0, dialog, [] { CloseAllVCardViews(); });
             EXPECT_EQ(dialog->exec(), QDialog::Rejected);
             // The code after the dialog finds its window, gone from view.
             ASSERT_TRUE(view);
             EXPECT_FALSE(view->isVisible());
             EXPECT_TRUE(IsRetired(view->frmVCard));
         }));
         EXPECT_TRUE(OpenVCardViews().empty());
         EXPECT_TRUE(FlushedAtTop());
         EXPECT_TRUE(view.isNull());
     }},
    {"FileRowInUseQuestion", "a received file's row: \"File in use, continue transfer?\"", "the question",
     "the peer ends the session: its row leaves the page",
     [](Surroundings& around) {
         const std::string busy = (around.dir.Path() / "busy.bin").string();
         std::ofstream(busy) << "part";
         transfer::TVxFileWriteMark writing(busy);
         host::RecvFilePath = around.dir.Path().string() + "/";
         const ComPtr<TVxEventDispatch> bus = MakeCom<TVxEventDispatch>();
         std::int32_t terminated = 0;
         bus->RegisterEvent(u"/event/xmpp/jingle/session/terminate", &terminated);
         transfer::TVxFileTransferCenter center(transfer::TVxTransferListStore{});
         transfer::SetFileTransferCenter(&center);
         center.Add(u"busy.bin", u"peer@kelvo.local/pc", busy);
         auto session = MakeCom<vxtest::FakeFileSession>();
         session->Name = u"busy.bin";
         session->Initiator = session->Jid;
         transfer::TVxTransferHost host = around.program.Host();
         host.Confirm = [&](const WideString&) {
             LoopWith([&] {
                 Variant result;
                 bus->FireEvent(terminated, Variant(0), Variant(session->Sid), &result, VARIANT_TRUE);
             });
             return true;
         };
         {
             transfer::TfrmFileTransfer page(nullptr, host, bus.Get());
             const QPointer<transfer::TfrmFileSession> row = page.AddSession(session.Get());
             ASSERT_TRUE(FromAHandler([&] { row->lblAcceptClick(); }));
             EXPECT_EQ(page.RowCount(), 0);
             // Neither accepted nor cancelled by a row that is gone.
             EXPECT_TRUE(session->Inits.empty());
             EXPECT_EQ(session->Terminates, 0);
             EXPECT_TRUE(FlushedAtTop());
             EXPECT_TRUE(row.isNull());
         }
         transfer::SetFileTransferCenter(nullptr);
         host::RecvFilePath.clear();
     }},
    {"HistoryOverwriteQuestion", "the history window's export: \"Document has been in existence, Coverage?\"", "the question",
     "the history window retired",
     [](Surroundings& around) {
         ComPtr<history::TVxDataBaseMessageLogCenter> center;
         std::unique_ptr<history::TfrmHistory> slot = HistoryOf(around, center);
         const QPointer<history::TfrmHistory> window = slot.get();
         const fs::path target = around.dir.Path() / "ann.xml";
         std::ofstream(target).flush();
         window->AskExportFile = [&](const WideString&) { return std::optional(std::pair(target.string(), 1)); };
         window->Confirm = [&](const WideString&, int) {
             LoopWith([&] { Retire(slot); });
             return true;
         };
         ASSERT_TRUE(FromAHandler([&] { window->btnExport->click(); }));
         // Nothing exported after the logout: the old file is as it was.
         EXPECT_EQ(fs::file_size(target), 0u);
         EXPECT_TRUE(FlushedAtTop());
         EXPECT_TRUE(window.isNull());
         center = nullptr;
     }},
    {"ComposerManyFilesQuestion", "a chat window's composer: \"You need to transfer multiple files at once?\"", "the question",
     "the chat window retired",
     [](Surroundings&) {
         std::vector<WideString> sent;
         TVxComposerServices services;
         services.SendFile = [&](TVxPeerChatFrame&, const WideString& path) {
             sent.push_back(path);
             return true;
         };
         SetComposerServices(services);
         // Not shown: the box stands on its own, as over another window.
         std::unique_ptr<QWidget> slot = std::make_unique<QWidget>();
         vxtest::TestChatFrame frame(nullptr);
         auto* composer = new TfrmSend(slot.get(), TVxComposerSession{});
         composer->ChatFrame = &frame;
         QMimeData data;
         QList<QUrl> files;
         for (int i = 0; i < 11; ++i)
             files.push_back(QUrl::fromLocalFile(QStringLiteral("/drops/f%1.txt").arg(i)));
         data.setUrls(files);
         bool asked = false;
         QTimer poll;
         poll.setInterval(0);
         QObject::connect(&poll, &QTimer::timeout, [&] {
             if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                 poll.stop();
                 asked = true;
                 Retire(slot);
                 box->button(QMessageBox::Ok)->click();
             }
         });
         poll.start();
         ASSERT_TRUE(FromAHandler([&] { composer->InsertData(&data); }));
         EXPECT_TRUE(asked);
         EXPECT_TRUE(sent.empty()) << sent.size() << " files handed on after the logout";
         EXPECT_TRUE(FlushedAtTop());
         SetComposerServices({});
     }},
    {"RoomPasswordBox", "the rooms tree's \"change password\"", "the password box",
     "the logout clears the tree: the node goes",
     [](Surroundings&) {
         const auto bookmark = MakeCom<MemoryBookmark>();
         auto node = std::make_unique<TVxRoomNodeData>();
         node->Bookmark = bookmark;
         bool asked = false;
         QTimer poll;
         poll.setInterval(0);
         QObject::connect(&poll, &QTimer::timeout, [&] {
             if (auto* box = dynamic_cast<TfrmInputBox*>(QApplication::activeModalWidget())) {
                 poll.stop();
                 asked = true;
                 node.reset();
                 box->edpassword->setText(QStringLiteral("secret"));
                 box->btnOK->click();
             }
         });
         poll.start();
         const TVxRoomNodeData* selected = node.get();
         ASSERT_TRUE(FromAHandler([&] { ChangeRoomPassword(selected); }));
         EXPECT_TRUE(asked);
         // Logged out: no bookmark of the login is there to take the password.
         EXPECT_TRUE(bookmark->Password.empty());
     }},
    {"TabbedChatUnderItsDialog", "a conversation's own dialog in the tabbed window", "the dialog's exec",
     "the tabbed window lets its tab go: logged out, or the tab double-clicked",
     [](Surroundings&) {
         vxtest::TestFrameFactory factory;
         const std::pair<const char*, std::function<void(TfrmMsgConcentrator&)>> ways[] = {
             {"logout", [](TfrmMsgConcentrator& router) { OleCheck(router.CloseAll()); }},
             {"double click", [](TfrmMsgConcentrator& router) { router.CloseTab(0); }},
         };
         for (const auto& way : ways) {
             SCOPED_TRACE(way.first);
             const auto& letGo = way.second;
             TfrmMsgConcentrator router;
             ASSERT_EQ(router.OpenChat(u"amy@kelvo.local"), S_OK);
             const QPointer<QWidget> frame = router.FindFrame(u"amy@kelvo.local");
             ASSERT_TRUE(frame);
             ASSERT_TRUE(FromAHandler([&] {
                 auto* dialog = new QDialog(frame);
                 QTimer::singleShot(0, dialog, [&] { letGo(router); });
                 EXPECT_EQ(dialog->exec(), QDialog::Rejected);
                 // The code after the dialog finds its frame, out of the tabs.
                 ASSERT_TRUE(frame);
                 EXPECT_TRUE(IsRetired(frame));
                 std::int32_t open = -1;
                 OleCheck(router.GetCount(&open));
                 EXPECT_EQ(open, 0);
             }));
             EXPECT_TRUE(FlushedAtTop());
             EXPECT_TRUE(frame.isNull());
         }
     }},
    {"HistoryExportProgress", "the history window's export progress", "the progress window's exec and its event pumping",
     "the history window retired",
     [](Surroundings& around) {
         ComPtr<history::TVxDataBaseMessageLogCenter> center;
         std::unique_ptr<history::TfrmHistory> slot = HistoryOf(around, center);
         const QPointer<history::TfrmHistory> window = slot.get();
         const fs::path target = around.dir.Path() / "ann.xml";
         window->AskExportFile = [&](const WideString&) {
             // The logout arrives once the progress window runs.
             QTimer::singleShot(0, [&] { Retire(slot); });
             return std::optional(std::pair(target.string(), 1));
         };
         ASSERT_TRUE(FromAHandler([&] {
             window->btnExport->click();
             // The progress window unwound with its owner retired, not freed.
             ASSERT_TRUE(window);
             EXPECT_FALSE(window->isVisible());
         }));
         EXPECT_FALSE(fs::exists(target)); // cancelled with its window: no file
         EXPECT_TRUE(FlushedAtTop());
         EXPECT_TRUE(window.isNull());
         center = nullptr;
     }},
};

void PrintTo(const Site& site, std::ostream* out) { *out << site.id; }

class NestedLoopSites : public testing::TestWithParam<Site> {
protected:
    void SetUp() override { App(); }
};

TEST_P(NestedLoopSites, TheCodeAfterTheLoopFindsWhatItNeedsOrStops)
{
    const Site& site = GetParam();
    SCOPED_TRACE(std::string(site.place) + " / " + site.loop + " / " + site.frees);
    Surroundings around;
    site.run(around);
    EXPECT_TRUE(FlushedAtTop());
}

INSTANTIATE_TEST_SUITE_P(Table, NestedLoopSites, testing::ValuesIn(kSites),
                         [](const testing::TestParamInfo<Site>& row) { return std::string(row.param.id); });

} // namespace
