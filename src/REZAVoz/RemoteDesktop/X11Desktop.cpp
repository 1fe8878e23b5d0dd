// X11 capture (capture thread) and input replay (owner's thread), each on a
// connection of its own.
#include "REZAVoz/RemoteDesktop/X11Desktop.h"
#include "platform/sys/X11Display.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace rd {

namespace {

// Reads an area of the X root window into a pixel buffer, reports which parts of it changed, and
// replays pointer and key input. On the capture side, Open must succeed before Capture or
// WaitForChanges, since both use its connection, image and damage object without checking them.
// WaitForChanges then feeds area-relative rectangles to the region, and Capture copies such
// rectangles into the buffer. Close undoes whatever part of Open was reached and also serves its
// failures. The input side opens its own connection on first use, and a failed attempt turns its X
// events into no-ops.
struct DisplayCloser {
    void operator()(Display* d) const noexcept { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

class X11ScreenSource final : public IRDScreenSource {
public:
    // Non-blocking, so WaitForChanges can test for a wake-up without getting stuck in read.
    X11ScreenSource() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~X11ScreenSource() override
    {
        Close();
        if (wakeFd_ >= 0)
            ::close(wakeFd_);
    }

    // Starts from a closed state, so it can be called again for another area. Each failure goes
    // through Fail, which releases what was acquired so far and returns false.
    bool Open(const TRDRect& area) override
    {
        Close();
        dpy_.reset(XOpenDisplay(nullptr));
        if (!dpy_)
            return false;
        Display* d = dpy_.get();
        int damageError;
        if (!XShmQueryExtension(d) || !XDamageQueryExtension(d, &damageEvent_, &damageError))
            return Fail();
        const int screen = DefaultScreen(d);
        root_ = RootWindow(d, screen);
        // The area is in root coordinates and must lie wholly on the screen; an empty one is
        // refused as well.
        if (area.Left < 0 || area.Top < 0 || area.Right > DisplayWidth(d, screen) ||
            area.Bottom > DisplayHeight(d, screen) || area.Empty())
            return Fail();
        area_ = area;
        Visual* visual = DefaultVisual(d, screen);
        image_ = XShmCreateImage(d, visual, static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, nullptr, &shm_,
                                 static_cast<unsigned>(area.Width()), static_cast<unsigned>(area.Height()));
        if (!image_)
            return Fail();
        // The pixel layouts the colour tables read: 0x00RRGGBB or RGB565, in host order.
        const bool rgb32 = image_->bits_per_pixel == 32 && image_->red_mask == 0xFF0000 &&
                           image_->green_mask == 0xFF00 && image_->blue_mask == 0xFF;
        const bool rgb16 = image_->bits_per_pixel == 16 && image_->red_mask == 0xF800 &&
                           image_->green_mask == 0x07E0 && image_->blue_mask == 0x001F;
        if ((!rgb32 && !rgb16) || image_->byte_order != (ImageByteOrder(d)) || ImageByteOrder(d) != LSBFirst)
            return Fail();
        bytesPerPixel_ = rgb32 ? 4 : 2;
        shm_.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * std::size_t(image_->height),
                            IPC_CREAT | 0600);
        if (shm_.shmid < 0)
            return Fail();
        shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        // Marked for removal at once: it goes when both sides have detached.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        // shmat reports failure as -1, not null. The pointer is reset to null so that Close does
        // not try to detach it.
        if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
            shm_.shmaddr = image_->data = nullptr;
            return Fail();
        }
        shm_.readOnly = False;
        if (!XShmAttach(d, &shm_))
            return Fail();
        // Set only once the attach request was made, so that Close detaches only then.
        attached_ = true;
        damage_ = XDamageCreate(d, root_, XDamageReportRawRectangles);
        // Waits until the server has handled the attach and damage requests, before Capture and
        // WaitForChanges rely on them.
        XSync(d, False);
        return true;
    }

    int BytesPerPixel() const override { return bytesPerPixel_; }

    // `r` is relative to the shared area and must lie inside it. `buffer` holds the whole area in
    // rows of width times pixel size without padding, and only the bytes of `r` are written. If
    // the server read fails, the buffer keeps its old contents. On a 1920 x 1080 area, a 960 x 540
    // rectangle is just large enough for the shared-memory path: 518400 * 4 = 2073600.
    void Capture(const TRDRect& r, std::uint8_t* buffer) override
    {
        Display* d = dpy_.get();
        const std::size_t bpp = std::size_t(bytesPerPixel_);
        const std::size_t stride = std::size_t(area_.Width()) * bpp;
        const std::size_t span = std::size_t(r.Width()) * bpp;
        // Large areas in one shared-memory read of the whole area; small ones alone.
        if (std::size_t(r.Width()) * std::size_t(r.Height()) * 4 >= std::size_t(area_.Width()) * std::size_t(area_.Height())) {
            if (!XShmGetImage(d, root_, image_, area_.Left, area_.Top, AllPlanes))
                return;
            // Rows are copied one by one because the image's bytes_per_line may include padding
            // that the buffer's stride does not have.
            for (int y = r.Top; y < r.Bottom; ++y)
                std::memcpy(buffer + std::size_t(y) * stride + std::size_t(r.Left) * bpp,
                            image_->data + std::size_t(y) * std::size_t(image_->bytes_per_line) + std::size_t(r.Left) * bpp,
                            span);
            return;
        }
        XImage* img = XGetImage(d, root_, area_.Left + r.Left, area_.Top + r.Top, static_cast<unsigned>(r.Width()),
                                static_cast<unsigned>(r.Height()), AllPlanes, ZPixmap);
        if (!img)
            return;
        // This image holds only `r`, so its rows count from 0 while the buffer's start at r.Top. A
        // pixel size other than the one found in Open would not fit the buffer, and nothing is
        // copied then.
        if (std::size_t(img->bits_per_pixel) == bpp * 8)
            for (int y = 0; y < r.Height(); ++y)
                std::memcpy(buffer + std::size_t(r.Top + y) * stride + std::size_t(r.Left) * bpp,
                            img->data + std::size_t(y) * std::size_t(img->bytes_per_line), span);
        XDestroyImage(img);
    }

    // Blocks until a change inside the area has been added to `region` or Wake was called. Damage
    // wholly outside the area does not end the wait.
    void WaitForChanges(TRgnObject& region) override
    {
        Display* d = dpy_.get();
        for (;;) {
            bool changed = false;
            // Xlib may already hold events read from the socket, which poll cannot see, so its
            // queue is drained before sleeping.
            while (XPending(d)) {
                XEvent ev;
                XNextEvent(d, &ev);
                if (ev.type != damageEvent_ + XDamageNotify)
                    continue;
                const auto& dn = reinterpret_cast<const XDamageNotifyEvent&>(ev);
                // Damage arrives in root coordinates; it is shifted to the area's origin and
                // clipped. With the area starting at x = 100, damage at x = 90 and 20 wide becomes
                // -10 to 10, then 0 to 10.
                const TRDRect r = Intersect({dn.area.x - area_.Left, dn.area.y - area_.Top,
                                             dn.area.x + dn.area.width - area_.Left, dn.area.y + dn.area.height - area_.Top},
                                            {0, 0, area_.Width(), area_.Height()});
                if (!r.Empty()) {
                    region.AddRect(r);
                    changed = true;
                }
            }
            std::uint64_t count;
            // The read resets the eventfd counter, so several wake-ups collapse into one. One sent
            // before the wait began is still found here.
            const bool woken = ::read(wakeFd_, &count, sizeof count) == sizeof count;
            if (changed || woken)
                return;
            // Sleeps without a timeout on both sources; the loop then looks at both again,
            // whichever fired.
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            ::poll(fds, 2, -1);
        }
    }

    // Touches only the eventfd and no Xlib state, so it can be called while another thread sits in
    // WaitForChanges.
    void Wake() override
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
    }

    // Each part is released only if it was acquired and is then reset, so a second call or one
    // after a half-finished Open does no harm. The display goes last because the steps before it
    // still need the connection.
    void Close() override
    {
        Display* d = dpy_.get();
        if (d && damage_)
            XDamageDestroy(d, damage_);
        damage_ = 0;
        if (d && attached_)
            XShmDetach(d, &shm_);
        attached_ = false;
        // Lets the server handle the detach before the segment is unmapped on this side.
        if (d)
            XSync(d, False);
        if (shm_.shmaddr)
            shmdt(shm_.shmaddr);
        shm_ = {};
        if (image_) {
            // The pixels belonged to the segment detached above, so the image must not point at
            // them when it is destroyed.
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
        }
        dpy_.reset();
    }

private:
    bool Fail()
    {
        Close();
        return false;
    }

    DisplayPtr dpy_;
    Window root_ = 0;
    TRDRect area_;
    int bytesPerPixel_ = 4;
    int damageEvent_ = 0;
    Damage damage_ = 0;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
    bool attached_ = false;
    int wakeFd_;
};

class X11InputSink final : public IRDInputSink {
public:
    explicit X11InputSink(std::function<void(const std::string&)> setClipboard)
        : setClipboard_(std::move(setClipboard))
    {
    }

    // Coordinates go to the server as screen positions without any shift. The flush matters
    // because this connection reads no events, and the request could otherwise wait in Xlib's
    // output buffer.
    void MoveTo(int x, int y) override
    {
        if (Display* d = Dpy()) {
            XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
            XFlush(d);
        }
    }
    void Button(int button, bool down) override
    {
        if (Display* d = Dpy()) {
            XTestFakeButtonEvent(d, static_cast<unsigned>(button), down, CurrentTime);
            XFlush(d);
        }
    }
    void Wheel(bool forward) override
    {
        if (Display* d = Dpy()) {
            // X has no wheel event: a notch is a press and release of button 4 (forward) or 5
            // (backward).
            const unsigned button = forward ? 4 : 5;
            XTestFakeButtonEvent(d, button, True, CurrentTime);
            XTestFakeButtonEvent(d, button, False, CurrentTime);
            XFlush(d);
        }
    }
    void Key(std::uint32_t virtualKey, bool down) override
    {
        Display* d = Dpy();
        // Only this one key is faked, with no modifiers added: a capital letter needs the peer's
        // own Shift events around it.
        const KeySym sym = VirtualKeyToKeysym(virtualKey);
        if (!d || !sym)
            return;
        // Through the current keyboard map: a symbol it lacks is not typed.
        if (const KeyCode code = XKeysymToKeycode(d, sym)) {
            XTestFakeKeyEvent(d, code, down, CurrentTime);
            XFlush(d);
        }
    }
    void SetClipboardText(const std::string& utf8) override
    {
        if (setClipboard_)
            setClipboard_(utf8);
    }

private:
    // Opened on first use, so on the thread that replays.
    Display* Dpy()
    {
        // A failed open is remembered, so later events do not try to connect again; they get null
        // and are dropped.
        if (!dpy_ && !failed_) {
            dpy_.reset(XOpenDisplay(nullptr));
            failed_ = !dpy_;
        }
        return dpy_.get();
    }

    DisplayPtr dpy_;
    bool failed_ = false;
    std::function<void(const std::string&)> setClipboard_;
};

} // namespace

bool X11SharingAvailable(std::string* reason)
{
    const vx::X11DisplayCheck check = vx::CheckX11Display({"MIT-SHM", "DAMAGE", "XTEST"});
    // Written on success too, replacing whatever the caller's string held before.
    if (reason)
        *reason = check.reason;
    return check.available;
}

std::unique_ptr<IRDScreenSource> CreateX11ScreenSource()
{
    return std::make_unique<X11ScreenSource>();
}

std::unique_ptr<IRDInputSink> CreateX11InputSink(std::function<void(const std::string& utf8)> setClipboard)
{
    return std::make_unique<X11InputSink>(std::move(setClipboard));
}

unsigned long VirtualKeyToKeysym(std::uint32_t vk) noexcept
{
    // Letters give the lower-case symbol, since the code names a key and not a character: 0x43
    // ('C') becomes XK_a + 2, which is XK_c.
    if (vk >= 'A' && vk <= 'Z')
        return XK_a + (vk - 'A');
    if (vk >= '0' && vk <= '9')
        return XK_0 + (vk - '0');
    // Number pad digits. These codes overlap lower-case ASCII, so 0x61 is keypad 1 and not 'a'.
    if (vk >= 0x60 && vk <= 0x69)
        return XK_KP_0 + (vk - 0x60);
    // F1 to F24: 0x7B is 11 past 0x70 and gives F12.
    if (vk >= 0x70 && vk <= 0x87)
        return XK_F1 + (vk - 0x70);
    switch (vk) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0C: return XK_Clear;
    case 0x0D: return XK_Return;
    // The codes that name no side share the left key's symbol, here and for Control and Alt.
    case 0x10: case 0xA0: return XK_Shift_L;
    case 0xA1: return XK_Shift_R;
    case 0x11: case 0xA2: return XK_Control_L;
    case 0xA3: return XK_Control_R;
    case 0x12: case 0xA4: return XK_Alt_L;
    case 0xA5: return XK_Alt_R;
    case 0x13: return XK_Pause;
    case 0x14: return XK_Caps_Lock;
    case 0x1B: return XK_Escape;
    case 0x20: return XK_space;
    case 0x21: return XK_Page_Up;
    case 0x22: return XK_Page_Down;
    case 0x23: return XK_End;
    case 0x24: return XK_Home;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x2C: return XK_Print;
    case 0x2D: return XK_Insert;
    case 0x2E: return XK_Delete;
    case 0x5B: return XK_Super_L;
    case 0x5C: return XK_Super_R;
    case 0x5D: return XK_Menu;
    case 0x6A: return XK_KP_Multiply;
    case 0x6B: return XK_KP_Add;
    case 0x6D: return XK_KP_Subtract;
    case 0x6E: return XK_KP_Decimal;
    case 0x6F: return XK_KP_Divide;
    case 0x90: return XK_Num_Lock;
    case 0x91: return XK_Scroll_Lock;
    // Punctuation keys are named by their place on a US layout.
    case 0xBA: return XK_semicolon;
    case 0xBB: return XK_equal;
    case 0xBC: return XK_comma;
    case 0xBD: return XK_minus;
    case 0xBE: return XK_period;
    case 0xBF: return XK_slash;
    case 0xC0: return XK_grave;
    case 0xDB: return XK_bracketleft;
    case 0xDC: return XK_backslash;
    case 0xDD: return XK_bracketright;
    case 0xDE: return XK_apostrophe;
    default: return 0;
    }
}

} // namespace rd
