// Remote assistance as a user starts it: help1 is the user in the main window
// with the program's library and its chat frames (the desktop page installed
// as the program installs it), help2 a second library instance of its own
// (its own bus) with a desktop frame made for its sessions, both on the
// harness's ejabberd and the sharer capturing the harness's Xvfb. The chat
// window's Assistance button shares the user's screen; the peer accepts into
// the viewer and asks for control, the user's question names the peer and OK
// grants it; the assistance hot key withdraws it. Then the other way round:
// help2 offers its screen, the user accepts into the viewer, and the viewer
// ends with the user's login when another account logs in after it.
#include "../chat/ChatFormFixture.h"

#include "REZAVoz/session/XmppHost.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/assistance/AssistanceForm.h"
#include "kelvo/assistance/AssistanceOffers.h"
#include "kelvo/assistance/VNCServerFrame.h"
#include "kelvo/assistancepage/AssistancePage.h"
#include "kelvo/chatpages/ChatPageControl.h"
#include "kelvo/chatpages/ChatTabSheets.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/language/Language.h"
#include "support/PluginCopy.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <set>

// Last: the X11 headers' macros (None, Bool, Status) clash with names above.
#include <X11/Xlib.h>

using namespace vx;
using namespace vx::host;
using namespace std::chrono_literals;

namespace {

constexpr const char16_t* kInitiate = EVENT_XMPP_JINGLE_SESSION_INITIATE;
constexpr const char16_t* kReceived = EVENT_XMPP_RECEIVEXML;
constexpr const char16_t* kControlRequest = EVENT_XMPP_ASSISTANCE_SERVER_CONTROL_REQUEST;

template <class T>
TVxSISessionState SIStateOf(T* object)
{
    TVxSISessionState state = XMPPsisError;
    if (object)
        object->Get_State(&state);
    return state;
}

// The open assistance viewer, or none.
TfrmAssistance* OpenViewer()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* viewer = dynamic_cast<TfrmAssistance*>(w); viewer && viewer->isVisible() && viewer->Client())
            return viewer;
    return nullptr;
}

bool Controlled(IVxJingleVNCSession* session)
{
    WordBool value = VARIANT_FALSE;
    return session && Succeeded(session->Get_Controled(&value)) && value != VARIANT_FALSE;
}

// Fills the top left of the shared screen with one colour.
bool PaintScreen(unsigned long rgb)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Window root = DefaultRootWindow(display);
    GC gc = XCreateGC(display, root, 0, nullptr);
    XSetForeground(display, gc, rgb);
    XFillRectangle(display, root, gc, 0, 0, 320, 240);
    XFreeGC(display, gc);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

TVxJingleSessionState StateOf(IVxJingleVNCSession* session)
{
    const ComPtr<IVxJingleSession> jingle = ComPtr<IVxJingleVNCSession>(session).As<IVxJingleSession>();
    TVxJingleSessionState state = XMPPJssInitiate;
    if (jingle)
        jingle->Get_State(&state);
    return state;
}

class AssistanceChatServerTest : public vxtest::ChatFormFixture {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X11 display to share";
        ChatFormFixture::SetUp();
        assistance::InstallAssistancePage();
    }
    void TearDown() override
    {
        if (!std::getenv("DISPLAY"))
            return;
        peerFrame.reset();
        form.reset();
        if (peer) {
            Wait([] { return false; }, 200ms);
            peer.reset();
        }
        SetSessionPageFrames({});
        ChatFormFixture::TearDown();
    }
    // help1 in the main window with help2 in its roster, help2 a library of its
    // own that lets help1 see its presence.
    void LogInBoth()
    {
        LogInAs("help1");
        peer = std::make_unique<vxtest::XmppHost>(vxtest::FreshPluginCopy("help"));
        peer->Hook(kInitiate);
        ASSERT_TRUE(peer->Login(vxtest::XmppHost::Profile("help2", Server().StartTlsPort())));
        ComPtr<IVxXMPPRoster> roster;
        OleCheck(GetXMPPSession()->Get_Roster(roster.ReleaseAndGetAddressOf()));
        OleCheck(roster->Add(JIDWithoutRes(peerJid), u"Help two", u"", VARIANT_FALSE));
        ASSERT_TRUE(PumpUntil([&] {
            ComPtr<IVxXMPPRosterItem> item;
            return Succeeded(roster->Get_Items(Variant(JIDWithoutRes(peerJid)), item.ReleaseAndGetAddressOf())) &&
                   item;
        }));
        OleCheck(peer->Session()->Send(u"<presence to='" + GetOwnFullJID() + u"'/>"));
    }
    // In short slices: the sessions' threads change state without waking the loop.
    bool Wait(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!PumpUntil(done, 20ms))
            if (std::chrono::steady_clock::now() >= end)
                return false;
        return true;
    }
    static TfrmVNCServer* DesktopFrame(TfrmChat& frame)
    {
        TVxVNCTabSheet* page = frame.Pages->VNCPage();
        return page ? dynamic_cast<TfrmVNCServer*>(page->AssistanceFrame()) : nullptr;
    }

    // The peer shares its screen with the user: the session is offered to
    // the user's chat window, whose desktop page waits for Accept.
    ComPtr<IVxJingleVNCSession> PeerShares()
    {
        ComPtr<IVxJingleManager> manager;
        OleCheck(peer->Session()->Get_JingleManager(manager.ReleaseAndGetAddressOf()));
        ComPtr<IVxJingleSession> session;
        OleCheck(manager->New(GetOwnFullJID(), XMPPJstVNC, session.ReleaseAndGetAddressOf()));
        peerFrame = std::make_unique<TfrmVNCServer>();
        peerFrame->IsOwnJID = [this](const WideString& jid) { return SameJID(jid, peerJid, true); };
        peerFrame->ScreenSize = [] { return QSize(640, 480); };
        const ComPtr<IVxJingleVNCSession> sharing = session.As<IVxJingleVNCSession>();
        peerFrame->SetSession(sharing.Get());
        return sharing;
    }
    // Waits, keeping the notices the window shows as they come and go.
    bool WaitNoting(TfrmChat& frame, const std::function<bool()>& done, std::chrono::milliseconds limit = 30s)
    {
        return Wait([&] {
            if (frame.NoticeShown())
                notices.insert(WideToUtf8(frame.NoticeText()));
            return done();
        }, limit);
    }
    std::set<std::string> notices;

    const WideString peerJid = Jid("help2") + u"/kelvo";
    std::unique_ptr<vxtest::XmppHost> peer;
    std::unique_ptr<TfrmVNCServer> peerFrame;
};

TEST_F(AssistanceChatServerTest, TheAssistanceButtonSharesControlIsGrantedAndTheHotKeyWithdrawsIt)
{
    LogInBoth();
    TfrmChat* frame = Open(peerJid);
    ASSERT_NE(frame, nullptr);
    frame->window()->show();
    // The peer's library offers assistance: the shown button comes on.
    ASSERT_TRUE(frame->btnAssistance->isVisible());
    ASSERT_TRUE(Wait([&] { return frame->btnAssistance->isEnabled(); }, 20s));

    frame->btnAssistance->click();
    QPointer<TfrmVNCServer> sharer = DesktopFrame(*frame);
    ASSERT_FALSE(sharer.isNull());
    const ComPtr<IVxJingleVNCSession> sharing = sharer->Session();
    ASSERT_TRUE(sharing);
    EXPECT_EQ(frame->Pages->currentWidget(), frame->Pages->VNCPage());
    EXPECT_TRUE(frame->Pages->VNCPage());

    // The peer accepts into its viewer; the user's button comes on once the
    // session is established.
    ASSERT_TRUE(peer->WaitFor(kInitiate, 1, 30s));
    const auto viewing = peer->Fired(kInitiate).back().lParam.ToInterface<IVxJingleVNCSession>();
    ASSERT_TRUE(viewing);
    peerFrame = std::make_unique<TfrmVNCServer>();
    peerFrame->IsOwnJID = [this](const WideString& jid) { return SameJID(jid, peerJid, true); };
    peerFrame->AskControl = [](const WideString&) { return ADD_FAILURE() << "the viewing side asked", false; };
    peerFrame->SetSession(viewing.Get());
    ASSERT_EQ(peerFrame->btnConnect->text(), "&Accept");
    peerFrame->btnConnect->click();
    TfrmAssistance* viewer = peerFrame->Viewer();
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(Wait([&] {
        return StateOf(sharing.Get()) == XMPPJssEstablished && StateOf(viewing.Get()) == XMPPJssEstablished &&
               !sharer.isNull() && sharer->btnConnect->isEnabled();
    }));
    // The sharer's button grants control: it never asks for it.
    EXPECT_EQ(sharer->btnConnect->text(), "&Start Control");
    Screenshot(*frame->window(), "assistance-sharing");
    // Each side's page says who shows the screen to whom.
    const QString shownTo = QStringLiteral("Your screen is shown to %1.").arg(QString::fromStdU16String(peerJid));
    EXPECT_EQ(sharer->lblRoles->text(), shownTo);
    EXPECT_EQ(peerFrame->lblRoles->text().toStdU16String(), GetOwnFullJID() + u" shows you the screen.");

    // The viewer asks; the user's question names the peer's full address; OK grants.
    // The viewer draws the shared screen before it asks (in the engine's 8-bit colours).
    ASSERT_TRUE(PaintScreen(0xF0F0F0));
    ASSERT_TRUE(Wait([&] {
        const QImage shown = viewer->pnlDraw->Picture();
        return !shown.isNull() && shown.width() > 100 && shown.height() > 100 &&
               shown.pixelColor(50, 50).red() > 160 && shown.pixelColor(50, 50).green() > 160;
    })) << "the viewer's picture does not follow the screen";
    ASSERT_TRUE(viewer->btnControl->isEnabled());
    viewer->btnControl->click();
    ASSERT_TRUE(Wait([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes, std::vector<QString>{QString::fromStdU16String(peerJid + u" request control your computer")});
    ASSERT_TRUE(Wait([&] { return Controlled(sharing.Get()) && Controlled(viewing.Get()); }));
    ASSERT_FALSE(sharer.isNull());
    EXPECT_TRUE(Wait([&] { return sharer->btnConnect->text() == "&Cancel Control"; }, 5s));
    EXPECT_EQ(sharer->lblRoles->text(),
              shownTo + QStringLiteral("\n%1 controls your computer.").arg(QString::fromStdU16String(peerJid)));

    // The assistance hot key (its default, Ctrl+Alt+T) withdraws control.
    std::int32_t hotKey = 0;
    ASSERT_EQ(RegisterEvent(u"/event/main/hotkey", &hotKey), S_OK);
    FireSyncNoResultEvent(hotKey, Variant(std::int32_t{0xC054}), Variant());
    (void)RemoveEvent(hotKey);
    ASSERT_TRUE(Wait([&] { return !Controlled(sharing.Get()) && !Controlled(viewing.Get()); }));
    ASSERT_FALSE(sharer.isNull());
    EXPECT_TRUE(Wait([&] { return sharer->btnConnect->text() == "&Start Control"; }, 5s));
    EXPECT_EQ(sharer->lblRoles->text(), shownTo);
    EXPECT_EQ(boxes.size(), 1u);

    // Disconnect in the chat window ends the session on both sides; the page goes.
    sharer->btnDisconnect->click();
    EXPECT_TRUE(Wait([&] {
        return StateOf(sharing.Get()) == XMPPJssTerminate && StateOf(viewing.Get()) == XMPPJssTerminate;
    }));
    EXPECT_TRUE(Wait([&] { return sharer.isNull() && !frame->Pages->VNCPage(); }, 5s));
}

// help2 offers its screen to the user, who accepts into the viewer and is
// given control over the stream between the two; the user logs out and logs
// in as help3 in the same main window. The viewer went with help1's login,
// its stream is closed (the sharer sees its end), and nothing reaches help2
// from the program afterwards: the peer records all it receives up to a
// message of the new login's, which comes last.
TEST_F(AssistanceChatServerTest, AnAcceptedViewerEndsWithItsLoginAndTheNextLoginSendsNothingForIt)
{
    LogInBoth();
    TVxAssistanceOffers offers; // the program keeps one for its run
    peer->Hook(kReceived);
    peer->Hook(kControlRequest);
    ComPtr<IVxXMPPVNCService> service;
    OleCheck(peer->Session()->Get_VNCService(service.ReleaseAndGetAddressOf()));
    ASSERT_TRUE(service);
    ComPtr<IVxXMPPVNCServer> sharing;
    ASSERT_EQ(service->Start(GetOwnFullJID(), 0, 0, 320, 240, sharing.ReleaseAndGetAddressOf()), S_OK);

    // The user's question names the peer; OK opens the viewer on the offer.
    QPointer<TfrmAssistance> viewer;
    ASSERT_TRUE(Wait([&] { return !(viewer = OpenViewer()).isNull(); }));
    EXPECT_EQ(boxes, std::vector<QString>{QString::fromStdU16String(peerJid + u" want to be controled by you?")});
    const ComPtr<IVxXMPPVNCClient> viewing = viewer->Client();
    ASSERT_TRUE(Wait([&] {
        return SIStateOf(sharing.Get()) == XMPPsisEstablished && SIStateOf(viewing.Get()) == XMPPsisEstablished;
    }));
    ASSERT_TRUE(Wait([&] { return viewer && viewer->btnControl->isEnabled(); }));
    viewer->btnControl->click();
    ASSERT_TRUE(peer->WaitFor(kControlRequest, 1, 30s));
    OleCheck(sharing->StartControl());
    ASSERT_TRUE(Wait([&] {
        WordBool controlled = VARIANT_FALSE;
        return Succeeded(viewing->Get_Controled(&controlled)) && controlled != VARIANT_FALSE;
    }));

    form->AcLogout();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
    EXPECT_TRUE(Wait([&] { return viewer.isNull(); })) << "the viewer outlived its login";
    EXPECT_EQ(SIStateOf(viewing.Get()), XMPPsisTerminate);
    EXPECT_TRUE(Wait([&] { return SIStateOf(sharing.Get()) == XMPPsisTerminate; })) << "the stream runs on";
    WordBool controlled = VARIANT_TRUE;
    OleCheck(sharing->Get_Controled(&controlled));
    EXPECT_EQ(controlled, VARIANT_FALSE);
    const std::size_t before = peer->Fired(kReceived).size();

    form->Login(Jid("help3"), u"kelvo", Utf8ToWide(Server().User("help3").password));
    ASSERT_TRUE(PumpUntil([&] { return form->LoggedIn(); }));
    EXPECT_EQ(OpenViewer(), nullptr);
    OleCheck(GetXMPPSession()->Send(u"<message to='" + peerJid + u"'><body>the last of help3</body></message>"));
    ASSERT_TRUE(Wait([&] {
        const auto received = peer->Fired(kReceived);
        return std::any_of(received.begin() + static_cast<std::ptrdiff_t>(before), received.end(),
                           [](const vxtest::TFired& f) { return f.wParam.ToString().find(u"the last of help3") != WideString::npos; });
    }));
    const auto received = peer->Fired(kReceived);
    for (std::size_t i = before; i < received.size(); ++i) {
        const WideString xml = received[i].wParam.ToString();
        const bool helpOnesGoodbye = xml.rfind(u"<presence", 0) == 0 && xml.find(u"unavailable") != WideString::npos &&
                                     xml.find(Jid("help1")) != WideString::npos;
        EXPECT_TRUE(helpOnesGoodbye || xml.find(u"the last of help3") != WideString::npos)
            << "after the logout the peer received " << WideToUtf8(xml);
    }
}

// The viewing side's chat window tells of the end as the sharing side's
// does, however the session ends: the sharer stops, the viewer's window or
// the chat window's Disconnect stops it, the sharer's program goes away
// (its presence ends). The window the user already talks in gets the offer.
TEST_F(AssistanceChatServerTest, TheViewersChatWindowSaysTheSessionIsOverHoweverItEnds)
{
    LogInBoth();
    const WideString over = TranslateText(u"disconnected, talk is over");
    struct Ending {
        const char* name;
        std::function<void(TfrmChat&, TfrmVNCServer&, TfrmAssistance*)> end;
    };
    const Ending endings[] = {
        {"the sharer stops", [this](TfrmChat&, TfrmVNCServer&, TfrmAssistance*) { peerFrame->btnDisconnect->click(); }},
        {"the viewer's Disconnect",
         [](TfrmChat&, TfrmVNCServer&, TfrmAssistance* viewer) { viewer->btnDisconnect->click(); }},
        {"the chat window's Disconnect",
         [](TfrmChat&, TfrmVNCServer& page, TfrmAssistance*) { page.btnDisconnect->click(); }},
        {"the sharer's program goes away", [this](TfrmChat&, TfrmVNCServer&, TfrmAssistance*) { peer->Logout(); }},
    };
    // The user talks with the peer first, the window opened as the roster
    // opens it, on the contact's address.
    TfrmChat* talking = Open(JIDWithoutRes(peerJid));
    ASSERT_NE(talking, nullptr);
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        const ComPtr<IVxJingleVNCSession> sharing = PeerShares();
        ASSERT_TRUE(sharing);
        TfrmChat* frame = nullptr;
        QPointer<TfrmVNCServer> page;
        ASSERT_TRUE(Wait([&] {
            frame = dynamic_cast<TfrmChat*>(Router().FindFrame(peerJid));
            page = frame ? DesktopFrame(*frame) : nullptr;
            return !page.isNull() && page->btnConnect->text() == "&Accept";
        }));
        EXPECT_EQ(frame, talking);
        frame->window()->show();
        page->btnConnect->click();
        QPointer<TfrmAssistance> viewer = page->Viewer();
        ASSERT_FALSE(viewer.isNull());
        const ComPtr<IVxJingleVNCSession> viewing = page->Session();
        notices.clear();
        ASSERT_TRUE(WaitNoting(*frame, [&] {
            return StateOf(sharing.Get()) == XMPPJssEstablished && StateOf(viewing.Get()) == XMPPJssEstablished;
        }));
        EXPECT_TRUE(WaitNoting(*frame, [&] { return notices.count("connected, enjoy it") > 0; }, 5s));

        ending.end(*frame, *page, viewer.data());
        EXPECT_TRUE(WaitNoting(*frame, [&] {
            return StateOf(sharing.Get()) == XMPPJssTerminate && StateOf(viewing.Get()) == XMPPJssTerminate;
        }));
        EXPECT_TRUE(WaitNoting(*frame, [&] { return notices.count(WideToUtf8(over)) > 0; }, 5s));
        EXPECT_TRUE(WaitNoting(*frame, [&] { return page.isNull() && viewer.isNull(); }, 5s));
        peerFrame.reset();
        if (peer->State() != XMPPssConnected) {
            ASSERT_TRUE(peer->Login(vxtest::XmppHost::Profile("help2", Server().StartTlsPort())));
            OleCheck(peer->Session()->Send(u"<presence to='" + GetOwnFullJID() + u"'/>"));
        }
    }
    EXPECT_TRUE(boxes.empty());
}

// An offer still asked about when the user logs out: the question goes with
// the login (its answer is No), no viewer opens, and the next login opens
// none either. The user acts while the question's box is open: logs out,
// logs in as help3, then (were it still open) answers OK.
TEST_F(AssistanceChatServerTest, AnOfferAskedAboutAtLogoutGoesWithItsLogin)
{
    LogInBoth();
    TVxAssistanceOffers offers;
    boxWatch.stop();
    QString asked;
    bool loggedOut = false, switched = false, answeredLate = false;
    QTimer user;
    user.setInterval(10);
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && asked.isEmpty()) {
            asked = box->text();
            form->AcLogout();
        } else if (!asked.isEmpty() && !loggedOut && !form->LoggedIn()) {
            loggedOut = true;
            form->Login(Jid("help3"), u"kelvo", Utf8ToWide(Server().User("help3").password));
        } else if (loggedOut && !switched && form->LoggedIn()) {
            switched = true;
            if (box && box->button(QMessageBox::Ok)) {
                answeredLate = true;
                box->button(QMessageBox::Ok)->click();
            }
        }
    });
    user.start();
    ComPtr<IVxXMPPVNCService> service;
    OleCheck(peer->Session()->Get_VNCService(service.ReleaseAndGetAddressOf()));
    ASSERT_TRUE(service);
    ComPtr<IVxXMPPVNCServer> sharing;
    ASSERT_EQ(service->Start(GetOwnFullJID(), 0, 0, 320, 240, sharing.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(Wait([&] { return switched; }));
    user.stop();
    EXPECT_EQ(asked.toStdU16String(), peerJid + u" want to be controled by you?");
    EXPECT_FALSE(answeredLate) << "the question outlived its login";
    Wait([] { return false; }, 300ms);
    EXPECT_EQ(OpenViewer(), nullptr);
    EXPECT_NE(SIStateOf(sharing.Get()), XMPPsisEstablished);
    EXPECT_EQ(offers.Waiting(), 0u);
}

} // namespace
