// The local SOCKS5 stream host: a TCP server on every interface that reads a
// target's SOCKS5 greeting and CONNECT request on one thread per connection
// and hands the connection to the sending bytestream whose hash it names.
// The waiting list is locked; adding and removing streams may come from any
// thread.
#pragma once

#include "REZAVoz/transfer/StreamConnection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vx {

// A sending bytestream as the stream host sees it while it waits for its target.
class TStreamHostWaiter {
public:
    // The SOCKS5 address the target will ask for.
    virtual const std::string& WaitingHash() const = 0;
    // Takes the target's connection; called under the server's lock, once.
    virtual void TakeConnection(std::unique_ptr<TStreamConnection> connection) = 0;

protected:
    ~TStreamHostWaiter() = default;
};

class TVxXMPPTcpServer {
public:
    static constexpr std::chrono::milliseconds kGreetingTimeout{10000};
    static constexpr std::size_t kMaxPending = 32;
    static constexpr std::size_t kMaxPendingPerAddress = 8;

    // Listens on every interface on a port the system chooses; raises E_FAIL
    // when no listening socket results. A connection that has not finished its
    // greeting and request within `greetingTimeout` is closed. A new
    // connection is always heard: when its source address already has
    // `maxPerAddress` unfinished connections, or all have `maxPending`, the
    // oldest of them (the source's own first) is closed to make room, one
    // that has sent nothing before one that has.
    explicit TVxXMPPTcpServer(std::chrono::milliseconds greetingTimeout = kGreetingTimeout,
                              std::size_t maxPending = kMaxPending,
                              std::size_t maxPerAddress = kMaxPendingPerAddress);
    // Stops listening, closes the unfinished connections and waits for their threads.
    ~TVxXMPPTcpServer();
    TVxXMPPTcpServer(const TVxXMPPTcpServer&) = delete;
    TVxXMPPTcpServer& operator=(const TVxXMPPTcpServer&) = delete;

    // Empty: every interface.
    std::string LocalIP() const { return {}; }
    std::int32_t LocalPort() const noexcept { return FLocalPort; }

    // The waiting list (not counted references): a stream joins before it
    // offers this host and leaves when a target took it, when it fails and
    // when it goes.
    void AddSession(TStreamHostWaiter* stream);
    void RemoveSession(TStreamHostWaiter* stream);
    std::size_t Count() const;

private:
    struct Connection {
        std::thread thread;
        std::string address; // the source's address, without its port
        std::shared_ptr<Cancellation> cancel = std::make_shared<Cancellation>();
        std::atomic<bool> heard{false}; // a first byte came
        bool finished = false; // its request is read, or it ended
        bool done = false; // its thread has nothing left to do
    };

    void AcceptLoop();
    void Serve(Socket socket, const std::string& peer, Connection* self);
    void Reap(bool all);
    // Makes room for a newcomer from `address`; under FConnLock.
    void EvictFor(const std::string& address);

    std::chrono::milliseconds FGreetingTimeout;
    std::size_t FMaxPending;
    std::size_t FMaxPerAddress;
    int FListenFd = -1;
    std::int32_t FLocalPort = 0;
    std::shared_ptr<Cancellation> FStop = std::make_shared<Cancellation>();
    std::thread FAcceptThread;

    mutable std::mutex FLock; // the waiting list
    std::vector<TStreamHostWaiter*> FSessionList;

    std::mutex FConnLock; // the connection threads
    std::list<Connection> FConnections; // oldest first
};

// The process's stream host, started on first use and kept to the end of the process.
TVxXMPPTcpServer& TcpServer();

// The first characters of a hash, for log lines (a whole hash is never logged).
std::string ShortHash(const std::string& hash);

} // namespace vx
