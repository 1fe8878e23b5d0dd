// Remote assistance between two logins of the library (the plugin loaded
// twice under two file names) through the harness's ejabberd, sharing an
// Xvfb of the test's own: offers, answers, control, the ends of a session,
// a still screen, clipboard text while the viewer has control, and no offer
// where the screen cannot be shared. Then the
// objects on two core sessions whose only stream host is the server's
// proxy65, with the viewer's picture compared against the screen, and no
// input replayed once the sharer ended the session.
#include "REZAVoz/RemoteDesktop/FakeClipboard.h"
#include "REZAVoz/RemoteDesktop/FakeScreen.h"
#include "REZAVoz/assistance/AssistanceTypes.h"
#include "REZAVoz/assistance/VxXMPPVNCClient.h"
#include "REZAVoz/assistance/VxXMPPVNCServer.h"
#include "REZAVoz/assistance/VxXMPPVNCService.h"
#include "REZAVoz/jingle2/net/NetSwitches.h"
#include "REZAVoz/session/CorePeer.h"
#include "REZAVoz/session/XmppHost.h"
#include "REZAVoz/transfer/StreamHostCatch.h"
#include "platform/sys/PaintTarget.h"
#include "REZAVoz/transfer/TransferTestSupport.h"
#include "platform/loop/MessageTarget.h"
#include "support/ParkedThread.h"
#include "support/PluginCopy.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>

// Last: the X11 headers' macros (None, Bool, Status) clash with names above.
#include "REZAVoz/RemoteDesktop/X11Fixture.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vx;
using namespace vxtest;
using namespace std::chrono_literals;

namespace {

constexpr const char16_t* kOffer = EVENT_XMPP_REMOTEASSISTANCE_CLIENT;
constexpr const char16_t* kServerState = EVENT_XMPP_ASSISTANCE_SERVER_STATECHANGE;
constexpr const char16_t* kClientState = EVENT_XMPP_ASSISTANCE_CLIENT_STATECHANGE;
constexpr const char16_t* kControlRequest = EVENT_XMPP_ASSISTANCE_SERVER_CONTROL_REQUEST;
constexpr const char16_t* kControlChange = EVENT_XMPP_ASSISTANCE_SERVER_CONTROL_CHANGE;
constexpr const char16_t* kReceiveXml = EVENT_XMPP_RECEIVEXML;

constexpr UINT kKeyDown = 0x0100;
constexpr UINT kMouseMove = 0x0200;
constexpr WPARAM kLeftButton = 0x0001;

template <class T>
TVxSISessionState StateOf(T* object)
{
    TVxSISessionState state = XMPPsisError;
    OleCheck(object->Get_State(&state));
    return state;
}

template <class T>
bool ControlledOf(T* object)
{
    WordBool controlled = VARIANT_FALSE;
    OleCheck(object->Get_Controled(&controlled));
    return controlled != VARIANT_FALSE;
}

// Where the pointer of the shared display is.
std::pair<int, int> Pointer(Display* d)
{
    Window root, child;
    int x, y, wx, wy;
    unsigned mask;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
}

class AssistanceServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!xvfb.Running())
            GTEST_SKIP() << "Xvfb not available";
        setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
        for (const char16_t* path : {kServerState, kControlRequest, kControlChange, kReceiveXml})
            alice.Hook(path);
        for (const char16_t* path : {kOffer, kClientState})
            bob.Hook(path);
        aliceClipboard->OfferIn(alice.Registry());
        bobClipboard->OfferIn(bob.Registry());
        ASSERT_TRUE(alice.Login(XmppHost::Profile("ra1", server.StartTlsPort())));
        ASSERT_TRUE(bob.Login(XmppHost::Profile("ra2", server.StartTlsPort())));
        OleCheck(alice.Session()->Send(u"<presence/>"));
        OleCheck(bob.Session()->Send(u"<presence/>"));
        OleCheck(alice.Session()->Get_VNCService(service.ReleaseAndGetAddressOf()));
        ASSERT_TRUE(service);
    }

    // Alice offers the area to Bob: her sharing object, and his viewing
    // object once the offer arrived.
    ComPtr<IVxXMPPVNCClient> Offer(ComPtr<IVxXMPPVNCServer>& sharing, int right = 640, int bottom = 480)
    {
        const std::size_t before = bob.Fired(kOffer).size();
        EXPECT_EQ(service->Start(bobJid, 0, 0, right, bottom, sharing.ReleaseAndGetAddressOf()), S_OK);
        if (!sharing || !bob.WaitFor(kOffer, before + 1))
            return nullptr;
        const TFired fired = bob.Fired(kOffer).back();
        EXPECT_EQ(fired.wParam.ToString(), aliceJid);
        return fired.lParam.ToInterface<IVxXMPPVNCClient>();
    }

    // Offers and accepts into Bob's drawing window; both sides running.
    ComPtr<IVxXMPPVNCClient> Running(ComPtr<IVxXMPPVNCServer>& sharing)
    {
        auto viewing = Offer(sharing);
        if (!viewing)
            return nullptr;
        EXPECT_EQ(viewing->Accept(static_cast<std::int64_t>(window.Handle())), S_OK);
        EXPECT_TRUE(PumpPolling(
            [&] { return StateOf(sharing.Get()) == XMPPsisEstablished && StateOf(viewing.Get()) == XMPPsisEstablished; },
            20s));
        return viewing;
    }

    static bool Ended(IVxXMPPVNCServer* sharing, IVxXMPPVNCClient* viewing)
    {
        return PumpPolling(
            [&] { return StateOf(sharing) == XMPPsisTerminate && StateOf(viewing) == XMPPsisTerminate; }, 20s);
    }

    rdtest::Xvfb xvfb{24};
    const XmppServer& server = XmppServer::Get();
    MessageLoop loop;
    XmppHost alice;
    XmppHost bob{FreshPluginCopy("viewer")};
    MessageTarget window; // Bob's view
    ComPtr<FakeClipboard> aliceClipboard = MakeCom<FakeClipboard>();
    ComPtr<FakeClipboard> bobClipboard = MakeCom<FakeClipboard>();
    ComPtr<IVxXMPPVNCService> service;
    const WideString aliceJid = Utf8ToWide(server.User("ra1").jid) + u"/kelvo";
    const WideString bobJid = Utf8ToWide(server.User("ra2").jid) + u"/kelvo";
};

TEST_F(AssistanceServerTest, AnOfferIsRefusedOrTakenAndOnlyOneSharingObjectLives)
{
    ComPtr<IVxXMPPVNCServer> sharing;
    auto viewing = Offer(sharing);
    ASSERT_TRUE(viewing);
    std::int32_t width = 0, height = 0;
    OleCheck(viewing->Get_Width(&width));
    OleCheck(viewing->Get_Height(&height));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(StateOf(sharing.Get()), XMPPsisInitiate);
    WideString jid;
    OleCheck(sharing->Get_JID(&jid));
    EXPECT_EQ(jid, bobJid);

    ComPtr<IVxXMPPVNCServer> second;
    EXPECT_EQ(service->Start(bobJid, 0, 0, 10, 10, second.ReleaseAndGetAddressOf()), MakeHResult(0x8004EBF1));
    EXPECT_FALSE(second);

    // Refused: 3, then 4; the ended object still counts while it is held.
    OleCheck(viewing->Deny());
    EXPECT_EQ(StateOf(viewing.Get()), XMPPsisInitiate);
    ASSERT_TRUE(PumpPolling([&] { return StateOf(sharing.Get()) == XMPPsisError; }, 20s));
    OleCheck(sharing->Get_JID(&jid));
    EXPECT_EQ(jid, u"");
    ASSERT_TRUE(alice.WaitFor(kServerState, 2)); // 3, 4
    EXPECT_EQ(alice.Fired(kServerState)[0].wParam.ToInterface<IVxXMPPVNCServer>().Get(), sharing.Get());
    EXPECT_EQ(service->Start(bobJid, 0, 0, 10, 10, second.ReleaseAndGetAddressOf()), MakeHResult(0x8004EBF1));
    EXPECT_EQ(service->Start(bobJid, 0, 0, 0, 10, second.ReleaseAndGetAddressOf()), MakeHResult(0x8004EBF1));
    // The host's journal of events holds the objects too.
    sharing = nullptr;
    viewing = nullptr;
    alice.journal.clear();
    bob.journal.clear();
    EXPECT_EQ(service->Start(bobJid, 0, 0, 0, 10, second.ReleaseAndGetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(service->Start(bobJid, 0, 0, 8193, 10, second.ReleaseAndGetAddressOf()), E_INVALIDARG);

    // Taken without a drawing window: the stream is made and ends at once.
    viewing = Offer(sharing, 320, 200);
    ASSERT_TRUE(viewing);
    ASSERT_EQ(viewing->Accept(0), S_OK);
    EXPECT_EQ(viewing->Accept(0), E_FAIL); // once only
    ASSERT_TRUE(Ended(sharing.Get(), viewing.Get()));
    EXPECT_TRUE(bob.WaitFor(kClientState, 3)); // accepted, established, ended
    EXPECT_TRUE(alice.WaitFor(kServerState, 3)); // 1, 2, 3 (0 is where an object starts)
}

TEST_F(AssistanceServerTest, OnlyTheSharersGrantGivesControlAndAStillScreenKeepsTheViewerOpen)
{
    ComPtr<IVxXMPPVNCServer> sharing;
    auto viewing = Running(sharing);
    ASSERT_TRUE(viewing);
    rdtest::Painter painter;
    const auto start = Pointer(painter.dpy_);

    // Not controlled: the view's mouse goes nowhere, a request grants nothing.
    SendMessage(window.Handle(), kMouseMove, 0, (120 << 16) | 110);
    OleCheck(viewing->RequestControl());
    ASSERT_TRUE(alice.WaitFor(kControlRequest, 1));
    EXPECT_EQ(alice.Fired(kControlRequest)[0].wParam.ToInterface<IVxXMPPVNCServer>().Get(), sharing.Get());
    EXPECT_FALSE(ControlledOf(sharing.Get()));
    EXPECT_FALSE(ControlledOf(viewing.Get()));
    EXPECT_EQ(Pointer(painter.dpy_), start);
    EXPECT_TRUE(alice.Fired(kControlChange).empty());

    OleCheck(sharing->StartControl());
    EXPECT_TRUE(ControlledOf(sharing.Get()));
    ASSERT_TRUE(PumpPolling([&] { return ControlledOf(viewing.Get()); }, 20s));
    ASSERT_TRUE(alice.WaitFor(kControlChange, 1));
    SendMessage(window.Handle(), kMouseMove, 0, (120 << 16) | 110);
    EXPECT_TRUE(PumpPolling([&] { return Pointer(painter.dpy_) == std::make_pair(110, 120); }, 20s));

    OleCheck(sharing->StopControl());
    EXPECT_FALSE(ControlledOf(sharing.Get()));
    ASSERT_TRUE(PumpPolling([&] { return !ControlledOf(viewing.Get()); }, 20s));
    ASSERT_TRUE(alice.WaitFor(kControlChange, 2));
    SendMessage(window.Handle(), kMouseMove, kLeftButton, (40 << 16) | 30);

    // Nothing changes on the screen for longer than a read may wait.
    XmppHost::Pump([] { return false; }, 15s);
    EXPECT_EQ(StateOf(viewing.Get()), XMPPsisEstablished);
    EXPECT_EQ(StateOf(sharing.Get()), XMPPsisEstablished);
    EXPECT_EQ(Pointer(painter.dpy_), std::make_pair(110, 120));

    // The sharer ends the session while the viewer has control. The request
    // was spent with the control taken back: the grant waits for a new one.
    OleCheck(sharing->StartControl());
    EXPECT_FALSE(ControlledOf(sharing.Get()));
    OleCheck(viewing->RequestControl());
    ASSERT_TRUE(PumpPolling([&] { return ControlledOf(viewing.Get()); }, 20s));
    ASSERT_TRUE(alice.WaitFor(kControlChange, 3));
    OleCheck(sharing->Terminate());
    EXPECT_FALSE(ControlledOf(sharing.Get()));
    ASSERT_TRUE(alice.WaitFor(kControlChange, 4));
    ASSERT_TRUE(Ended(sharing.Get(), viewing.Get()));
    EXPECT_FALSE(ControlledOf(viewing.Get()));
}

TEST_F(AssistanceServerTest, ClipboardTextMovesBothWaysOnlyWhileTheViewerHasControl)
{
    ComPtr<IVxXMPPVNCServer> sharing;
    auto viewing = Running(sharing);
    ASSERT_TRUE(viewing);
    aliceClipboard->Copy("sharer before control");
    bobClipboard->Copy("viewer before control");

    // Control is the answer to the viewer's request.
    OleCheck(viewing->RequestControl());
    ASSERT_TRUE(alice.WaitFor(kControlRequest, alice.Fired(kControlRequest).size() + 1));
    OleCheck(sharing->StartControl());
    ASSERT_TRUE(PumpPolling([&] { return ControlledOf(viewing.Get()); }, 20s));
    aliceClipboard->Copy("from the sharer \u4e2d");
    bobClipboard->Copy("");
    bobClipboard->Copy("from the viewer");
    ASSERT_TRUE(PumpPolling([&] { return !aliceClipboard->placed.empty() && !bobClipboard->placed.empty(); }, 20s));
    // A last text each way: a text sent back would have come before it.
    aliceClipboard->Copy("sharer last");
    bobClipboard->Copy("viewer last");
    ASSERT_TRUE(PumpPolling(
        [&] { return aliceClipboard->placed.size() >= 2 && bobClipboard->placed.size() >= 2; }, 20s));
    EXPECT_EQ(bobClipboard->placed, (std::vector<std::string>{"from the sharer \u4e2d", "sharer last"}));
    EXPECT_EQ(aliceClipboard->placed, (std::vector<std::string>{"from the viewer", "viewer last"}));
    EXPECT_EQ(aliceClipboard->offMainThread + bobClipboard->offMainThread, 0);

    OleCheck(sharing->StopControl());
    ASSERT_TRUE(PumpPolling([&] { return !ControlledOf(viewing.Get()); }, 20s));
    aliceClipboard->Copy("sharer after control");
    bobClipboard->Copy("viewer after control");
    XmppHost::Pump([] { return false; }, 500ms);
    EXPECT_EQ(aliceClipboard->placed.size(), 2u);
    EXPECT_EQ(bobClipboard->placed.size(), 2u);

    // The session's end lets go of both clipboards.
    OleCheck(sharing->Terminate());
    ASSERT_TRUE(Ended(sharing.Get(), viewing.Get()));
    EXPECT_FALSE(aliceClipboard->Advised());
    EXPECT_FALSE(bobClipboard->Advised());
}

TEST_F(AssistanceServerTest, TheViewersUnavailablePresenceOrEndEndsTheSharer)
{
    for (const bool byPresence : {true, false}) {
        SCOPED_TRACE(byPresence ? "presence" : "the viewer ends");
        ComPtr<IVxXMPPVNCServer> sharing;
        auto viewing = Running(sharing);
        ASSERT_TRUE(viewing);
        OleCheck(viewing->RequestControl());
        ASSERT_TRUE(alice.WaitFor(kControlRequest, alice.Fired(kControlRequest).size() + 1));
        OleCheck(sharing->StartControl());
        ASSERT_TRUE(PumpPolling([&] { return ControlledOf(viewing.Get()); }, 20s));
        const std::size_t changes = alice.Fired(kControlChange).size();
        if (byPresence) {
            // Another resource of the viewer's account leaving changes nothing: its
            // message after its presence arrives while the session still runs.
            CorePeer other("ra2", "other");
            other.Send(u"<presence type='unavailable' to='" + aliceJid + u"'/>");
            other.Send(u"<message to='" + aliceJid + u"'><body>still there?</body></message>");
            ASSERT_TRUE(PumpPolling(
                [&] {
                    for (const TFired& f : alice.Fired(kReceiveXml))
                        if (f.wParam.ToString().find(u"still there?") != WideString::npos)
                            return true;
                    return false;
                },
                20s));
            EXPECT_EQ(StateOf(sharing.Get()), XMPPsisEstablished);
            EXPECT_TRUE(ControlledOf(sharing.Get()));
            OleCheck(bob.Session()->Send(u"<presence type='unavailable' to='" + aliceJid + u"'/>"));
            ASSERT_TRUE(PumpPolling([&] { return StateOf(sharing.Get()) == XMPPsisTerminate; }, 20s));
            ASSERT_TRUE(PumpPolling([&] { return StateOf(viewing.Get()) == XMPPsisTerminate; }, 20s));
            OleCheck(bob.Session()->Send(u"<presence/>"));
        } else {
            OleCheck(viewing->Terminate());
            EXPECT_EQ(StateOf(viewing.Get()), XMPPsisTerminate);
            ASSERT_TRUE(PumpPolling([&] { return StateOf(sharing.Get()) == XMPPsisTerminate; }, 20s));
        }
        EXPECT_FALSE(ControlledOf(sharing.Get()));
        EXPECT_TRUE(alice.WaitFor(kControlChange, changes + 1));
        sharing = nullptr;
        viewing = nullptr;
        alice.journal.clear();
        bob.journal.clear();
    }
}

TEST_F(AssistanceServerTest, WithoutAnX11SessionNothingIsOffered)
{
    const std::string display = std::getenv("DISPLAY");
    struct Case {
        const char* display;
        const char* wayland;
    };
    for (const Case c : {Case{nullptr, nullptr}, Case{display.c_str(), "wayland-0"}}) {
        if (c.display)
            setenv("DISPLAY", c.display, 1);
        else
            unsetenv("DISPLAY");
        if (c.wayland)
            setenv("WAYLAND_DISPLAY", c.wayland, 1);
        ComPtr<IVxXMPPVNCServer> sharing;
        EXPECT_EQ(service->Start(bobJid, 0, 0, 640, 480, sharing.ReleaseAndGetAddressOf()), E_NOTIMPL);
        EXPECT_FALSE(sharing);
        unsetenv("WAYLAND_DISPLAY");
    }
    setenv("DISPLAY", display.c_str(), 1);
    // A later offer is the first that arrives.
    ComPtr<IVxXMPPVNCServer> sharing;
    auto viewing = Offer(sharing);
    ASSERT_TRUE(viewing);
    EXPECT_EQ(bob.Fired(kOffer).size(), 1u);
    OleCheck(sharing->Terminate());
}

// The assistance objects of this program on two core sessions, with the
// local addresses switched off: the only stream host offered is the server's
// proxy65. The sharing object may be given a screen and input of the test's.
class AssistanceProxyTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!xvfb.Running())
            GTEST_SKIP() << "Xvfb not available";
        NetSwitches::SetLocalAddresses(std::vector<std::string>{});
        const WideString proxy = Utf8ToWide(server.Proxy65Host());
        SetProxyServiceSource([proxy] { return std::vector<WideString>{proxy}; });
        ClearStreamHost();
        bob.js.RegisterCallback(
            "/packet/iq[@type=\"set\"]/si[@profile=\"http://jabber.org/protocol/si/profile/remote-assistance\"]",
            {[this](const std::string&, TXMLTag* tag) {
                auto offer = MakeCom<TVxXMPPVNCClient>(bob.js);
                offer->ParserTag(*tag);
                offers.push_back(offer);
                offerXml.push_back(tag->XML());
            }});
        bob.js.RegisterCallback(
            "/packet/iq[@type=\"set\"]/query[@xmlns=\"http://jabber.org/protocol/bytestreams\"]",
            {[this](const std::string&, TXMLTag* tag) { lists.push_back(tag->XML()); }});
    }
    void TearDown() override
    {
        ClearStreamHost();
        SetProxyServiceSource(nullptr);
        NetSwitches::Reset();
    }

    rdtest::Xvfb xvfb{24};
    const XmppServer& server = XmppServer::Get();
    MessageLoop loop;
    CorePeer alice{"ra1", "proxy"};
    CorePeer bob{"ra2", "proxy"};
    MessageTarget window; // a view for Bob's viewers, which outlives them
    std::vector<ComPtr<TVxXMPPVNCClient>> offers;
    std::vector<WideString> offerXml;
    std::vector<WideString> lists;
};

TEST_F(AssistanceProxyTest, TheViewersPictureFollowsAnOffsetAreaThroughTheServersProxy)
{
    rdtest::Painter painter;
    painter.Desktop();
    const rd::TRDRect area{100, 50, 420, 290};
    const int w = area.Width(), h = area.Height();
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4, 0);
    const std::int64_t view = RegisterPaintTarget({pixels.data(), w, h, w * 4, TVxPixelFormat::Bgrx32, nullptr});
    const auto shown = [&] {
        std::vector<std::uint32_t> out;
        for (std::size_t i = 0; i < pixels.size(); i += 4)
            out.push_back(std::uint32_t(pixels[i + 2]) << 16 | std::uint32_t(pixels[i + 1]) << 8 | pixels[i]);
        return out;
    };

    auto service = MakeCom<TVxXMPPVNCService>(alice.js);
    ComPtr<IVxXMPPVNCServer> sharing;
    ASSERT_EQ(service->Start(bob.FullJid(), area.Left, area.Top, area.Right, area.Bottom,
                             sharing.ReleaseAndGetAddressOf()),
              S_OK);
    ASSERT_TRUE(PumpPolling([&] { return !offers.empty(); }, 20s));
    ComPtr<TVxXMPPVNCClient> viewing = offers.back();
    // The offer: the area's size at 8 bits a pixel, and only the method this side runs.
    const auto offered = CreateTagFromXML(offerXml.back());
    const TXMLTag* si = offered->GetFirstTag(u"si");
    ASSERT_TRUE(si);
    EXPECT_EQ(si->GetAttribute(u"mime-type"), u"text/plain");
    const TXMLTag* screen = si->GetFirstTag(u"screen");
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->GetAttribute(u"width"), u"320");
    EXPECT_EQ(screen->GetAttribute(u"height"), u"240");
    EXPECT_EQ(screen->GetAttribute(u"bitsperpel"), u"8");
    EXPECT_EQ(offered->QueryXPData(u"/iq/si/feature/x/field/option/value"), u"http://jabber.org/protocol/bytestreams");
    EXPECT_EQ(offerXml.back().find(u"ibb"), WideString::npos);
    ASSERT_EQ(viewing->Accept(view), S_OK);
    ASSERT_TRUE(PumpPolling([&] { return StateOf(sharing.Get()) == XMPPsisEstablished; }, 20s));
    EXPECT_TRUE(PumpPolling([&] { return shown() == painter.Expected(area); }, 20s)) << "whole area";
    painter.Fill(120, 70, 1, 1, 255, 255, 255);
    painter.Fill(150, 100, 200, 90, 10, 200, 90);
    EXPECT_TRUE(PumpPolling([&] { return shown() == painter.Expected(area); }, 20s)) << "changes";

    ASSERT_FALSE(lists.empty());
    const auto list = CreateTagFromXML(lists.back());
    const TXMLTagList hosts = list->GetFirstTag(u"query")->QueryTags(u"streamhost");
    ASSERT_EQ(hosts.Count(), 1);
    EXPECT_EQ(hosts.GetTag(0)->GetAttribute(u"jid"), Utf8ToWide(server.Proxy65Host()));

    OleCheck(sharing->Terminate());
    EXPECT_TRUE(PumpPolling([&] { return viewing->State() == XMPPsisTerminate; }, 20s));
    sharing = nullptr;
    viewing = nullptr;
    offers.clear();
    UnregisterPaintTarget(view);
}

// The host ends the session while the sharer replays a record the viewer sent
// under control: Terminate waits for that replay to finish, and nothing the
// viewer sent is replayed once it has returned, neither the rest of that
// record nor the key behind it. The sharer's input holds the record's first
// call until the main thread has returned from Terminate or waits in it.
TEST_F(AssistanceProxyTest, NoInputIsReplayedOnceTheSharerEndedTheSession)
{
    using rdtest::RecordingInput;
    const auto input = std::make_shared<RecordingInput::Log>();
    auto sharing = MakeCom<TVxXMPPVNCServer>(TTransferSession(alice.js));
    sharing->SetDesktopParts([input](std::function<void(const std::string&)>) {
        auto sink = std::make_unique<RecordingInput>();
        sink->log = input;
        return TVxDesktopParts{std::make_unique<rdtest::FakeScreen>(64, 48), std::move(sink)};
    });
    sharing->Request(bob.FullJid(), {0, 0, 64, 48});
    ASSERT_TRUE(PumpPolling([&] { return !offers.empty(); }, 20s));
    ComPtr<TVxXMPPVNCClient> viewing = offers.back();
    ASSERT_EQ(viewing->Accept(static_cast<std::int64_t>(window.Handle())), S_OK);
    ASSERT_TRUE(PumpPolling(
        [&] { return sharing->State() == XMPPsisEstablished && viewing->State() == XMPPsisEstablished; }, 20s));
    // Control is the answer to the viewer's request.
    OleCheck(viewing->RequestControl());
    OleCheck(sharing->StartControl());
    ASSERT_TRUE(PumpPolling([&] { return ControlledOf(viewing.Get()); }, 20s));

    {
        std::lock_guard lock(input->m);
        input->gated = true;
    }
    // Whatever fails, the held call is let go before the session ends.
    struct OpenOnExit {
        RecordingInput::Log& log;
        ~OpenOnExit() { log.Open(); }
    } opener{*input};
    // A left press at (5, 6), then a key.
    SendMessage(window.Handle(), kMouseMove, kLeftButton, (6 << 16) | 5);
    SendMessage(window.Handle(), kKeyDown, 'A', 0);
    ASSERT_TRUE(PumpPolling(
        [&] {
            std::lock_guard lock(input->m);
            return input->entered;
        },
        20s));

    std::atomic<pid_t> mainThread{CurrentTid()};
    std::atomic<bool> returned{false}, settled{false}, returnedDuringReplay{false};
    std::thread watcher([&] {
        settled = WaitParkedOrDone(mainThread, returned);
        returnedDuringReplay = returned.load();
        input->Open();
    });
    const HRESULT ended = sharing->Terminate();
    const std::vector<std::string> atReturn = input->Lines();
    returned = true;
    watcher.join();
    EXPECT_EQ(ended, S_OK);
    EXPECT_TRUE(settled);
    EXPECT_FALSE(returnedDuringReplay) << "Terminate did not wait for the replay in progress";
    // The held record was replayed whole before Terminate returned. (Only a
    // wait of the main thread elsewhere, taken for Terminate's, lets the key
    // go before Terminate began: then it is in this list too.)
    const std::vector<std::string> held{"move 5,6", "button 1 down"};
    EXPECT_EQ(std::vector<std::string>(atReturn.begin(),
                                       atReturn.begin() + std::ptrdiff_t(std::min(atReturn.size(), held.size()))),
              held);
    EXPECT_FALSE(ControlledOf(sharing.Get()));
    // The viewer hears of the end once the sharer has stopped reading.
    EXPECT_TRUE(PumpPolling([&] { return viewing->State() == XMPPsisTerminate; }, 20s));
    EXPECT_EQ(input->Lines(), atReturn) << "input replayed after Terminate returned";
    EXPECT_FALSE(ControlledOf(viewing.Get()));
    sharing = nullptr;
    viewing = nullptr;
    offers.clear();
}

} // namespace
