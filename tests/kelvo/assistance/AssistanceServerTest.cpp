// A Jingle desktop session between two accounts through the harness's
// ejabberd, each a library instance of its own (its own bus) under the
// program's Qt loop, the sharer capturing the harness's Xvfb: the sharer's
// desktop frame starts it, the other side's frame accepts into the viewer,
// the viewer asks for control, the sharer's question names the peer's full
// address and OK grants it; the assistance hot key withdraws it. Clipboard
// text moves both ways only while the viewer has control: the sharer's side
// is the program's clipboard service, the viewer's a clipboard of the test's.
#include "REZAVoz/RemoteDesktop/FakeClipboard.h"
#include "REZAVoz/session/XmppHost.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/GuiTestApp.h"
#include "kelvo/assistance/AssistanceForm.h"
#include "kelvo/assistance/ClipboardService.h"
#include "kelvo/assistance/VNCServerFrame.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/QtLoopBackend.h"
#include "platform/loop/MessageLoop.h"
#include "support/PluginCopy.h"
#include "support/XmppServer.h"

#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

// Last: the X11 headers' macros (None, Bool, Status) clash with names above.
#include <X11/Xlib.h>

using namespace vx;
using namespace vx::host;
using namespace std::chrono_literals;

namespace {

constexpr const char16_t* kInitiate = EVENT_XMPP_JINGLE_SESSION_INITIATE;
constexpr const char16_t* kRequest = EVENT_XMPP_JINGLE_ASSISTANCE_CONTROL_REQUEST;
constexpr const char16_t* kChange = EVENT_XMPP_JINGLE_ASSISTANCE_CONTROL_CHANGE;
constexpr const char16_t* kState = EVENT_XMPP_JINGLE_SESSION_STATE;

// Fires on the program's bus, where the windows listen.
void FireOnProgram(const WideString& path, const Variant& wParam, const Variant& lParam)
{
    std::int32_t event = 0;
    OleCheck(RegisterEvent(path, &event));
    FireSyncNoResultEvent(event, wParam, lParam);
    (void)RemoveEvent(event);
}

bool Controlled(IVxJingleVNCSession* session)
{
    WordBool value = VARIANT_FALSE;
    session->Get_Controled(&value);
    return value != VARIANT_FALSE;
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

TVxJingleSessionState StateOf(IVxJingleSession* session)
{
    TVxJingleSessionState state = XMPPJssInitiate;
    session->Get_State(&state);
    return state;
}

class AssistanceServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X11 display to share";
        setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
        InitFolders();
        alice = std::make_unique<vxtest::XmppHost>();
        bob = std::make_unique<vxtest::XmppHost>(vxtest::FreshPluginCopy("vnc"));
        bob->Hook(kInitiate);
        // Each side's library finds its host's clipboard.
        std::int32_t handle = 0;
        OleCheck(alice->Registry()->RegisterService(SERVICE_UI_CLIPBOARD.Type,
                                                    static_cast<IVxService*>(aliceClipboard.Get()), &handle));
        bobClipboard->OfferIn(bob->Registry());
        ASSERT_TRUE(alice->Login(vxtest::XmppHost::Profile("vnc1", server.StartTlsPort())));
        ASSERT_TRUE(bob->Login(vxtest::XmppHost::Profile("vnc2", server.StartTlsPort())));
        OleCheck(alice->Session()->Send(u"<presence/>"));
        OleCheck(bob->Session()->Send(u"<presence/>"));
    }
    void TearDown() override
    {
        aliceFrame.reset();
        bobFrame.reset();
        Pump([] { return false; }, 200ms);
        alice.reset();
        bob.reset();
    }
    // In short slices: the sessions' threads change state without waking the loop.
    static bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!MessageLoop::Current()->PumpUntil(done, 20ms))
            if (std::chrono::steady_clock::now() >= end)
                return false;
        return true;
    }
    // The sharer's library events reach the program's bus, as the program's
    // one library would fire them there.
    void BridgeSharerEvents(const WideString& sid)
    {
        alice->Hook(kRequest, [](const Variant& w, Variant*) { FireOnProgram(kRequest, w, Variant()); });
        alice->Hook(kChange, [](const Variant& w, Variant*) {
            const ComPtr<IVxJingleVNCSession> session = w.ToInterface<IVxJingleVNCSession>();
            FireOnProgram(kChange, w, Variant(std::int32_t{session && Controlled(session.Get()) ? 1 : 0}));
        });
        alice->Hook(kState, [sid](const Variant& w, Variant*) { FireOnProgram(kState, w, Variant(sid)); });
    }

    const vxtest::XmppServer& server = vxtest::XmppServer::Get();
    QApplication& app = vxtest::GuiApp();
    TQtLoopBackend backend;
    MessageLoop loop{backend};
    std::unique_ptr<vxtest::XmppHost> alice, bob;
    std::unique_ptr<TfrmVNCServer> aliceFrame, bobFrame;
    ComPtr<TVxClipboardService> aliceClipboard = MakeCom<TVxClipboardService>();
    ComPtr<vxtest::FakeClipboard> bobClipboard = MakeCom<vxtest::FakeClipboard>();
    const WideString aliceJid = Utf8ToWide(server.User("vnc1").jid) + u"/kelvo";
    const WideString bobJid = Utf8ToWide(server.User("vnc2").jid) + u"/kelvo";
};

TEST_F(AssistanceServerTest, RequestQuestionOKControlAndTheHotKeyWithdrawsIt)
{
    ComPtr<IVxJingleManager> manager;
    OleCheck(alice->Session()->Get_JingleManager(manager.ReleaseAndGetAddressOf()));
    ComPtr<IVxJingleSession> share;
    OleCheck(manager->New(bobJid, XMPPJstVNC, share.ReleaseAndGetAddressOf()));
    const ComPtr<IVxJingleVNCSession> sharing = share.As<IVxJingleVNCSession>();
    ASSERT_TRUE(sharing);
    WideString sid;
    OleCheck(share->Get_SessionID(&sid));
    BridgeSharerEvents(sid);

    // The sharer's page: its frame starts the session with the screen's size.
    std::vector<WideString> questions;
    aliceFrame = std::make_unique<TfrmVNCServer>();
    aliceFrame->IsOwnJID = [this](const WideString& jid) { return jid == aliceJid; };
    aliceFrame->ScreenSize = [] { return QSize(320, 240); };
    aliceFrame->AskControl = [&](const WideString& question) { return questions.push_back(question), true; };
    aliceFrame->SetSession(sharing.Get());
    EXPECT_TRUE(aliceFrame->lblStatus->text().isEmpty()) << aliceFrame->lblStatus->text().toStdString();
    EXPECT_FALSE(aliceFrame->btnConnect->isEnabled());

    // The other side's page offers Accept, which opens the viewer.
    ASSERT_TRUE(bob->WaitFor(kInitiate, 1, 30s));
    const ComPtr<IVxJingleVNCSession> viewing = bob->Fired(kInitiate).back().lParam.ToInterface<IVxJingleVNCSession>();
    ASSERT_TRUE(viewing);
    bobFrame = std::make_unique<TfrmVNCServer>();
    bobFrame->IsOwnJID = [this](const WideString& jid) { return jid == bobJid; };
    bobFrame->AskControl = [](const WideString&) { return ADD_FAILURE() << "the viewing side asked", false; };
    bobFrame->SetSession(viewing.Get());
    EXPECT_EQ(bobFrame->btnConnect->text(), "&Accept");
    bobFrame->btnConnect->click();
    TfrmAssistance* viewer = bobFrame->Viewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->pnlDraw->size(), QSize(320, 240));
    const ComPtr<IVxJingleSession> view = viewing.As<IVxJingleSession>();
    ASSERT_TRUE(Pump([&] {
        return StateOf(share.Get()) == XMPPJssEstablished && StateOf(view.Get()) == XMPPJssEstablished &&
               aliceFrame->btnConnect->isEnabled();
    }));

    // The viewer draws the shared screen (in the engine's 8-bit colours).
    ASSERT_TRUE(PaintScreen(0xF0F0F0));
    EXPECT_TRUE(Pump([&] {
        const QColor shown = viewer->pnlDraw->Picture().pixelColor(160, 120);
        return shown.red() > 160 && shown.green() > 160 && shown.blue() > 160;
    })) << "the viewer's picture does not follow the screen";

    // Before control no clipboard text moves.
    QClipboard* clipboard = app.clipboard();
    clipboard->setText(QStringLiteral("sharer before control"));
    bobClipboard->Copy("viewer before control");

    // The viewer asks; the sharer's user is asked with the full address; OK grants.
    viewer->btnControl->click();
    ASSERT_TRUE(Pump([&] { return !questions.empty(); }));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], bobJid + u" request control your computer");
    ASSERT_TRUE(Pump([&] { return Controlled(sharing.Get()) && Controlled(viewing.Get()); }));
    ASSERT_TRUE(Pump([&] { return aliceFrame->btnConnect->text() == "&Cancel Control"; }));

    // While the viewer has control, what either side copies lands on the other's clipboard.
    clipboard->setText(QStringLiteral("from the sharer \u4e2d"));
    ASSERT_TRUE(Pump([&] { return !bobClipboard->placed.empty(); }));
    EXPECT_EQ(bobClipboard->placed, std::vector<std::string>{"from the sharer \u4e2d"});
    bobClipboard->Copy("from the viewer");
    EXPECT_TRUE(Pump([&] { return clipboard->text() == "from the viewer"; })) << clipboard->text().toStdString();
    // Neither text came back: the next one from the sharer is the viewer's second.
    clipboard->setText(QStringLiteral("sharer again"));
    ASSERT_TRUE(Pump([&] { return bobClipboard->placed.size() >= 2; }));
    EXPECT_EQ(bobClipboard->placed.back(), "sharer again");
    EXPECT_EQ(bobClipboard->placed.size(), 2u);

    // The hot key gives control back to the sharer.
    FireOnProgram(u"/event/main/hotkey", Variant(std::int32_t{0xC054}), Variant());
    ASSERT_TRUE(Pump([&] { return !Controlled(sharing.Get()) && !Controlled(viewing.Get()); }));
    EXPECT_TRUE(Pump([&] { return aliceFrame->btnConnect->text() == "&Start Control"; }));
    EXPECT_EQ(questions.size(), 1u);
    // Without control the clipboards keep to themselves.
    clipboard->setText(QStringLiteral("sharer after control"));
    bobClipboard->Copy("viewer after control");
    Pump([] { return false; }, 500ms);
    EXPECT_EQ(bobClipboard->placed.size(), 2u);
    EXPECT_EQ(clipboard->text(), "sharer after control");

    // The sharer's page closing ends the session on both sides.
    aliceFrame.reset();
    EXPECT_TRUE(Pump([&] { return StateOf(view.Get()) == XMPPJssTerminate; }));
}

} // namespace
