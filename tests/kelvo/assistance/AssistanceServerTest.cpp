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
#include <QPointer>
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

// Every order of the sharer's Start/Cancel Control and the viewer's Request
// and Release Control, each on a session of its own: after each press both
// sides show the same holder of control, as the user reads it on the
// sharer's page (its button and roles) and in the viewer (its buttons and
// its page's roles). Control given before the viewer asked is an offer,
// which the viewer's request takes without a question to the sharer.
TEST_F(AssistanceServerTest, BothSidesShowTheSameHolderOfControlInEveryOrderOfTheButtons)
{
    enum Holder { kNone, kOffered, kViewer, kEnded };
    enum Press { kSharerButton, kAsk, kRelease, kSharerThenRequest, kRequestThenSharer, kViewerLeaves };
    struct Step {
        Press press;
        Holder holder;
        int questions; // put to the sharer's user so far; -1: either way
    };
    struct Row {
        const char* order;
        bool answer; // to the sharer's question
        std::vector<Step> steps;
    };
    const Row rows[] = {
        {"the sharer gives before the viewer asks", true, {{kSharerButton, kOffered, 0}, {kAsk, kViewer, 0}}},
        {"the viewer asks before the sharer gives", true, {{kAsk, kViewer, 1}}},
        // A request counts once: refused or taken back, the sharer's next
        // Start Control is an offer again.
        {"the question refused, then the sharer gives", false,
         {{kAsk, kNone, 1}, {kSharerButton, kOffered, 1}, {kAsk, kViewer, 1}}},
        {"both, the sharer first", true, {{kSharerThenRequest, kViewer, 0}}},
        {"both, the viewer first", true, {{kRequestThenSharer, kViewer, -1}}},
        {"the offer cancelled before the viewer asks", true,
         {{kSharerButton, kOffered, 0}, {kSharerButton, kNone, 0}, {kAsk, kViewer, 1}}},
        {"the sharer cancels control and gives it again", true,
         {{kAsk, kViewer, 1}, {kSharerButton, kNone, 1}, {kSharerButton, kOffered, 1}, {kAsk, kViewer, 1}}},
        {"the viewer releases control and asks again", true,
         {{kSharerButton, kOffered, 0}, {kAsk, kViewer, 0}, {kRelease, kNone, 0}, {kSharerButton, kOffered, 0},
          {kAsk, kViewer, 0}}},
        {"the viewer leaves on an offer", true, {{kSharerButton, kOffered, 0}, {kViewerLeaves, kEnded, 0}}},
        {"the viewer leaves in control", true, {{kAsk, kViewer, 1}, {kViewerLeaves, kEnded, 1}}},
    };

    // Each side's library reports to the program's bus; the windows follow
    // their own session's reports only.
    // The hooks outlive this body (the fixture's end pumps once more).
    const auto sid = std::make_shared<WideString>();
    const auto bridgeChanges = [](const Variant& w, Variant*) {
        const ComPtr<IVxJingleVNCSession> session = w.ToInterface<IVxJingleVNCSession>();
        FireOnProgram(kChange, w, Variant(std::int32_t{session && Controlled(session.Get()) ? 1 : 0}));
    };
    alice->Hook(kRequest, [](const Variant& w, Variant*) { FireOnProgram(kRequest, w, Variant()); });
    alice->Hook(kChange, bridgeChanges);
    alice->Hook(kState, [sid](const Variant& w, Variant*) { FireOnProgram(kState, w, Variant(*sid)); });
    bob->Hook(kChange, bridgeChanges);

    ASSERT_TRUE(PaintScreen(0xF0F0F0));
    ComPtr<IVxJingleManager> manager;
    OleCheck(alice->Session()->Get_JingleManager(manager.ReleaseAndGetAddressOf()));
    const QString viewerName = QString::fromStdU16String(bobJid), aliceName = QString::fromStdU16String(aliceJid);
    const QString shownTo = QStringLiteral("Your screen is shown to %1.").arg(viewerName);
    const QString shownBy = QStringLiteral("%1 shows you the screen.").arg(aliceName);
    std::size_t offers = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.order);
        ComPtr<IVxJingleSession> share;
        OleCheck(manager->New(bobJid, XMPPJstVNC, share.ReleaseAndGetAddressOf()));
        const ComPtr<IVxJingleVNCSession> sharing = share.As<IVxJingleVNCSession>();
        ASSERT_TRUE(sharing);
        OleCheck(share->Get_SessionID(sid.get()));
        std::vector<WideString> questions;
        aliceFrame = std::make_unique<TfrmVNCServer>();
        aliceFrame->IsOwnJID = [this](const WideString& jid) { return jid == aliceJid; };
        aliceFrame->ScreenSize = [] { return QSize(320, 240); };
        aliceFrame->AskControl = [&](const WideString& question) { return questions.push_back(question), row.answer; };
        aliceFrame->SetSession(sharing.Get());

        ASSERT_TRUE(bob->WaitFor(kInitiate, ++offers, 30s));
        const ComPtr<IVxJingleVNCSession> viewing =
            bob->Fired(kInitiate).back().lParam.ToInterface<IVxJingleVNCSession>();
        ASSERT_TRUE(viewing);
        bobFrame = std::make_unique<TfrmVNCServer>();
        bobFrame->IsOwnJID = [this](const WideString& jid) { return jid == bobJid; };
        bobFrame->SetSession(viewing.Get());
        bobFrame->btnConnect->click();
        const QPointer<TfrmAssistance> viewer = bobFrame->Viewer();
        ASSERT_FALSE(viewer.isNull());
        const ComPtr<IVxJingleSession> view = viewing.As<IVxJingleSession>();
        ASSERT_TRUE(Pump([&] {
            return StateOf(share.Get()) == XMPPJssEstablished && StateOf(view.Get()) == XMPPJssEstablished &&
                   aliceFrame->btnConnect->isEnabled();
        }));

        // What each side's user reads.
        const auto sharerShows = [&](Holder holder) {
            const QString second = holder == kViewer    ? QStringLiteral("\n%1 controls your computer.").arg(viewerName)
                                   : holder == kOffered ? QStringLiteral("\nControl offered to %1: it begins when they "
                                                                         "request it.").arg(viewerName)
                                                        : QString();
            if (holder == kEnded)
                return aliceFrame->btnConnect->text() == "&Start Control" &&
                       !aliceFrame->lblRoles->text().contains("control", Qt::CaseInsensitive);
            return aliceFrame->btnConnect->text() == (holder == kNone ? "&Start Control" : "&Cancel Control") &&
                   aliceFrame->lblRoles->text() == shownTo + second;
        };
        const auto viewerShows = [&](Holder holder) {
            if (holder == kEnded)
                return viewer.isNull();
            const bool controls = holder == kViewer;
            return !viewer.isNull() && viewer->btnControl->isChecked() == controls &&
                   viewer->btnControl->isEnabled() == !controls && viewer->btnReleaseControl->isEnabled() == controls &&
                   bobFrame->lblRoles->text() == shownBy + (controls ? QStringLiteral("\nYou control that computer.")
                                                                     : QString());
        };
        const auto shown = [&] {
            return "sharer: " + aliceFrame->btnConnect->text().toStdString() + " / " +
                   aliceFrame->lblRoles->text().toStdString() + "; viewer: " +
                   (viewer.isNull() ? std::string("closed")
                                    : std::string(viewer->btnControl->isChecked() ? "checked" : "unchecked") + " / " +
                                          bobFrame->lblRoles->text().toStdString()) +
                   "; questions " + std::to_string(questions.size());
        };
        ASSERT_TRUE(Pump([&] { return sharerShows(kNone) && viewerShows(kNone); })) << shown();
        // The viewer draws the shared screen: its side of the stream runs.
        ASSERT_TRUE(Pump([&] {
            const QColor drawn = viewer->pnlDraw->Picture().pixelColor(160, 120);
            return drawn.red() > 160 && drawn.green() > 160 && drawn.blue() > 160;
        }));

        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = row.steps[i];
            switch (step.press) {
            case kSharerButton: aliceFrame->btnConnect->click(); break;
            case kAsk: viewer->btnControl->click(); break;
            case kRelease: viewer->btnReleaseControl->click(); break;
            case kSharerThenRequest:
                aliceFrame->btnConnect->click();
                viewer->btnControl->click();
                break;
            case kRequestThenSharer:
                viewer->btnControl->click();
                aliceFrame->btnConnect->click();
                break;
            case kViewerLeaves: viewer->btnDisconnect->click(); break;
            }
            const auto agreed = [&] {
                return sharerShows(step.holder) && viewerShows(step.holder) &&
                       (step.questions < 0 || questions.size() == std::size_t(step.questions));
            };
            EXPECT_TRUE(Pump(agreed, 20s)) << shown();
            // Nothing still on its way changes what either side shows.
            Pump([] { return false; }, 300ms);
            EXPECT_TRUE(agreed()) << shown();
        }
        for (const WideString& question : questions)
            EXPECT_EQ(question, bobJid + u" request control your computer");

        // The sharer's page closing ends the session on both sides.
        aliceFrame.reset();
        EXPECT_TRUE(Pump([&] { return StateOf(view.Get()) == XMPPJssTerminate && viewer.isNull(); }));
        bobFrame.reset();
    }
}
