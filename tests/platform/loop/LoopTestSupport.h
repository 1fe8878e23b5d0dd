// Helpers for the loop tests: the loop over the backend under test, an
// exception hook that records, and a backend that reports its wake-ups (a
// stand-in for another backend behind the seam). Main thread.
#pragma once

#include "platform/loop/MessageLoop.h"
#include "platform/loop/StandaloneBackend.h"
#include "platform/loop/UnhandledException.h"
#include "platform/sys/Event.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vxtest {

// The backend the loop tests run against; each test program that builds them
// defines it (the standalone backend here, the program's Qt backend there).
std::unique_ptr<vx::LoopBackend> MakeTestBackend();

struct TestBackendHolder {
    std::unique_ptr<vx::LoopBackend> backend = MakeTestBackend();
};

// A message loop over the backend under test, which outlives it.
class TestLoop : private TestBackendHolder, public vx::MessageLoop {
public:
    explicit TestLoop(const vx::Clock& clock = vx::Clock::System()) : vx::MessageLoop(*backend, clock) {}
};

// Installs itself as the unhandled-exception handler for its lifetime.
class RecordedExceptions {
public:
    RecordedExceptions()
        : previous_(vx::SetUnhandledExceptionHandler([this](std::exception_ptr e) {
              std::lock_guard lock(mutex_);
              messages_.push_back(vx::ExceptionMessage(e));
          }))
    {
    }
    ~RecordedExceptions() { vx::SetUnhandledExceptionHandler(previous_); }
    std::vector<std::string> Messages()
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
    vx::UnhandledExceptionHandler previous_;
};

class SignallingBackend final : public vx::LoopBackend {
public:
    void Attach(vx::LoopClient& c) override { inner_.Attach(c); }
    void Detach(vx::LoopClient& c) override { inner_.Detach(c); }
    void Wake() override
    {
        ++wakes_;
        woken_.SetEvent();
        inner_.Wake();
    }
    void ProcessPending(std::chrono::milliseconds maxWait) override { inner_.ProcessPending(maxWait); }
    void Run() override { inner_.Run(); }
    void Quit() override { inner_.Quit(); }

    vx::Event& Woken() { return woken_; }
    int Wakes() const { return wakes_; }

private:
    vx::StandaloneBackend inner_;
    vx::Event woken_;
    std::atomic<int> wakes_{0};
};

} // namespace vxtest
