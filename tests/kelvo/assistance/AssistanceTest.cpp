// The remote-assistance windows offscreen with fake sessions: the viewer's
// size limits, scrolling near the edges, the messages its panel passes on and
// its buttons following control; the desktop frame's two sides, the control
// question (the peer's full address, Cancel the default, one at a time, a
// session ended meanwhile), and the hot key.
#include "kelvo/assistance/AssistanceForm.h"
#include "kelvo/assistance/AssistanceOffers.h"
#include "kelvo/assistance/VNCServerFrame.h"
#include "kelvo/assistancepage/AssistancePage.h"

#include "FakeDesktopSession.h"
#include "kelvo/GuiTestApp.h"
#include "kelvo/chatpages/ChatPageControl.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/HostEvents.h"
#include "platform/loop/TargetRegistry.h"
#include "platform/sys/PaintTarget.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <cstdlib>
#include <tuple>
#include <vector>

namespace vx::host {
namespace {

using vxtest::FakeAssistanceClient;
using vxtest::FakeDesktopSession;

constexpr WideString::value_type kOwnJid[] = u"me@kelvo.local/Kelvo";

IDispatch* AsDispatch(FakeDesktopSession* session) { return static_cast<IVxJingleSession*>(session); }
IUnknown* AsUnknown(FakeDesktopSession* session) { return static_cast<IVxJingleSession*>(session); }

void Fire(const WideString& path, const Variant& wParam, const Variant& lParam)
{
    std::int32_t event = 0;
    OleCheck(RegisterEvent(path, &event));
    FireSyncNoResultEvent(event, wParam, lParam);
    (void)RemoveEvent(event);
}

void FireControlChange(FakeDesktopSession* session, bool controlled)
{
    session->Controled = controlled;
    Fire(u"/event/xmpp/jingle/assistance/control/change", Variant(AsDispatch(session)),
         Variant(std::int32_t{controlled ? 1 : 0}));
}

void FireState(FakeDesktopSession* session, TVxJingleSessionState state)
{
    session->State = state;
    Fire(u"/event/xmpp/jingle/session/state", Variant(std::int32_t{state}), Variant(session->Id));
}

void DeleteLater() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// What the library's viewer reads from the drawing window, recorded the way
// it chains itself behind the window's procedure.
struct MessageRecorder {
    explicit MessageRecorder(HWND handle) : Handle(handle)
    {
        auto old = TargetRegistry::Instance().Find(handle);
        TargetRegistry::Instance().SetProcedure(handle, [this, old](UINT msg, WPARAM w, LPARAM l) {
            Messages.push_back({msg, w, l});
            return old && *old ? (*old)(msg, w, l) : 0;
        });
    }
    std::vector<std::tuple<UINT, WPARAM, LPARAM>> Of(UINT low, UINT high) const
    {
        std::vector<std::tuple<UINT, WPARAM, LPARAM>> result;
        for (const auto& m : Messages)
            if (std::get<0>(m) >= low && std::get<0>(m) <= high)
                result.push_back(m);
        return result;
    }
    HWND Handle;
    std::vector<std::tuple<UINT, WPARAM, LPARAM>> Messages;
};

struct AssistanceTest : ::testing::Test {
    AssistanceTest()
    {
        vxtest::GuiApp();
        InitFolders();
    }
    ~AssistanceTest() override { DeleteLater(); }

    // A viewer of a Jingle session on a remote screen of that size.
    QPointer<TfrmAssistance> Viewer(int width, int height)
    {
        session->Width = width;
        session->Height = height;
        QPointer<TfrmAssistance> viewer = new TfrmAssistance;
        viewer->AttachSession(session.Get());
        viewer->show();
        return viewer;
    }
    // The sharing side's frame of the session.
    std::unique_ptr<TfrmVNCServer> SharingFrame()
    {
        session->Initiator = kOwnJid;
        auto frame = std::make_unique<TfrmVNCServer>();
        frame->IsOwnJID = [](const WideString& jid) { return jid == kOwnJid; };
        frame->ScreenSize = [] { return QSize(1280, 1024); };
        frame->AskControl = [this](const WideString& question) {
            Questions.push_back(question);
            if (DuringQuestion)
                DuringQuestion();
            return Answer;
        };
        frame->SetSession(session.Get());
        return frame;
    }

    ComPtr<FakeDesktopSession> session = MakeCom<FakeDesktopSession>();
    std::vector<WideString> Questions;
    std::function<void()> DuringQuestion;
    bool Answer = true;
};

// --- viewer ------------------------------------------------------------------------

TEST_F(AssistanceTest, TheViewerIsNoLargerThanTheRemoteScreenWithItsToolBar)
{
    for (const QSize screen : {QSize(1600, 1200), QSize(300, 200)}) {
        SCOPED_TRACE(screen.width());
        session = MakeCom<FakeDesktopSession>();
        QPointer<TfrmAssistance> viewer = Viewer(screen.width(), screen.height());
        EXPECT_EQ(session->Starts, 1); // accepted
        EXPECT_EQ(session->Hwnd, static_cast<std::int64_t>(viewer->pnlDraw->Handle()));
        EXPECT_EQ(viewer->pnlDraw->size(), screen);
        const int frame = 2 * viewer->srbMain->frameWidth();
        EXPECT_EQ(viewer->maximumSize(),
                  QSize(screen.width() + frame, screen.height() + frame + viewer->tblMain->sizeHint().height()));
        viewer->resize(5000, 5000);
        EXPECT_EQ(viewer->size(), viewer->maximumSize());
        QCoreApplication::processEvents();
        // At its largest the whole screen shows: nothing to scroll.
        EXPECT_EQ(viewer->srbMain->horizontalScrollBar()->maximum(), 0);
        EXPECT_EQ(viewer->srbMain->verticalScrollBar()->maximum(), 0);
        viewer->close();
        DeleteLater();
        EXPECT_TRUE(viewer.isNull());
        EXPECT_EQ(session->Terminates, 1);
    }
}

TEST_F(AssistanceTest, TheViewerDrawsWhatTheLibraryPaintsUnderItsHandle)
{
    QPointer<TfrmAssistance> viewer = Viewer(40, 30);
    const std::uint8_t red[3] = {0, 0, 255};
    ASSERT_TRUE(StretchToPaintTarget(session->Hwnd, 0, 0, 40, 30, red, 1, 1));
    EXPECT_EQ(viewer->pnlDraw->Picture().pixelColor(20, 15), QColor(255, 0, 0));
    viewer->timCheckTimer();
    EXPECT_EQ(viewer->pnlDraw->grab().toImage().pixelColor(20, 15), QColor(255, 0, 0));
    const auto handle = static_cast<std::int64_t>(viewer->pnlDraw->Handle());
    viewer->close();
    DeleteLater();
    EXPECT_FALSE(StretchToPaintTarget(handle, 0, 0, 40, 30, red, 1, 1)); // gone with the panel
}

TEST_F(AssistanceTest, MovingNearAnEdgeScrollsBy15TheFirstEdgeFirst)
{
    QPointer<TfrmAssistance> viewer = Viewer(2000, 1500);
    viewer->resize(600, 500);
    QCoreApplication::processEvents();
    QScrollBar* h = viewer->srbMain->horizontalScrollBar();
    QScrollBar* v = viewer->srbMain->verticalScrollBar();
    const QSize visible = viewer->srbMain->viewport()->size();
    struct Case {
        const char* name;
        int dx, dy;           // from the visible part's top left
        int moveX, moveY;     // the scroll that follows
    };
    const int w = visible.width(), ht = visible.height();
    const Case cases[] = {
        {"middle", w / 2, ht / 2, 0, 0},
        {"top", w / 2, 14, 0, -15},
        {"just below the top band", w / 2, 15, 0, 0},
        {"bottom", w / 2, ht - 14, 0, 15},
        {"left", 14, ht / 2, -15, 0},
        {"right", w - 14, ht / 2, 15, 0},
        {"top left corner: up first", 3, 3, 0, -15},
        {"bottom right corner: down first", w - 3, ht - 3, 0, 15},
        {"left bottom: down first", 3, ht - 3, 0, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h->setValue(300);
        v->setValue(300);
        QCoreApplication::processEvents();
        const QPoint at(-viewer->pnlDraw->x() + c.dx, -viewer->pnlDraw->y() + c.dy);
        QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(viewer->pnlDraw->mapToGlobal(at)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewer->pnlDraw, &move);
        EXPECT_EQ(h->value(), 300 + c.moveX);
        EXPECT_EQ(v->value(), 300 + c.moveY);
    }
    // At the top nothing is left to scroll up.
    v->setValue(0);
    viewer->ScrollNearEdge(QPoint(500, 2));
    EXPECT_EQ(v->value(), 0);
    viewer->close();
}

TEST_F(AssistanceTest, ThePanelPassesEveryKeyAndMouseActionToTheDrawingWindow)
{
    QPointer<TfrmAssistance> viewer = Viewer(800, 600);
    MessageRecorder viewerSide(viewer->pnlDraw->Handle());
    TVxAssistanceDrawPanel* panel = viewer->pnlDraw;
    panel->setFocus();
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        UINT down;
        WPARAM vk;
    };
    const Key keys[] = {
        {Qt::Key_A, Qt::NoModifier, 0x0100, 0x41},      {Qt::Key_Tab, Qt::NoModifier, 0x0100, 0x09},
        {Qt::Key_Backtab, Qt::ShiftModifier, 0x0100, 0x09}, {Qt::Key_F4, Qt::AltModifier, 0x0104, 0x73},
        {Qt::Key_Alt, Qt::AltModifier, 0x0104, 0x12},    {Qt::Key_F10, Qt::NoModifier, 0x0104, 0x79},
        {Qt::Key_W, Qt::ControlModifier, 0x0100, 0x57},  {Qt::Key_Escape, Qt::NoModifier, 0x0100, 0x1B},
    };
    for (const Key& k : keys) {
        SCOPED_TRACE(k.vk);
        viewerSide.Messages.clear();
        QKeyEvent override(QEvent::ShortcutOverride, k.key, k.modifiers);
        QCoreApplication::sendEvent(panel, &override);
        EXPECT_TRUE(override.isAccepted()); // no shortcut of the program takes it
        QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers);
        QKeyEvent release(QEvent::KeyRelease, k.key, k.modifiers);
        QCoreApplication::sendEvent(panel, &press);
        QCoreApplication::sendEvent(panel, &release);
        const auto sent = viewerSide.Of(0x0100, 0x0105);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(std::get<0>(sent[0]), k.down);
        EXPECT_EQ(std::get<1>(sent[0]), k.vk);
        EXPECT_EQ(std::get<0>(sent[1]), k.down + 1);
        EXPECT_EQ(std::get<1>(sent[1]), k.vk);
    }
    EXPECT_TRUE(viewer); // Escape did not close the viewer

    viewerSide.Messages.clear();
    QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, QPoint(110, 120));
    QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, QPoint(110, 120));
    const auto mouse = viewerSide.Of(0x0200, 0x020A);
    ASSERT_GE(mouse.size(), 2u);
    EXPECT_EQ(mouse[mouse.size() - 2], std::make_tuple(UINT{0x0201}, WPARAM{1}, LPARAM{(120 << 16) | 110}));
    EXPECT_EQ(mouse.back(), std::make_tuple(UINT{0x0202}, WPARAM{0}, LPARAM{(120 << 16) | 110}));
    viewer->close();
}

TEST_F(AssistanceTest, TheViewersButtonsFollowControlOfItsOwnSession)
{
    QPointer<TfrmAssistance> viewer = Viewer(800, 600);
    EXPECT_TRUE(viewer->btnControl->isEnabled());
    EXPECT_FALSE(viewer->btnReleaseControl->isEnabled());
    viewer->btnControl->click();
    EXPECT_EQ(session->StartControls, 1);

    auto other = MakeCom<FakeDesktopSession>();
    other->Id = u"another";
    FireControlChange(other.Get(), true);
    EXPECT_TRUE(viewer->btnControl->isEnabled());
    // Nor does another session that carries the same id.
    auto twin = MakeCom<FakeDesktopSession>();
    twin->Id = session->Id;
    FireControlChange(twin.Get(), true);
    EXPECT_TRUE(viewer->btnControl->isEnabled());

    FireControlChange(session.Get(), true);
    EXPECT_FALSE(viewer->btnControl->isEnabled());
    EXPECT_TRUE(viewer->btnReleaseControl->isEnabled());
    viewer->btnReleaseControl->click();
    EXPECT_EQ(session->StopControls, 1);
    FireControlChange(session.Get(), false);
    EXPECT_TRUE(viewer->btnControl->isEnabled());
    EXPECT_FALSE(viewer->btnReleaseControl->isEnabled());

    // Another session's end leaves it; its own closes it.
    FireState(other.Get(), XMPPJssTerminate);
    DeleteLater();
    ASSERT_TRUE(viewer);
    FireState(session.Get(), XMPPJssTerminate);
    DeleteLater();
    EXPECT_FALSE(viewer);
    EXPECT_EQ(session->Terminates, 0); // it had ended already
}

// A request for control the library refuses is told in a box; the viewer
// stays as it was, waiting for control.
TEST_F(AssistanceTest, AControlRequestTheLibraryRefusesIsToldAndTheViewerStays)
{
    QPointer<TfrmAssistance> viewer = Viewer(800, 600);
    session->ControlResult = E_FAIL;
    QString told;
    vxtest::WhenBoxShows([&](QMessageBox* box) {
        told = box->text();
        box->accept();
    });
    viewer->btnControl->click();
    EXPECT_EQ(session->StartControls, 1);
    EXPECT_TRUE(told.endsWith("(80004005)")) << told.toStdString();
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_TRUE(viewer->btnControl->isEnabled());
    EXPECT_FALSE(viewer->btnReleaseControl->isEnabled());
    viewer->close();
}

TEST_F(AssistanceTest, AnOfferTakenDrawsIntoThePanelAndClosesWhenItEnds)
{
    auto client = MakeCom<FakeAssistanceClient>();
    QPointer<TfrmAssistance> viewer = new TfrmAssistance;
    viewer->AcceptClient(client.Get());
    EXPECT_EQ(client->Accepts, 1);
    EXPECT_EQ(client->DrawWnd, static_cast<std::int64_t>(viewer->pnlDraw->Handle()));
    EXPECT_EQ(viewer->pnlDraw->size(), QSize(1024, 768));
    viewer->btnControl->click();
    EXPECT_EQ(client->Requests, 1);
    EXPECT_FALSE(viewer->btnControl->isChecked()); // not before the client reports it
    client->Controled = true;
    viewer->timCheckTimer();
    EXPECT_TRUE(viewer->btnControl->isChecked());
    viewer->btnReleaseControl->click();
    EXPECT_EQ(client->Stops, 1);
    client->State = XMPPsisTerminate;
    Fire(u"/event/xmpp/assistance/client/statechange", Variant(static_cast<IDispatch*>(static_cast<IVxXMPPVNCClient*>(client.Get()))), Variant());
    DeleteLater();
    EXPECT_FALSE(viewer);
    EXPECT_EQ(client->Terminates, 1);
}

// A viewer ends with the login that opened it, a taken offer's as a desktop
// session's: the stream to the peer runs apart from the connection to the
// server, and would otherwise go on showing and controlling the first login's
// peer in the next one.
TEST_F(AssistanceTest, AViewerEndsWithItsLogin)
{
    auto client = MakeCom<FakeAssistanceClient>();
    QPointer<TfrmAssistance> offered = new TfrmAssistance;
    offered->AcceptClient(client.Get());
    offered->show();
    QPointer<TfrmAssistance> shared = Viewer(800, 600);
    ASSERT_TRUE(offered->isVisible() && shared->isVisible());
    Fire(u"/event/xmpp/core/disconnect", Variant(std::int32_t{0}), Variant());
    DeleteLater();
    EXPECT_FALSE(offered);
    EXPECT_FALSE(shared);
    EXPECT_EQ(client->Terminates, 1);
}

TEST_F(AssistanceTest, AnOfferIsAskedAboutByNameThenViewedOrDenied)
{
    TVxAssistanceOffers offers;
    offers.LoggedIn = [] { return true; };
    std::vector<WideString> asked;
    bool yes = false;
    offers.Ask = [&](const WideString& question) { return asked.push_back(question), yes; };
    auto fire = [](FakeAssistanceClient* client) {
        Fire(u"/event/xmpp/remoteassistance/client", Variant(u"peer@kelvo.local/pc"),
             Variant(static_cast<IDispatch*>(static_cast<IVxXMPPVNCClient*>(client))));
    };
    auto refused = MakeCom<FakeAssistanceClient>();
    fire(refused.Get());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], u"peer@kelvo.local/pc want to be controled by you?");
    EXPECT_EQ(refused->Denies, 1);
    EXPECT_EQ(refused->Accepts, 0);

    yes = true;
    auto taken = MakeCom<FakeAssistanceClient>();
    fire(taken.Get());
    EXPECT_EQ(taken->Denies, 0);
    ASSERT_EQ(taken->Accepts, 1);
    TfrmAssistance* viewer = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* form = dynamic_cast<TfrmAssistance*>(w); form && form->Client() == taken.Get())
            viewer = form;
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(taken->DrawWnd, static_cast<std::int64_t>(viewer->pnlDraw->Handle()));
    viewer->close();
    DeleteLater();
    EXPECT_EQ(taken->Terminates, 1);
}

// Fifty offers come while the first question is open (its box runs a loop):
// one question at a time, each in its turn, the peers named by full address
// with their direction controls shown as marks.
TEST_F(AssistanceTest, OffersWaitForTheOpenQuestionAndAreAskedInTurn)
{
    TVxAssistanceOffers offers;
    offers.LoggedIn = [] { return true; };
    std::vector<ComPtr<FakeAssistanceClient>> clients;
    const auto fire = [&](const WideString& jid) {
        clients.push_back(MakeCom<FakeAssistanceClient>());
        clients.back()->Jid = jid;
        Fire(u"/event/xmpp/remoteassistance/client", Variant(jid),
             Variant(static_cast<IDispatch*>(static_cast<IVxXMPPVNCClient*>(clients.back().Get()))));
    };
    int open = 0, mostOpen = 0;
    std::vector<WideString> asked;
    offers.Ask = [&](const WideString& question) {
        mostOpen = std::max(mostOpen, ++open);
        asked.push_back(question);
        if (asked.size() == 1)
            for (int i = 1; i < 50; ++i)
                fire(u"peer" + Utf8ToWide(std::to_string(i)) + u"@kelvo.local/pc");
        --open;
        return false;
    };
    fire(u"\u202Eevil@kelvo.local/pc");
    EXPECT_EQ(mostOpen, 1);
    ASSERT_EQ(asked.size(), 50u);
    EXPECT_EQ(asked[0], u"[U+202E]evil@kelvo.local/pc want to be controled by you?");
    EXPECT_EQ(asked[49], u"peer49@kelvo.local/pc want to be controled by you?");
    EXPECT_EQ(offers.Waiting(), 0u);
    for (const auto& client : clients)
        EXPECT_EQ(client->Denies, 1);
}

// --- desktop frame -----------------------------------------------------------------

TEST_F(AssistanceTest, TheSharingSideStartsWithTheScreensSizeAndFollowsControl)
{
    auto frame = SharingFrame();
    EXPECT_EQ(session->Starts, 1);
    EXPECT_EQ(session->Width, 1280);
    EXPECT_EQ(session->Height, 1024);
    EXPECT_FALSE(frame->btnConnect->isEnabled());
    // Its button grants control once the peer is in; it never asks for it.
    EXPECT_EQ(frame->btnConnect->text(), "&Start Control");

    auto other = MakeCom<FakeDesktopSession>();
    other->Id = u"another";
    FireState(other.Get(), XMPPJssEstablished);
    EXPECT_FALSE(frame->btnConnect->isEnabled());
    FireState(session.Get(), XMPPJssEstablished);
    EXPECT_TRUE(frame->btnConnect->isEnabled());

    frame->btnConnect->click();
    EXPECT_EQ(session->StartControls, 1);
    FireControlChange(session.Get(), true);
    EXPECT_EQ(frame->btnConnect->text(), "&Cancel Control");
    frame->btnConnect->click();
    EXPECT_EQ(session->StopControls, 1);
    FireControlChange(session.Get(), false);
    EXPECT_EQ(frame->btnConnect->text(), "&Start Control");
    FireControlChange(other.Get(), true);
    EXPECT_EQ(frame->btnConnect->text(), "&Start Control");
    auto twin = MakeCom<FakeDesktopSession>();
    twin->Id = session->Id;
    FireControlChange(twin.Get(), true);
    EXPECT_EQ(frame->btnConnect->text(), "&Start Control");

    frame.reset();
    EXPECT_EQ(session->Terminates, 1); // the page's end ends the session
}

// Start Control before the peer asked (the library reports no control) is an
// offer: the page says so, the peer's request then takes it without a
// question, Cancel withdraws it, and it goes with the session.
TEST_F(AssistanceTest, ControlGivenBeforeThePeerAskedIsAnOfferUntilItAsks)
{
    auto frame = SharingFrame();
    FireState(session.Get(), XMPPJssEstablished);
    const std::string shown = "Your screen is shown to peer@kelvo.local/pc.";
    const std::string offered = shown + "\nControl offered to peer@kelvo.local/pc: it begins when they request it.";
    const auto request = [&] {
        Fire(u"/event/xmpp/jingle/assistance/control/request", Variant(AsDispatch(session.Get())), Variant());
    };

    frame->btnConnect->click();
    EXPECT_EQ(session->StartControls, 1);
    EXPECT_TRUE(frame->Offered());
    EXPECT_EQ(frame->btnConnect->text(), "&Cancel Control");
    EXPECT_EQ(frame->lblRoles->text().toStdString(), offered);
    // The peer's request (where the library still asks) takes it: no question.
    request();
    EXPECT_TRUE(Questions.empty());
    EXPECT_EQ(session->StartControls, 2);
    FireControlChange(session.Get(), true);
    EXPECT_FALSE(frame->Offered());
    EXPECT_EQ(frame->lblRoles->text().toStdString(),
              shown + "\npeer@kelvo.local/pc controls your computer.");
    FireControlChange(session.Get(), false);
    EXPECT_EQ(frame->btnConnect->text(), "&Start Control");

    // Cancel withdraws an offer: a request afterwards is put to the user.
    frame->btnConnect->click();
    EXPECT_TRUE(frame->Offered());
    frame->btnConnect->click();
    EXPECT_EQ(session->StopControls, 1);
    EXPECT_FALSE(frame->Offered());
    EXPECT_EQ(frame->btnConnect->text(), "&Start Control");
    EXPECT_EQ(frame->lblRoles->text().toStdString(), shown);
    Answer = false;
    request();
    EXPECT_EQ(Questions.size(), 1u);
    EXPECT_EQ(session->StartControls, 3);

    // A request that finds control already given asks nothing.
    session->Controled = true;
    request();
    EXPECT_EQ(Questions.size(), 1u);
    session->Controled = false;

    // The session's end takes an offer with it.
    frame->btnConnect->click();
    ASSERT_TRUE(frame->Offered());
    FireState(session.Get(), XMPPJssTerminate);
    EXPECT_FALSE(frame->Offered());
    EXPECT_EQ(frame->btnConnect->text(), "&Start Control");
}

// Each side's tab says who shows the screen to whom and, while control is
// given, who has it; the peer by its full address, as plain text.
TEST_F(AssistanceTest, TheFrameSaysWhoShowsTheScreenToWhomAndWhoHasControl)
{
    struct Case {
        bool sharing;
        const char* before; // until the peer accepted
        const char* shown;
        const char* controlled;
    };
    const Case cases[] = {
        {true, "Waiting for peer@kelvo.local/pc to accept.", "Your screen is shown to peer@kelvo.local/pc.",
         "Your screen is shown to peer@kelvo.local/pc.\npeer@kelvo.local/pc controls your computer."},
        {false, "peer@kelvo.local/pc shows you the screen.", "peer@kelvo.local/pc shows you the screen.",
         "peer@kelvo.local/pc shows you the screen.\nYou control that computer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sharing ? "sharing" : "viewing");
        session = MakeCom<FakeDesktopSession>();
        std::unique_ptr<TfrmVNCServer> frame;
        if (c.sharing) {
            frame = SharingFrame();
        } else {
            frame = std::make_unique<TfrmVNCServer>();
            frame->IsOwnJID = [](const WideString& jid) { return jid == kOwnJid; };
            frame->SetSession(session.Get());
        }
        EXPECT_EQ(frame->lblRoles->text().toStdString(), c.before);
        FireState(session.Get(), XMPPJssEstablished);
        EXPECT_EQ(frame->lblRoles->text().toStdString(), c.shown);
        EXPECT_EQ(frame->lblRoles->textFormat(), Qt::PlainText);
        FireControlChange(session.Get(), true);
        EXPECT_EQ(frame->lblRoles->text().toStdString(), c.controlled);
        FireControlChange(session.Get(), false);
        EXPECT_EQ(frame->lblRoles->text().toStdString(), c.shown);
    }
    // An address with markup in it shows as written.
    EXPECT_EQ(TfrmVNCServer::RolesText(true, false, u"<b>x</b>@h/r"), u"Your screen is shown to <b>x</b>@h/r.");
}

TEST_F(AssistanceTest, WhereTheScreenCannotBeSharedTheFrameSaysWhy)
{
    session->StartResult = E_NOTIMPL;
    auto frame = SharingFrame();
    EXPECT_EQ(session->Starts, 1);
    EXPECT_FALSE(frame->btnConnect->isEnabled());
    EXPECT_TRUE(frame->lblStatus->text().contains("(80004001)")) << frame->lblStatus->text().toStdString();
}

TEST_F(AssistanceTest, TheControlQuestionNamesThePeersFullAddressAndOnlyOKGrants)
{
    auto frame = SharingFrame();
    FireState(session.Get(), XMPPJssEstablished);
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        Answer = ok;
        Fire(u"/event/xmpp/jingle/assistance/control/request", Variant(AsDispatch(session.Get())), Variant());
        ASSERT_FALSE(Questions.empty());
        EXPECT_EQ(Questions.back(), u"peer@kelvo.local/pc request control your computer");
        EXPECT_EQ(session->StartControls, ok ? 1 : 0);
        // A refusal ends the request in the library as well.
        EXPECT_EQ(session->StopControls, 1);
        EXPECT_FALSE(frame->Asking());
    }
    // Another session's request asks nothing.
    auto other = MakeCom<FakeDesktopSession>();
    other->Id = u"another";
    Fire(u"/event/xmpp/jingle/assistance/control/request", Variant(AsDispatch(other.Get())), Variant());
    EXPECT_EQ(Questions.size(), 2u);
}

TEST_F(AssistanceTest, ASecondRequestWhileTheQuestionIsOpenIsIgnored)
{
    auto frame = SharingFrame();
    FireState(session.Get(), XMPPJssEstablished);
    DuringQuestion = [&] {
        EXPECT_TRUE(frame->Asking());
        Fire(u"/event/xmpp/jingle/assistance/control/request", Variant(AsDispatch(session.Get())), Variant());
    };
    Fire(u"/event/xmpp/jingle/assistance/control/request", Variant(AsDispatch(session.Get())), Variant());
    EXPECT_EQ(Questions.size(), 1u);
    EXPECT_EQ(session->StartControls, 1);
}

TEST_F(AssistanceTest, ASessionEndedWhileAskingClosesTheTabAfterTheAnswer)
{
    assistance::InstallAssistancePage();
    QWidget host;
    auto* pages = new TVxChatPageControl(&host);
    session->Initiator = kOwnJid;
    pages->ShowJingleSession(AsUnknown(session.Get()));
    ASSERT_NE(pages->VNCPage(), nullptr);
    auto* frame = dynamic_cast<TfrmVNCServer*>(pages->VNCPage()->AssistanceFrame());
    ASSERT_NE(frame, nullptr);
    frame->IsOwnJID = [](const WideString& jid) { return jid == kOwnJid; };
    frame->SetSession(session.Get()); // the sharing side, with no login here
    frame->AskControl = [&](const WideString& question) {
        Questions.push_back(question);
        // The peer ends the session meanwhile: the page stays while the box is open.
        session->State = XMPPJssTerminate;
        Fire(u"/event/xmpp/jingle/session/terminate", Variant(std::int32_t{0}), Variant(session->Id));
        DeleteLater();
        EXPECT_NE(pages->VNCPage(), nullptr);
        return true;
    };
    session->State = XMPPJssEstablished;
    Fire(u"/event/xmpp/jingle/assistance/control/request", Variant(AsDispatch(session.Get())), Variant());
    EXPECT_EQ(Questions.size(), 1u);
    EXPECT_EQ(session->StartControls, 0); // OK came too late
    DeleteLater();
    EXPECT_EQ(pages->VNCPage(), nullptr);
}

TEST_F(AssistanceTest, TheDefaultQuestionBoxHasCancelAsItsDefault)
{
    bool checked = false;
    vxtest::WhenBoxShows([&](QMessageBox* box) {
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
        // The peer's address is its own words: shown as written, never as markup.
        EXPECT_TRUE(box->text().contains("<b>peer</b>@kelvo.local/pc"));
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        checked = true;
        QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_FALSE(TfrmVNCServer::AskControlBox(TfrmVNCServer::ControlQuestion(u"<b>peer</b>@kelvo.local/pc")));
    EXPECT_TRUE(checked);
}

// The viewer disconnects while the sharer's control question is up: the
// question goes as refused (no click), and with it the page that told whom
// the screen is shown to.
TEST_F(AssistanceTest, TheViewerLeavingTakesBackTheControlQuestion)
{
    session->Initiator = kOwnJid;
    auto frame = std::make_unique<TfrmVNCServer>();
    frame->IsOwnJID = [](const WideString& jid) { return jid == kOwnJid; };
    frame->ScreenSize = [] { return QSize(1280, 1024); };
    frame->SetSession(session.Get());
    int closed = 0;
    frame->CloseTab = [&] { ++closed; };
    FireState(session.Get(), XMPPJssEstablished);
    bool asked = false;
    vxtest::WhenBoxShows([&](QMessageBox* box) {
        asked = box->text().contains(QStringLiteral("request control your computer"));
        FireState(session.Get(), XMPPJssTerminate);
    });
    // Never left waiting: a box still up after a while is answered Cancel.
    QTimer stuck;
    bool stayed = false;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            stayed = true;
            box->reject();
        }
    });
    stuck.start(5000);
    Fire(u"/event/xmpp/jingle/assistance/control/request", Variant(AsDispatch(session.Get())), Variant());
    EXPECT_TRUE(asked);
    EXPECT_FALSE(stayed) << "the question stayed after the viewer left";
    EXPECT_EQ(session->StartControls, 0);
    EXPECT_EQ(closed, 1);
}

// The question's own loop frees the frame (its chat window closed at a lost
// connection): once answered, nothing of the frame is touched any more.
TEST_F(AssistanceTest, AFrameFreedWhileAskingDoesNothingAfterTheAnswer)
{
    auto frame = SharingFrame();
    FireState(session.Get(), XMPPJssEstablished);
    int closed = 0, asked = 0;
    frame->CloseTab = [&] { ++closed; };
    // The question frees the frame and with it this very function: it
    // touches nothing of its own afterwards.
    frame->AskControl = [holder = &frame, count = &asked](const WideString&) {
        ++*count;
        holder->reset();
        return true;
    };
    Fire(u"/event/xmpp/jingle/assistance/control/request", Variant(AsDispatch(session.Get())), Variant());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(session->StartControls, 0);
    EXPECT_EQ(closed, 0);
}

// The same for the default box, freed with the window it stands over.
TEST_F(AssistanceTest, TheQuestionBoxFreedWithItsWindowIsNoGrant)
{
    auto* window = new QWidget;
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    bool over = false;
    vxtest::WhenBoxShows([&](QMessageBox* box) {
        over = box->parentWidget() == window;
        delete window;
    });
    EXPECT_FALSE(TfrmVNCServer::AskControlBox(TfrmVNCServer::ControlQuestion(u"peer@kelvo.local/pc")));
    EXPECT_TRUE(over);
}

TEST_F(AssistanceTest, TheHotKeyWithdrawsControlOnlyWhileControlled)
{
    auto frame = SharingFrame();
    bool armed = true;
    frame->HotKeyArmed = [&] { return armed; };
    FireState(session.Get(), XMPPJssEstablished);
    auto hotKey = [](std::int32_t key) { Fire(u"/event/main/hotkey", Variant(key), Variant()); };

    hotKey(0xC054); // not controlled: nothing, and above all no grant
    EXPECT_EQ(session->StartControls, 0);
    EXPECT_EQ(session->StopControls, 0);

    session->Controled = true;
    hotKey(0xC055); // another key
    armed = false;
    hotKey(0xC054); // the key no longer armed
    EXPECT_EQ(session->StopControls, 0);
    armed = true;
    hotKey(0xC054);
    EXPECT_EQ(session->StopControls, 1);
    EXPECT_EQ(session->StartControls, 0);
}

TEST_F(AssistanceTest, TheViewingSideAcceptsByOpeningTheViewer)
{
    auto frame = std::make_unique<TfrmVNCServer>();
    frame->IsOwnJID = [](const WideString& jid) { return jid == kOwnJid; };
    session->Width = 640;
    session->Height = 480;
    frame->SetSession(session.Get());
    EXPECT_EQ(session->Starts, 0);
    EXPECT_EQ(frame->btnConnect->text(), "&Accept");
    frame->AskControl = [](const WideString&) { return ADD_FAILURE() << "the viewing side asked", false; };
    session->State = XMPPJssEstablished;
    Fire(u"/event/xmpp/jingle/assistance/control/request", Variant(AsDispatch(session.Get())), Variant());
    EXPECT_EQ(session->StartControls, 0); // only the sharing side has control to grant
    session->State = XMPPJssInitiate;
    frame->show();
    frame->btnConnect->click();
    QPointer<TfrmAssistance> viewer = frame->Viewer();
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(session->Starts, 1);
    EXPECT_EQ(session->Hwnd, static_cast<std::int64_t>(viewer->pnlDraw->Handle()));
    EXPECT_FALSE(frame->btnConnect->isVisible());
    if (const char* shots = std::getenv("KELVO_SCREENSHOTS")) {
        const std::uint8_t teal[3] = {128, 128, 0};
        StretchToPaintTarget(session->Hwnd, 0, 0, 640, 480, teal, 1, 1);
        viewer->timCheckTimer();
        viewer->resize(500, 400);
        viewer->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/assistance-viewer.png"));
        frame->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/assistance-frame.png"));
    }
    frame->btnConnect->click(); // hidden, and a second viewer never comes
    EXPECT_EQ(frame->Viewer(), viewer.data());
    frame->btnDisconnect->click();
    EXPECT_EQ(session->Terminates, 1);
    FireState(session.Get(), XMPPJssTerminate);
    DeleteLater();
    EXPECT_FALSE(viewer);
}

} // namespace
} // namespace vx::host
