// Loopback datagram helpers of the media network tests: a socket bound to a
// free port of 127.0.0.1, and a STUN responder that tells every sender its own
// address (a thread of its own).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vxtest {

// Binds the socket to a free port of 127.0.0.1 and gives the port.
std::uint16_t BindLoopback(int fd);

struct LoopbackUdp {
    LoopbackUdp();
    ~LoopbackUdp();
    LoopbackUdp(const LoopbackUdp&) = delete;
    LoopbackUdp& operator=(const LoopbackUdp&) = delete;
    // The datagrams that arrive until none came for `waitMs`.
    std::vector<std::string> Drain(int waitMs);

    int fd = -1;
    std::uint16_t port = 0;
};

class StunResponder {
public:
    StunResponder();
    ~StunResponder();
    std::uint16_t Port() const { return socket_.port; }

private:
    LoopbackUdp socket_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A media relay between two ports: what arrives at `b` (the initiator's side,
// learned from its probes) goes out of `a` to the last sender at `a`, and the
// other way round.
class UdpRelay {
public:
    UdpRelay();
    ~UdpRelay();
    std::uint16_t PortA() const { return a_.port; }
    std::uint16_t PortB() const { return b_.port; }
    // Datagrams passed on, both ways.
    int Forwarded() const { return forwarded_; }

private:
    LoopbackUdp a_, b_;
    std::atomic<bool> stop_{false};
    std::atomic<int> forwarded_{0};
    std::thread thread_;
};

} // namespace vxtest
