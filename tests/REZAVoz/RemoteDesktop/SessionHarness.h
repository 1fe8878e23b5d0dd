// Wiring of a sharer and a viewer over a socket pair, each read by an owner
// thread, with the main loop pumped by the test. Main thread.
#pragma once

#include "FakeScreen.h"

#include "REZAVoz/RemoteDesktop/RDClient.h"
#include "platform/loop/MessageLoop.h"
#include "support/ParkedThread.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace rdtest {

using namespace rd;
using namespace std::chrono_literals;

// The control changes one side reported, written by its reading thread and
// read by the test.
class ChangeLog {
public:
    void Push(bool c)
    {
        std::lock_guard lock(FLock);
        FSeen.push_back(c);
    }
    std::vector<bool> Seen() const
    {
        std::lock_guard lock(FLock);
        return FSeen;
    }

private:
    mutable std::mutex FLock;
    std::vector<bool> FSeen;
};

using vxtest::WaitParkedOrDone;

struct Session {
    vx::MessageLoop loop;
    SocketPair pipe; // 0: sharer, 1: viewer
    FakeScreen* screen = nullptr;
    std::shared_ptr<TRDDeskTop> sharer;
    std::unique_ptr<TRDClient> viewer;
    std::thread sharerOwner, viewerOwner;
    std::atomic<bool> sharerEnded{false}, viewerEnded{false};
    std::atomic<int> requests{0};
    ChangeLog sharerChanges, viewerChanges;
    // The host's drawing window; it answers 7 and counts what it saw.
    int viewSaw = 0;
    vx::MessageTarget view{[this](vx::UINT, vx::WPARAM, vx::LPARAM) { return ++viewSaw, vx::LRESULT(7); }};

    // The viewer draws into `paintTarget` instead of chaining into `view` when one is given.
    Session(std::unique_ptr<IRDScreenSource> source, std::unique_ptr<IRDInputSink> in, const TRDRect& area,
            std::int64_t paintTarget = 0)
    {
        sharer = vx::Thread::Create<TRDDeskTop>(std::move(source), std::move(in));
        if (!sharer->InitDesktop(area, pipe.Receiver(0), pipe.Sender(0)))
            throw std::invalid_argument("shared area out of range");
        sharer->OnControlRequest = [this](TRDDeskTop&) { ++requests; };
        sharer->OnControlChange = [this](TRDDeskTop&, bool c) { sharerChanges.Push(c); };
        sharer->SendScreenInfo();
        sharer->Start();
        sharerOwner = std::thread([this] {
            try {
                while (!sharer->IsTerminated())
                    sharer->ProcessRequest();
            } catch (...) {
            }
            sharerEnded = true;
        });
        viewer = std::make_unique<TRDClient>();
        viewer->OnControlChange = [this](TRDClient&, bool c) { viewerChanges.Push(c); };
        viewer->InitClient(paintTarget ? static_cast<vx::HWND>(paintTarget) : view.Handle(), pipe.Receiver(1),
                           pipe.Sender(1));
        viewerOwner = std::thread([this] {
            try {
                viewer->ReadServerInfo();
                viewer->SendScreenUpdateRequest(true);
                while (viewer->ReadCommand()) {
                }
            } catch (...) {
            }
            viewerEnded = true;
        });
    }
    ~Session()
    {
        sharer->Terminate();
        pipe.Shutdown(0);
        pipe.Shutdown(1);
        sharerOwner.join();
        viewerOwner.join();
        sharer->WaitFor();
        // Ending a sharer that is still controlled reports it: while the records live.
        sharer.reset();
        viewer.reset();
    }
    // Pumps the main loop until `done` (at most 20 s); the reading threads change
    // state without posting, so the condition is looked at every few milliseconds.
    bool Until(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            loop.PumpUntil([] { return false; }, 2ms);
        }
        return true;
    }
};

} // namespace rdtest
