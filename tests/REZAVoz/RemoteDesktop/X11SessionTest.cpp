// The X11 sharing side under Xvfb at 24 and 16 bits: a test client draws on the
// root window, the sharer captures it through MIT-SHM and DAMAGE, the viewer's
// picture must equal the screen reduced to 8-bit colour; XTEST input only after
// a grant. Main thread plus the owners' reading threads.
#include "SessionHarness.h"

#include "REZAVoz/RemoteDesktop/ColorTransfer.h"
#include "REZAVoz/RemoteDesktop/X11Desktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace rd;
using namespace rdtest;

namespace {

// A throw-away Xvfb of 640 x 480 at the given depth; DISPLAY points at it while it lives.
class Xvfb {
public:
    explicit Xvfb(int depth)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 3);
            const std::string screen = "640x480x" + std::to_string(depth);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty()) {
            display_ = ":" + number;
            setenv("DISPLAY", display_.c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
        }
    }
    ~Xvfb()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        unsetenv("DISPLAY");
    }
    bool Running() const { return !display_.empty(); }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// The drawing test client.
class Painter {
public:
    Painter() : dpy_(XOpenDisplay(nullptr)), root_(DefaultRootWindow(dpy_)), gc_(XCreateGC(dpy_, root_, 0, nullptr)) {}
    ~Painter()
    {
        XFreeGC(dpy_, gc_);
        XCloseDisplay(dpy_);
    }
    void Fill(int x, int y, int w, int h, unsigned short r, unsigned short g, unsigned short b)
    {
        XColor c{};
        c.red = static_cast<unsigned short>(r * 257);
        c.green = static_cast<unsigned short>(g * 257);
        c.blue = static_cast<unsigned short>(b * 257);
        XAllocColor(dpy_, DefaultColormap(dpy_, DefaultScreen(dpy_)), &c);
        XSetForeground(dpy_, gc_, c.pixel);
        XFillRectangle(dpy_, root_, gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XSync(dpy_, False);
    }
    // A small desktop: background, two windows with title bars and text-like specks.
    void Desktop()
    {
        Fill(0, 0, 640, 480, 58, 110, 165);
        Fill(40, 30, 300, 200, 240, 240, 240);
        Fill(40, 30, 300, 20, 32, 64, 128);
        for (int i = 0; i < 40; ++i)
            Fill(50 + (i % 10) * 25, 60 + (i / 10) * 30, 14, 9, 16, 16, 16);
        Fill(260, 180, 330, 250, 200, 120, 40);
    }
    // The area as the viewer must see it: each pixel reduced to 8 bits and back.
    std::vector<std::uint32_t> Expected(const TRDRect& a)
    {
        XImage* img = XGetImage(dpy_, root_, a.Left, a.Top, unsigned(a.Width()), unsigned(a.Height()), AllPlanes, ZPixmap);
        std::vector<std::uint32_t> out;
        for (int y = 0; y < a.Height(); ++y)
            for (int x = 0; x < a.Width(); ++x) {
                const unsigned long p = XGetPixel(img, x, y);
                const std::uint8_t b8 = img->bits_per_pixel == 16 ? TranslatePixel16To8(static_cast<std::uint16_t>(p))
                                                                    : TranslatePixel32To8(static_cast<std::uint32_t>(p));
                out.push_back(TranslatePixel8To32(b8));
            }
        XDestroyImage(img);
        return out;
    }
    Display* dpy_;
    Window root_;
    GC gc_;
};

std::unique_ptr<IRDInputSink> Input(std::shared_ptr<std::string> clipboard)
{
    return CreateX11InputSink([clipboard](const std::string& t) { *clipboard = t; });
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
        Session s(CreateX11ScreenSource(), Input(std::make_shared<std::string>()), area);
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
    auto clipboard = std::make_shared<std::string>("kept");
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
    EXPECT_EQ(*clipboard, "kept");

    s.sharer->StartControl();
    ASSERT_TRUE(s.Until([&] { return s.viewer->Controled(); }));
    // (110, 120) in the area is (210, 170) on the screen, inside the test window.
    s.viewer->DrawWindowMessage(WM_MOUSEMOVE, MK_LBUTTON, (120 << 16) | 110);
    s.viewer->DrawWindowMessage(WM_MOUSEMOVE, 0, (120 << 16) | 110);
    EXPECT_TRUE(s.Until([&] { return pressed(); }));
    EXPECT_EQ(pointer(), std::make_pair(210, 170));
    s.viewer->ClipboardChanged("hello");
    EXPECT_TRUE(s.Until([&] { return *clipboard == "hello"; }));

    s.sharer->StopControl();
    EXPECT_TRUE(s.Until([&] { return !s.viewer->Controled(); }));
    XDestroyWindow(d, win);
    XSync(d, False);
}

INSTANTIATE_TEST_SUITE_P(Depths, RDX11, ::testing::Values(24, 16));

TEST(RDX11Check, NoSharingWithoutAnX11Display)
{
    unsetenv("DISPLAY");
    std::string reason;
    EXPECT_FALSE(X11SharingAvailable(&reason));
    EXPECT_EQ(reason, "no X11 display");
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    EXPECT_FALSE(X11SharingAvailable(&reason));
    EXPECT_EQ(reason, "a Wayland session shows X clients only");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(VirtualKeyToKeysym('A'), 0x61u);
    EXPECT_EQ(VirtualKeyToKeysym(0x0D), 0xFF0Du);
    EXPECT_EQ(VirtualKeyToKeysym(0xFF), 0u);
}
