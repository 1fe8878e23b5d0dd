// The main window on a real X server (the xvfb fixture) with a tray host
// (trayer) and the harness's ejabberd: the tray icon alternates while a chat
// message waits and a click on it opens the sender's chat; with the tray host
// gone, closing the window ends the program; the hot keys are
// armed after login, a press sent with XTest announces "/event/main/hotkey",
// a key another client holds gives the notice, and logout disarms them.
#include "WindowFixture.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxHotKey.h"
#include "kelvo/away/SwitchState.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/forms/PopMsg.h"
#include "kelvo/main/MainForm.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/messages/MsgConcentrator.h"
#include "support/XTestClient.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QSystemTrayIcon>

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace vx;
using namespace vx::host;

namespace {

// A router that only notes the chats it is asked to open.
class RecordingRouter : public IVxMsgConcentrator {
public:
    std::vector<WideString> opened;
    HRESULT QueryInterface(const IID& riid, void** ppv) override
    {
        if (riid == IUnknown::iid || riid == IVxMsgConcentrator::iid) {
            *ppv = static_cast<IVxMsgConcentrator*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    HRESULT OpenChat(const WideString& JID) override
    {
        opened.push_back(JID);
        return S_OK;
    }
    HRESULT OpenChatWithText(const WideString&, const WideString&) override { return S_OK; }
    HRESULT OpenTempRoom(const WideString&, const WideString&, IVxWideStringList*) override { return S_OK; }
    HRESULT OpenRoomAndInvite(IVxXMPPBKConference*, IVxWideStringList*) override { return S_OK; }
    HRESULT OpenRoom(IVxXMPPConferenceRoom*, QWidget** result) override
    {
        *result = nullptr;
        return S_OK;
    }
    HRESULT ShowFileOffer(IVxXMPPFileTransferRecv*) override { return S_OK; }
    HRESULT SendFileTo(const WideString&) override { return S_OK; }
    HRESULT ShowJingleSession(const WideString&, IUnknown*) override { return S_OK; }
    HRESULT CloseAll() override { return S_OK; }
    HRESULT GetCount(std::int32_t* result) override
    {
        *result = 0;
        return S_OK;
    }
    HRESULT HasWindow(const WideString&, WordBool* result) override
    {
        *result = VARIANT_FALSE;
        return S_OK;
    }
    HRESULT DeliverMessage(const WideString&, IVxXMPPMessage*) override { return S_OK; }
};

class MainX11Test : public vxtest::WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        tray.setProgram(QStringLiteral("trayer"));
        tray.setArguments({QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--SetDockType"),
                           QStringLiteral("false")});
        tray.start();
        ASSERT_TRUE(tray.waitForStarted()) << "trayer is missing (scripts/install-deps.sh)";
        ASSERT_TRUE(PumpUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    }
    void TearDown() override
    {
        WindowFixture::TearDown();
        tray.terminate();
        tray.waitForFinished();
    }
    bool TrayShows(const QIcon& icon) const { return form->CurrentTrayIcon().cacheKey() == icon.cacheKey(); }
    // The callback notices on the screen (a hot key in use gives one).
    static std::vector<TfrmCallbackPopMsg*> VisibleNotices()
    {
        std::vector<TfrmCallbackPopMsg*> notices;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* pop = dynamic_cast<TfrmCallbackPopMsg*>(widget); pop && pop->isVisible())
                notices.push_back(pop);
        return notices;
    }

    QProcess tray;
};

TEST_F(MainX11Test, TheTrayBlinksWhileAChatWaitsAndAClickOpensIt)
{
    ASSERT_TRUE(LogInAs("win7"));
    ASSERT_TRUE(form->HasTray());
    EXPECT_TRUE(form->TrayIcon()->isVisible());
    TmodSkin& skin = *modSkin();
    EXPECT_TRUE(TrayShows(skin.IconOnline));
    form->hide();

    // A chat message of win8 waits in the pool.
    const WideString sender = Jid("win8") + u"/desk";
    ComPtr<IVxXMPPChat> chat;
    OleCheck(form->XMPPSession->Get_Chat(chat.ReleaseAndGetAddressOf()));
    ComPtr<IVxXMPPMessage> message;
    OleCheck(chat->NewMessage(message.ReleaseAndGetAddressOf()));
    OleCheck(message->Set_FromJID(sender));
    OleCheck(message->Set_ToJID(WindowFullJid()));
    OleCheck(message->Set_MessageType(XMPPmtChat));
    OleCheck(message->Set_Body(u"are you there?"));
    form->MessagePool()->ProcessMessage(message.Get());
    ASSERT_EQ(form->MessagePool()->Messages().size(), 1u);
    // The presence icon and the message icon in turn.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(PumpUntil([&] { return TrayShows(skin.IconMessage); }));
        ASSERT_TRUE(PumpUntil([&] { return TrayShows(skin.IconOnline); }));
    }
    // Another show: its icon alternates.
    form->Action("Ac_Status_Away")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return TrayShows(skin.IconMessage); }));
    ASSERT_TRUE(PumpUntil([&] { return TrayShows(skin.IconAway); }));

    // A click on the icon opens the sender's chat.
    const QRect icon = form->TrayIcon()->geometry();
    ASSERT_FALSE(icon.isEmpty());
    vxtest::XTestClient mouse;
    // The chat windows are the router's: here it notes what it is asked.
    RecordingRouter router;
    IVxMsgConcentrator* programRouter = MsgConcentrator();
    SetMsgConcentrator(&router);
    mouse.Click(icon.center().x(), icon.center().y());
    const bool opened = PumpUntil([&] { return !router.opened.empty(); });
    SetMsgConcentrator(programRouter);
    ASSERT_TRUE(opened);
    EXPECT_EQ(router.opened, std::vector<WideString>{sender});
    // Nothing waits now: a click brings the main window back.
    form->MessagePool()->Clear();
    ASSERT_TRUE(PumpUntil([&] { return TrayShows(skin.IconAway); }));
    EXPECT_FALSE(form->isVisible());
    mouse.Click(icon.center().x(), icon.center().y());
    ASSERT_TRUE(PumpUntil([&] { return form->isVisible(); }));

    // Logged out: the logged-out icon.
    handler->password.clear();
    form->AcLogout();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
    EXPECT_TRUE(TrayShows(skin.IconOffline));
}

TEST_F(MainX11Test, WithoutATrayClosingTheWindowEndsTheProgram)
{
    tray.terminate();
    tray.waitForFinished();
    ASSERT_TRUE(PumpUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
    ASSERT_TRUE(LogInAs("win7"));
    ASSERT_FALSE(form->HasTray());
    form->show();
    ASSERT_TRUE(PumpUntil([&] { return form->isVisible(); }));

    // The window manager's close: WM_DELETE_WINDOW sent to the window. With
    // no tray to close to, the program logs out and ends rather than staying
    // online with its window out of reach.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = static_cast<Window>(form->winId());
    request.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    request.xclient.format = 32;
    request.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    request.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, request.xclient.window, False, NoEventMask, &request);
    XCloseDisplay(display);

    ASSERT_TRUE(PumpUntil([&] { return form->ExitRequested(); }));
    EXPECT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
    EXPECT_FALSE(form->isMinimized());
}

TEST_F(MainX11Test, HotKeysFromLoginToLogout)
{
    UseUserStore("win7");
    // Ctrl+Alt+X stays the screen key; Shift+F2 for the assistance key, which another client holds.
    Config().SetUserConfigInt(Con_User_HotKeyScreen.Key, 0xC058);
    Config().SetUserConfigInt(Con_User_HotKeyAssistance.Key, 0x2071);
    vxtest::XTestClient other;
    ASSERT_TRUE(other.Grab(XK_F2, XCB_MOD_MASK_SHIFT));

    // Notices of an earlier case still on the screen are not this login's.
    for (TfrmCallbackPopMsg* pop : VisibleNotices())
        pop->Expire();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(VisibleNotices().empty());

    std::vector<vxtest::TFired> fired;
    auto sink = MakeCom<vxtest::TEventSink>(kHotKeyEvent, &fired);
    const std::int32_t hook = HookEvent(kHotKeyEvent, sink.Get());
    MakeForm();
    EXPECT_FALSE(form->ScreenHotKey->Registered()); // not before login
    form.reset();
    ASSERT_TRUE(LogInAs("win7"));
    EXPECT_TRUE(form->ScreenHotKey->Registered());
    EXPECT_TRUE(form->ViewMsgHotKey->Registered());
    EXPECT_FALSE(form->AssistanceHotKey->Registered());
    // One notice, naming the key that is in use.
    ASSERT_TRUE(PumpUntil([&] { return !VisibleNotices().empty(); }));
    const std::vector<TfrmCallbackPopMsg*> notices = VisibleNotices();
    ASSERT_EQ(notices.size(), 1u);
    TfrmCallbackPopMsg* notice = notices.front();
    EXPECT_TRUE(notice->lblMain->Caption().contains(QStringLiteral("hotkey is already in use")))
        << notice->lblMain->Caption().toStdString();
    EXPECT_EQ(notice->windowTitle(), QStringLiteral("Assistance Hotkey"));

    other.Type({XK_Control_L, XK_Alt_L, XK_x});
    ASSERT_TRUE(PumpUntil([&] { return !fired.empty(); }));
    EXPECT_EQ(fired.front().wParam.ToInt32(), 0xC058);

    // The view-message key brings the window back.
    form->hide();
    other.Type({XK_Shift_L, XK_F1});
    ASSERT_TRUE(PumpUntil([&] { return form->isVisible(); }));

    handler->password.clear();
    form->AcLogout();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
    EXPECT_FALSE(form->ScreenHotKey->Registered());
    EXPECT_FALSE(form->ViewMsgHotKey->Registered());
    UnHookEvent(hook);
}

} // namespace

namespace {

// The X11 idle source: idle time grows, a key sent with XTest resets it, a
// forced screen saver is seen running.
TEST_F(MainX11Test, TheX11IdleSource)
{
    std::unique_ptr<TVxIdleSource> source = CreateX11IdleSource();
    ASSERT_NE(source, nullptr);
    vxtest::XTestClient other;
    other.Type({XK_Shift_L});
    const std::uint32_t first = source->IdleMilliseconds();
    ASSERT_TRUE(PumpUntil([&] { return source->IdleMilliseconds() > first + 50; }));
    other.Type({XK_Shift_L});
    EXPECT_LT(source->IdleMilliseconds(), first + 50);

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XForceScreenSaver(display, ScreenSaverActive);
    XSync(display, False);
    EXPECT_TRUE(PumpUntil([&] { return source->ScreenSaverRunning(); }));
    XForceScreenSaver(display, ScreenSaverReset);
    XSync(display, False);
    EXPECT_TRUE(PumpUntil([&] { return !source->ScreenSaverRunning(); }));
    XCloseDisplay(display);
}

} // namespace
