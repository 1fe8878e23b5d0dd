// The X11 sharing side under Xvfb at 24 and 16 bits: a test client draws on the
// root window, the sharer captures it through MIT-SHM and DAMAGE, the viewer's
// picture must equal the screen reduced to 8-bit colour; XTEST input only after
// a grant. Main thread plus the owners' reading threads.
// Before the X11 headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "SessionHarness.h"
#include "X11Fixture.h"

#include "REZAVoz/RemoteDesktop/X11Desktop.h"

#include <cstdlib>
#include <mutex>
#include <string>

using namespace rd;
using namespace rdtest;

namespace {

// What the sharer's thread puts on the clipboard, read by the test's thread.
class Clipboard {
public:
    void Set(const std::string& text)
    {
        const std::lock_guard lock(mutex_);
        text_ = text;
    }
    std::string Text() const
    {
        const std::lock_guard lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_ = "kept";
};

std::unique_ptr<IRDInputSink> Input(std::shared_ptr<Clipboard> clipboard)
{
    return CreateX11InputSink([clipboard](const std::string& t) { clipboard->Set(t); });
}

} // namespace

class RDX11 : public ::testing::TestWithParam<int> {};

TEST_P(RDX11, ViewerSeesTheScreenInEightBitColour)
{
    Xvfb server(GetParam());
    if (!server.Running())
        GTEST_SKIP() << "Xvfb not available";
    ASSERT_TRUE(X11SharingAvailable());
    Painter painter;
    for (const TRDRect area : {TRDRect{0, 0, 640, 480}, TRDRect{100, 50, 420, 290}}) {
        painter.Desktop();
        Session s(CreateX11ScreenSource(), Input(std::make_shared<Clipboard>()), area);
        EXPECT_TRUE(s.Until([&] { return s.viewer->Bitmap() == painter.Expected(area); })) << "full update";
        painter.Fill(120, 70, 1, 1, 255, 255, 255);
        painter.Fill(150, 100, 200, 90, 10, 200, 90);
        EXPECT_TRUE(s.Until([&] { return s.viewer->Bitmap() == painter.Expected(area); })) << "incremental update";
        painter.Fill(0, 0, 640, 480, 255, 128, 64);
        EXPECT_TRUE(s.Until([&] { return s.viewer->Bitmap() == painter.Expected(area); })) << "whole screen";
    }
}

TEST_P(RDX11, InputIsReplayedOnlyWhileControlled)
{
    Xvfb server(GetParam());
    if (!server.Running())
        GTEST_SKIP() << "Xvfb not available";
    Painter painter;
    Display* d = painter.dpy_;
    // A test window at (200, 150) that records button presses.
    const Window win = XCreateSimpleWindow(d, painter.root_, 200, 150, 80, 60, 0, 0, 0xFFFFFF);
    XSelectInput(d, win, ButtonPressMask);
    XMapWindow(d, win);
    XSync(d, False);
    auto pointer = [&] {
        Window r, c;
        int x, y, wx, wy;
        unsigned m;
        XQueryPointer(d, painter.root_, &r, &c, &x, &y, &wx, &wy, &m);
        return std::make_pair(x, y);
    };
    auto pressed = [&] {
        XEvent ev;
        return XCheckTypedWindowEvent(d, win, ButtonPress, &ev) == True;
    };
    const auto start = pointer();
    auto clipboard = std::make_shared<Clipboard>();
    const TRDRect area{100, 50, 420, 290};
    Session s(CreateX11ScreenSource(), Input(clipboard), area);
    ASSERT_TRUE(s.Until([&] { return s.viewer->ServerInfo().Width == 320; }));

    // Records from a viewer without control: nothing moves, nothing is pressed.
    const std::uint8_t raw[] = {REQUEST_MOUSEUPDATE, MOUSE_LEFTMASK, 110, 0, 120, 0, REQUEST_MOUSEUPDATE, 0, 110, 0, 120, 0,
                                REQUEST_CLIPBOARDCHANGED, 2, 0, 0, 0, 'h', 'i', REQUEST_CONTROLSERVER, 1};
    s.pipe.Sender(1)(raw, sizeof raw);
    ASSERT_TRUE(s.Until([&] { return s.requests == 1; }));
    XSync(d, False);
    EXPECT_EQ(pointer(), start);
    EXPECT_FALSE(pressed());
    EXPECT_EQ(clipboard->Text(), "kept");

    s.viewer->RequestControl();
    s.sharer->StartControl();
    ASSERT_TRUE(s.Until([&] { return s.viewer->Controled(); }));
    // (110, 120) in the area is (210, 170) on the screen, inside the test window.
    s.viewer->DrawWindowMessage(WM_MOUSEMOVE, MK_LBUTTON, (120 << 16) | 110);
    s.viewer->DrawWindowMessage(WM_MOUSEMOVE, 0, (120 << 16) | 110);
    EXPECT_TRUE(s.Until([&] { return pressed(); }));
    EXPECT_EQ(pointer(), std::make_pair(210, 170));
    s.viewer->ClipboardChanged("hello");
    EXPECT_TRUE(s.Until([&] { return clipboard->Text() == "hello"; }));

    s.sharer->StopControl();
    EXPECT_TRUE(s.Until([&] { return !s.viewer->Controled(); }));
    XDestroyWindow(d, win);
    XSync(d, False);
}

INSTANTIATE_TEST_SUITE_P(Depths, RDX11, ::testing::Values(24, 16));

TEST(RDX11Check, SharingNeedsAnX11SessionWithItsExtensions)
{
    std::string reason = "stale";
    {
        Xvfb server(24);
        if (!server.Running())
            GTEST_SKIP() << "Xvfb not available";
        EXPECT_TRUE(X11SharingAvailable(&reason));
        EXPECT_EQ(reason, "");
        // The same display seen from a Wayland session is XWayland's.
        setenv("WAYLAND_DISPLAY", "wayland-0", 1);
        EXPECT_FALSE(X11SharingAvailable(&reason));
        EXPECT_NE(reason.find("XWayland"), std::string::npos) << reason;
        unsetenv("WAYLAND_DISPLAY");
    }
    for (const char* missing : {"MIT-SHM", "DAMAGE", "XTEST"}) {
        Xvfb server(24, "640x480", {missing});
        ASSERT_TRUE(server.Running());
        EXPECT_FALSE(X11SharingAvailable(&reason)) << missing;
        EXPECT_EQ(reason, std::string("the X11 display lacks the extension ") + missing);
    }
    unsetenv("DISPLAY");
    EXPECT_FALSE(X11SharingAvailable(&reason));
    EXPECT_EQ(reason, "no X11 display (DISPLAY is not set)");
    EXPECT_EQ(VirtualKeyToKeysym('A'), 0x61u);
    EXPECT_EQ(VirtualKeyToKeysym(0x0D), 0xFF0Du);
    EXPECT_EQ(VirtualKeyToKeysym(0xFF), 0u);
}
