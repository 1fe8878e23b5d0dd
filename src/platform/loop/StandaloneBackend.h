// The backend of the library, its tests and headless hosts: an eventfd for
// wake-ups and the clients' timer deadlines as the poll time-out.
#pragma once

#include "platform/loop/LoopBackend.h"

#include <atomic>
#include <vector>

namespace vx {

class StandaloneBackend final : public LoopBackend {
public:
    StandaloneBackend();
    ~StandaloneBackend() override;
    StandaloneBackend(const StandaloneBackend&) = delete;
    StandaloneBackend& operator=(const StandaloneBackend&) = delete;

    void Attach(LoopClient& client) override;
    void Detach(LoopClient& client) override;
    void Wake() override;
    void ProcessPending(std::chrono::milliseconds maxWait) override;
    void Run() override;
    void Quit() override;

private:
    int wakeFd_;
    std::atomic<bool> quit_{false};
    std::vector<LoopClient*> clients_;
};

} // namespace vx
