// Test doubles of the sharing side: a screen drawn in memory with change
// notices, an input sink that records what it replays, and a socket pair.
#pragma once

#include "REZAVoz/RemoteDesktop/RDDesktop.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace rdtest {

// A 32-bit screen of W x H; Fill changes it and reports the change.
class FakeScreen final : public rd::IRDScreenSource {
public:
    // The damage list starts empty, so a capture thread that waits straight away blocks until the
    // first Fill or Wake.
    FakeScreen(int w, int h) : w_(w), h_(h), pixels_(std::size_t(w) * h, 0x00204060) {}
    // Pixels and change notices, shared between the test and the capture thread.
    struct State {
        // Guards the flags and notices here and also pixels_, which lies outside this struct, so a
        // picture and its notices change together.
        std::mutex m;
        std::condition_variable cv;
        // In screen coordinates; WaitForChanges shifts them into the shared area.
        std::vector<rd::TRDRect> damage;
        // Stays set until a wait consumes it, so a Wake that comes before the wait is not lost.
        bool woken = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    // Right and Bottom are exclusive. The rectangle is not clipped here, so it must lie on the
    // screen.
    void Fill(const rd::TRDRect& r, std::uint32_t colour)
    {
        std::lock_guard lock(state->m);
        for (int y = r.Top; y < r.Bottom; ++y)
            for (int x = r.Left; x < r.Right; ++x)
                pixels_[std::size_t(y) * w_ + x] = colour;
        // Queued under the lock that covered the drawing: whoever sees the notice captures the new
        // pixels.
        state->damage.push_back(r);
        state->cv.notify_all();
    }
    int Width() const { return w_; }
    std::vector<std::uint32_t> Pixels()
    {
        std::lock_guard lock(state->m);
        return pixels_;
    }

    // False makes the capture fail: a 10 x 10 screen opened for {0, 0, 20, 10} has Right 20 > 10.
    bool Open(const rd::TRDRect& area) override
    {
        area_ = area;
        return area.Right <= w_ && area.Bottom <= h_;
    }
    int BytesPerPixel() const override { return 4; }
    // The rectangle is relative to the shared area, and the buffer holds that whole area. On a
    // 320-wide screen shared as {40, 30, 240, 130}, pixel (5, 2) comes from screen pixel (45, 32)
    // and goes to byte (2 * 200 + 5) * 4 = 1620.
    void Capture(const rd::TRDRect& r, std::uint8_t* buffer) override
    {
        std::lock_guard lock(state->m);
        for (int y = r.Top; y < r.Bottom; ++y)
            for (int x = r.Left; x < r.Right; ++x)
                std::memcpy(buffer + (std::size_t(y) * area_.Width() + x) * 4,
                            &pixels_[std::size_t(y + area_.Top) * w_ + x + area_.Left], 4);
    }
    void WaitForChanges(rd::TRgnObject& region) override
    {
        std::unique_lock lock(state->m);
        // The wait lets go of the mutex, so Fill and Wake can get in. After a bare Wake the region
        // gets nothing.
        state->cv.wait(lock, [&] { return state->woken || !state->damage.empty(); });
        state->woken = false;
        // With the area {40, 30, 240, 130}, a notice {0, 0, 320, 100} shifts to {-40, -30, 280,
        // 70} and is clipped to {0, 0, 200, 70}.
        for (const auto& d : state->damage)
            region.AddRect(rd::Intersect({d.Left - area_.Left, d.Top - area_.Top, d.Right - area_.Left,
                                          d.Bottom - area_.Top},
                                         {0, 0, area_.Width(), area_.Height()}));
        state->damage.clear();
    }
    void Wake() override
    {
        std::lock_guard lock(state->m);
        state->woken = true;
        state->cv.notify_all();
    }
    void Close() override {}

private:
    int w_, h_;
    std::vector<std::uint32_t> pixels_;
    rd::TRDRect area_;
};

// Records replayed input as text lines. A gated log holds its first call,
// after recording it, until the test opens the gate.
class RecordingInput final : public rd::IRDInputSink {
public:
    // Held by shared pointer so that a test can keep reading it after the sink itself has moved
    // into the sharer.
    struct Log {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> lines;
        // The test sets gated under the mutex. Neither entered nor open is ever reset, so a log
        // holds one call at most.
        bool gated = false, entered = false, open = false;

        std::vector<std::string> Lines()
        {
            std::lock_guard lock(m);
            return lines;
        }
        // Waits (at most 20 s) until a gated call is held; false when none came.
        bool WaitEntered()
        {
            std::unique_lock lock(m);
            return cv.wait_for(lock, std::chrono::seconds(20), [&] { return entered; });
        }
        // May come before a call arrives: that call then finds the gate open and passes.
        void Open()
        {
            std::lock_guard lock(m);
            open = true;
            cv.notify_all();
        }
    };
    std::shared_ptr<Log> log = std::make_shared<Log>();

    void MoveTo(int x, int y) override { Add("move " + std::to_string(x) + "," + std::to_string(y)); }
    void Button(int b, bool down) override { Add("button " + std::to_string(b) + (down ? " down" : " up")); }
    void Wheel(bool forward) override { Add(forward ? "wheel forward" : "wheel backward"); }
    void Key(std::uint32_t vk, bool down) override { Add("key " + std::to_string(vk) + (down ? " down" : " up")); }
    void SetClipboardText(const std::string& t) override { Add("clipboard " + t); }

private:
    void Add(std::string s)
    {
        std::unique_lock lock(log->m);
        log->lines.push_back(std::move(s));
        // The line is already recorded, so Lines() shows the held call. The wait below releases
        // the mutex, which lets the test read the log and open the gate meanwhile.
        if (log->gated && !log->entered) {
            log->entered = true;
            log->cv.notify_all();
            log->cv.wait(lock, [&] { return log->open; });
        }
    }
};

// Two connected stream sockets; the procedures raise on a closed stream.
struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair()
    {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0)
            throw std::runtime_error("socketpair");
    }
    ~SocketPair()
    {
        Close(0);
        Close(1);
    }
    // A second call for the same end does nothing, because the descriptor is then -1.
    void Close(int i)
    {
        if (fd[i] >= 0) {
            shutdown(fd[i], SHUT_RDWR);
            ::close(fd[i]);
            fd[i] = -1;
        }
    }
    // Ends the stream but keeps the descriptor, so a thread still reading it sees the end of the
    // stream and not a reused number.
    void Shutdown(int i) { shutdown(fd[i], SHUT_RDWR); }
    // The procedure keeps a pointer to this pair, which must outlive it and stay in place.
    rd::TRDSocketSendProc Sender(int i)
    {
        return [this, i](const void* b, std::size_t n) {
            auto p = static_cast<const char*>(b);
            while (n) {
                // A stream may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL,
                // a closed peer would raise SIGPIPE and end the test program.
                const ssize_t k = ::send(fd[i], p, n, MSG_NOSIGNAL);
                if (k <= 0)
                    throw std::runtime_error("send failed");
                p += k;
                n -= std::size_t(k);
            }
        };
    }
    rd::TRDSocketRecvProc Receiver(int i)
    {
        return [this, i](void* b, std::size_t n) {
            auto p = static_cast<char*>(b);
            while (n) {
                // Returns 0 once the peer has closed; a record cut short therefore raises instead
                // of handing over part of its bytes as complete.
                const ssize_t k = ::recv(fd[i], p, n, 0);
                if (k <= 0)
                    throw std::runtime_error("stream closed");
                p += k;
                n -= std::size_t(k);
            }
        };
    }
};

} // namespace rdtest
