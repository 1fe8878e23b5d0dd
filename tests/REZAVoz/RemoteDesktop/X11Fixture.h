// A throw-away Xvfb at a chosen depth and a client that draws on its root
// window, for the X11 tests and benchmarks of the sharing side. Main thread.
#pragma once

#include "REZAVoz/RemoteDesktop/ColorTransfer.h"
#include "REZAVoz/RemoteDesktop/RDPublic.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace rdtest {

using namespace rd;

// A throw-away Xvfb at the given depth (640 x 480 unless `size` says otherwise),
// with the named extensions switched off; DISPLAY points at it while it lives.
class Xvfb {
public:
    explicit Xvfb(int depth, const std::string& size = "640x480", const std::vector<std::string>& disabled = {})
    {
        // Built before fork: the child only calls what is safe after it.
        std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-screen", "0", size + "x" + std::to_string(depth),
                                      "-nolisten", "tcp", "-noreset"};
        for (const std::string& name : disabled) {
            args.push_back("-extension");
            args.push_back(name);
        }
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 3);
            execvp("Xvfb", argv.data());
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

} // namespace rdtest
