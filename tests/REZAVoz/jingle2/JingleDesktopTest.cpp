// Jingle desktop sessions between two accounts through the harness's ejabberd,
// the sharer capturing the harness's Xvfb: the viewer's picture and the host's
// paint target follow the screen, control is asked, granted and given back,
// the sharer's end ends the viewer's session. Without an X11 display, or in a
// Wayland session, the sharer refuses before any offer leaves.
// Before the X11 headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "JingleServerFixture.h"
#include "REZAVoz/RemoteDesktop/ColorTransfer.h"
#include "REZAVoz/jingle2/VxJingleVNCSession.h"
#include "platform/sys/PaintTarget.h"
#include "platform/loop/MessageTarget.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

using namespace vx;
using vxtest::JingleServerTest;

namespace {

// Paints rectangles of the Xvfb root window.
class Painter {
public:
    Painter() : dpy_(XOpenDisplay(nullptr)) {}
    ~Painter()
    {
        if (dpy_)
            XCloseDisplay(dpy_);
    }
    bool Open() const { return dpy_ != nullptr; }
    void Fill(int x, int y, int w, int h, std::uint32_t rgb)
    {
        const Window root = DefaultRootWindow(dpy_);
        GC gc = XCreateGC(dpy_, root, 0, nullptr);
        XSetForeground(dpy_, gc, rgb);
        XFillRectangle(dpy_, root, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XFreeGC(dpy_, gc);
        XSync(dpy_, False);
    }

private:
    Display* dpy_;
};

// A colour as the viewer shows it: the engine sends 8 bits a pixel.
std::uint32_t Shown(std::uint32_t rgb) { return rd::TranslatePixel8To32(rd::TranslatePixel32To8(rgb)); }

// Restores an environment variable when it goes.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name)
    {
        if (const char* v = std::getenv(name))
            value_ = v, had_ = true;
    }
    ~EnvGuard()
    {
        if (had_)
            setenv(name_, value_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::string value_;
    bool had_ = false;
};

class JingleDesktopTest : public JingleServerTest {
protected:
    JingleDesktopTest() { resource = "desktop"; }
    void SetUp() override
    {
        JingleServerTest::SetUp();
        Watch(u"/event/xmpp/jingle/assistance/control/request");
        Watch(u"/event/xmpp/jingle/assistance/control/change");
    }
    // The control-change values fired for the session so far.
    std::vector<bool> Changes(IVxJingleSession* s)
    {
        std::vector<bool> out;
        for (const auto& e : seen)
            if (e.path == "/event/xmpp/jingle/assistance/control/change" &&
                e.wParam.ToDispatch().As<IVxJingleSession>().Get() == s)
                out.push_back(e.lParam.ToBool());
        return out;
    }
    std::size_t Requests(IVxJingleSession* s)
    {
        std::size_t n = 0;
        for (const auto& e : seen)
            n += e.path == "/event/xmpp/jingle/assistance/control/request" &&
                 e.wParam.ToDispatch().As<IVxJingleSession>().Get() == s;
        return n;
    }
    static bool Controled(IVxJingleSession* s)
    {
        WordBool v = VARIANT_FALSE;
        ComPtr<IVxJingleVNCSession> vnc = ComPtr<IVxJingleSession>(s).As<IVxJingleVNCSession>();
        vnc->Get_Controled(&v);
        return v != VARIANT_FALSE;
    }
    ComPtr<IVxJingleSession> NewShare(std::int32_t width, std::int32_t height)
    {
        ComPtr<IVxJingleSession> share;
        EXPECT_EQ(managerA->New(bob->FullJid(), XMPPJstVNC, share.ReleaseAndGetAddressOf()), S_OK);
        if (!share)
            return share;
        ComPtr<IVxJingleVNCSession> vnc = share.As<IVxJingleVNCSession>();
        vnc->Set_Width(width);
        vnc->Set_Height(height);
        return share;
    }
};

TEST_F(JingleDesktopTest, ScreenIsSharedViewedAndControlled)
{
    Painter painter;
    ASSERT_TRUE(painter.Open()) << "the xvfb fixture's display";
    const std::uint32_t background = 0x2060A0, mark = 0xF0C020;
    painter.Fill(0, 0, 320, 240, background);

    ComPtr<IVxJingleSession> share = NewShare(320, 240);
    ASSERT_TRUE(share);
    ASSERT_EQ(share->Start(), S_OK);
    // Before the connection stands, asking for control does nothing.
    ComPtr<IVxJingleVNCSession> sharer = share.As<IVxJingleVNCSession>();
    EXPECT_EQ(sharer->StartControl(), S_OK);
    EXPECT_FALSE(Controled(share.Get()));

    ComPtr<IVxJingleVNCSession> viewer = Offered<IVxJingleVNCSession>(Sid(share.Get()));
    ASSERT_TRUE(viewer);
    ComPtr<IVxJingleSession> view = viewer.As<IVxJingleSession>();
    std::int32_t width = 0, height = 0;
    viewer->Get_Width(&width);
    viewer->Get_Height(&height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);

    // The host's view: a window and a paint target under its handle.
    int windowSaw = 0;
    MessageTarget window([&](UINT, WPARAM, LPARAM) { return ++windowSaw, LRESULT(0); });
    std::vector<std::uint8_t> pixels(320 * 240 * 4, 0);
    std::mutex pixelLock;
    ASSERT_TRUE(RegisterPaintTargetAs(static_cast<std::int64_t>(window.Handle()),
                                      {pixels.data(), 320, 240, 320 * 4, TVxPixelFormat::Bgrx32, &pixelLock}));
    auto painted = [&](int x, int y) {
        std::lock_guard l(pixelLock);
        const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * 320 + static_cast<std::size_t>(x)) * 4];
        return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
    };
    viewer->Set_Hwnd(static_cast<std::int64_t>(window.Handle()));
    ASSERT_EQ(view->Start(), S_OK);
    ASSERT_TRUE(Pump([&] {
        return StateOf(share.Get()) == XMPPJssEstablished && StateOf(view.Get()) == XMPPJssEstablished;
    }));

    auto thread = std::dynamic_pointer_cast<TVxJingleVNCThread>(
        static_cast<TVxJingleVNCSession*>(viewer.Get())->WorkerThread());
    ASSERT_TRUE(thread);
    auto shows = [&](int x, int y, std::uint32_t rgb) {
        std::int32_t w = 0;
        const auto picture = thread->ViewerPicture(&w);
        return w == 320 && picture[static_cast<std::size_t>(y) * 320 + static_cast<std::size_t>(x)] == Shown(rgb) &&
               painted(x, y) == Shown(rgb);
    };
    EXPECT_TRUE(Pump([&] { return shows(0, 0, background) && shows(319, 239, background); })) << "full update";
    painter.Fill(100, 80, 40, 30, mark);
    EXPECT_TRUE(Pump([&] { return shows(100, 80, mark) && shows(139, 109, mark) && shows(99, 80, background); }))
        << "incremental update";

    // The viewer asks; the sharing host is told and grants; both sides see it.
    ASSERT_EQ(viewer->StartControl(), S_OK);
    ASSERT_TRUE(Pump([&] { return Requests(share.Get()) == 1; }));
    EXPECT_FALSE(Controled(share.Get()));
    ASSERT_EQ(sharer->StartControl(), S_OK);
    ASSERT_TRUE(Pump([&] { return Changes(share.Get()).size() == 1 && Changes(view.Get()).size() == 1; }));
    EXPECT_EQ(Changes(share.Get()), std::vector<bool>{true});
    EXPECT_EQ(Changes(view.Get()), std::vector<bool>{true});
    EXPECT_TRUE(Controled(share.Get()));
    EXPECT_TRUE(Controled(view.Get()));

    // The viewer gives control back.
    ASSERT_EQ(viewer->StopControl(), S_OK);
    ASSERT_TRUE(Pump([&] { return Changes(share.Get()).size() == 2 && Changes(view.Get()).size() == 2; }));
    EXPECT_FALSE(Changes(share.Get()).back());
    EXPECT_FALSE(Changes(view.Get()).back());
    EXPECT_FALSE(Controled(share.Get()));
    EXPECT_FALSE(Controled(view.Get()));

    // Asked and granted again, then ended by the sharer.
    ASSERT_EQ(viewer->StartControl(), S_OK);
    ASSERT_TRUE(Pump([&] { return Requests(share.Get()) == 2; }));
    ASSERT_EQ(sharer->StartControl(), S_OK);
    ASSERT_TRUE(Pump([&] { return Controled(view.Get()); }));
    ASSERT_EQ(sharer->StopControl(), S_OK);
    ASSERT_TRUE(Pump([&] { return Changes(view.Get()).size() == 4; }));
    EXPECT_FALSE(Controled(view.Get()));
    EXPECT_FALSE(Controled(share.Get()));

    // The sharer's end reaches the viewer through the session-terminate.
    ASSERT_EQ(share->Terminate(), S_OK);
    EXPECT_TRUE(Pump([&] { return StateOf(view.Get()) == XMPPJssTerminate; }));
    thread.reset();
    UnregisterPaintTarget(static_cast<std::int64_t>(window.Handle()));
}

TEST_F(JingleDesktopTest, NoShareWithoutAnX11SessionAndNoOfferOfABadScreen)
{
    {
        EnvGuard display("DISPLAY");
        ComPtr<IVxJingleSession> share = NewShare(320, 240);
        unsetenv("DISPLAY");
        EXPECT_EQ(share->Start(), E_NOTIMPL);
    }
    {
        EnvGuard wayland("WAYLAND_DISPLAY");
        setenv("WAYLAND_DISPLAY", "wayland-0", 1);
        ComPtr<IVxJingleSession> share = NewShare(320, 240);
        EXPECT_EQ(share->Start(), E_NOTIMPL);
        EXPECT_EQ(StateOf(share.Get()), XMPPJssInitiate);
    }
    // A screen the engine cannot take is not offered either.
    ComPtr<IVxJingleSession> tooWide = NewShare(8193, 240);
    EXPECT_EQ(tooWide->Start(), E_INVALIDARG);

    // A peer's offer of a screen out of range gets an error and makes no session.
    vxtest::CorePeer carol("carol", "desk");
    int errors = 0;
    carol.js.RegisterCallback("/packet/iq[@type=\"error\"]", {[&](const std::string&, TXMLTag*) { ++errors; }});
    carol.Send(u"<iq type='set' id='v1' to='" + bob->FullJid() + u"'><jingle xmlns='urn:xmpp:jingle:1' "
               u"action='session-initiate' sid='wide' initiator='" + carol.FullJid() + u"'><content>"
               u"<description xmlns='urn:xmpp:jingle:apps:remote-assistance:1' media='screen'>"
               u"<vnc><screen width='0' height='240'/></vnc></description></content></jingle></iq>");
    ASSERT_TRUE(Pump([&] { return errors == 1; }));

    // A file offer sent after the refusals arrives; nothing before it did.
    ComPtr<IVxJingleSession> file;
    ASSERT_EQ(managerA->New(bob->FullJid(), XMPPJstFile, file.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(file->Start(), S_OK);
    ASSERT_TRUE(Offered(Sid(file.Get())));
    std::int32_t count = -1;
    managerB->Get_Count(&count);
    EXPECT_EQ(count, 1);
}

} // namespace
