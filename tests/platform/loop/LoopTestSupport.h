// Helpers for the loop tests: the backends as the tests' parameter, the loop
// over the backend under test, an
// exception hook that records, and a backend that reports its wake-ups (a
// stand-in for another backend behind the seam). Main thread.
#pragma once

#include "platform/loop/MessageLoop.h"
#include "platform/loop/StandaloneBackend.h"
#include "platform/loop/UnhandledException.h"
#include "platform/sys/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace vxtest {

// One backend the loop tests run against: its name in the test names and
// how to make it.
struct TestBackend {
    std::string Name;
    std::function<std::unique_ptr<vx::LoopBackend>()> Make;
};

inline void PrintTo(const TestBackend& backend, std::ostream* os) { *os << backend.Name; }

// The backends of the test program; each program that builds the loop tests
// defines them (the standalone backend here; with it the program's Qt
// backend there).
std::vector<TestBackend> TestBackends();

inline const TestBackend*& CurrentTestBackend()
{
    static const TestBackend* current = nullptr;
    return current;
}

// The backend of the running test: its parameter, else the program's first.
inline std::unique_ptr<vx::LoopBackend> MakeTestBackend()
{
    if (const TestBackend* current = CurrentTestBackend())
        return current->Make();
    return TestBackends().front().Make();
}

// Base of the loop tests that take the backend as their parameter: the
// backend is chosen before the fixture's members (a TestLoop) are made.
class LoopTest : public testing::TestWithParam<TestBackend> {
protected:
    LoopTest() { CurrentTestBackend() = &GetParam(); }
    ~LoopTest() override { CurrentTestBackend() = nullptr; }
};

inline std::string BackendName(const testing::TestParamInfo<TestBackend>& info) { return info.param.Name; }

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
