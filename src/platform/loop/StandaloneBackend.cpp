/*
 * Drives its clients by sleeping in poll until the eventfd is written or the earliest timer is
 * due, then dispatching to each of them. Run repeats this round until Quit, which ends the sleep
 * through the eventfd as Wake does.
 */
#include "platform/loop/StandaloneBackend.h"

#include "platform/com/Errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vx {

StandaloneBackend::StandaloneBackend() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (wakeFd_ < 0)
        throw Exception(std::string("Message loop: eventfd: ") + std::strerror(errno));
}

StandaloneBackend::~StandaloneBackend() { ::close(wakeFd_); }

void StandaloneBackend::Attach(LoopClient& client) { clients_.push_back(&client); }

void StandaloneBackend::Detach(LoopClient& client) { std::erase(clients_, &client); }

void StandaloneBackend::Wake()
{
    const std::uint64_t one = 1;
    // A full counter already means "awake"; nothing else can fail here.
    [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
}

void StandaloneBackend::ProcessPending(std::chrono::milliseconds maxWait)
{
    std::chrono::milliseconds wait = maxWait;
    for (const LoopClient* c : clients_)
        if (const auto t = c->TimeToNextTimer())
            wait = std::min(wait, *t);
    // -1 waits without limit when neither maxWait nor a timer sets one; a negative wait becomes 0
    // and skips the poll.
    int timeout = -1;
    if (wait < std::chrono::milliseconds::max())
        timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 1 << 30));

    if (timeout != 0) {
        pollfd p{wakeFd_, POLLIN, 0};
        while (::poll(&p, 1, timeout) < 0 && errno == EINTR) {
        }
    }
    // Drained before dispatching, so a wake-up during the dispatch is not lost.
    std::uint64_t count;
    [[maybe_unused]] const auto n = ::read(wakeFd_, &count, sizeof count);

    // A copy, as a dispatch may attach or detach clients; the search then skips one detached
    // meanwhile, whose pointer may dangle.
    const std::vector<LoopClient*> clients = clients_;
    for (LoopClient* c : clients)
        if (std::find(clients_.begin(), clients_.end(), c) != clients_.end())
            c->DispatchPending();
}

void StandaloneBackend::Run()
{
    // The exchange uses up the request: a Quit before Run ends it at once, and a later Run starts
    // afresh.
    while (!quit_.exchange(false))
        ProcessPending(std::chrono::milliseconds::max());
}

void StandaloneBackend::Quit()
{
    // Set before the wake-up, so that the woken Run finds it.
    quit_ = true;
    Wake();
}

} // namespace vx
