/*
 * Runs the local SOCKS5 stream host: one listening port on which waiting streams are matched with
 * the peers that connect. AcceptLoop gives each connection a thread of its own; Serve reads the
 * greeting and the request there, looks up the requested hash among the streams entered by
 * AddSession, and hands the socket to the one that matches. FLock guards the list of waiting
 * streams, FConnLock the list of connections and their finished and done marks. Threads that are
 * done are joined by Reap, on the next accepted connection or at destruction.
 */
#include "REZAVoz/transfer/VxXMPPTcpServer.h"

#include "REZAVoz/transfer/Socks5Wire.h"
#include "VxCommon/VxDebug.h"
#include "platform/com/Errors.h"
#include "platform/net/NetError.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vx {

namespace {

// Reads until `buffer` holds `size` bytes; false when the peer closed.
bool FillTo(Socket& socket, std::string& buffer, std::size_t size, Cancellation::Deadline deadline,
            const Cancellation& cancel)
{
    char chunk[256];
    while (buffer.size() < size) {
        // Never asks for more than is missing: for 600 bytes the requests are at most 256, 256 and
        // 88.
        const std::size_t want = std::min(sizeof chunk, size - buffer.size());
        const std::size_t n = socket.ReadSome(chunk, want, deadline, cancel);
        if (n == 0)
            return false;
        buffer.append(chunk, n);
    }
    return true;
}

// Runs a parser over what has arrived, reading exactly as much more as it
// asks for (never past the message, so no later byte is taken away).
template <class Parser>
TSocks5Parse ReadMessage(Socket& socket, Parser parse, Cancellation::Deadline deadline, const Cancellation& cancel)
{
    std::string buffer;
    for (;;) {
        // The parser sees the whole buffer again on each round, and the size it asks for is the
        // total, not the increase: with 2 bytes held and 5 asked for, 3 more are read. It must ask
        // for more than it was given, or the loop would not advance.
        const TSocks5Parse step = parse(std::string_view(buffer));
        if (step.kind != TSocks5Parse::NeedMore)
            return step;
        if (!FillTo(socket, buffer, step.size, deadline, cancel))
            return {TSocks5Parse::Close, 0};
    }
}

} // namespace

// For log lines: a 40-digit hash is cut to its first 8 digits and three dots.
std::string ShortHash(const std::string& hash) { return hash.size() <= 8 ? hash : hash.substr(0, 8) + "..."; }

// Both limits are at least 1. With a share of 0 every newcomer would count as over its own share,
// and a full host would no longer make room among other sources.
TVxXMPPTcpServer::TVxXMPPTcpServer(std::chrono::milliseconds greetingTimeout, std::size_t maxPending,
                                   std::size_t maxPerAddress)
    : FGreetingTimeout(greetingTimeout), FMaxPending(std::max<std::size_t>(1, maxPending)),
      FMaxPerAddress(std::max<std::size_t>(1, maxPerAddress))
{
    FListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FListenFd < 0)
        RaiseHResult(E_FAIL);
    const int on = 1;
    ::setsockopt(FListenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the system pick a free port; getsockname then reads the choice back for
    // FLocalPort.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(FListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListenFd, 64) != 0 ||
        ::getsockname(FListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(FListenFd);
        RaiseHResult(E_FAIL);
    }
    FLocalPort = ntohs(address.sin_port);
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TVxXMPPTcpServer::~TVxXMPPTcpServer()
{
    // The order matters: once the accept thread is joined no connection can be added, so the
    // cancel loop reaches all that are left. Reap then joins them without FConnLock, which each
    // Serve takes once more before it ends.
    FStop->Cancel();
    if (FAcceptThread.joinable())
        FAcceptThread.join();
    {
        std::lock_guard lock(FConnLock);
        for (Connection& c : FConnections)
            c.cancel->Cancel();
    }
    Reap(true);
    ::close(FListenFd);
}

void TVxXMPPTcpServer::AddSession(TStreamHostWaiter* stream)
{
    DebugMsg(kDebugNormal, "ByteStream: Add Hash code: %s", ShortHash(stream->WaitingHash()).c_str());
    std::lock_guard lock(FLock);
    // A stream is listed once at most, so that a single RemoveSession leaves no pointer to it
    // behind.
    if (std::find(FSessionList.begin(), FSessionList.end(), stream) == FSessionList.end())
        FSessionList.push_back(stream);
}

void TVxXMPPTcpServer::RemoveSession(TStreamHostWaiter* stream)
{
    // Serve holds FLock from its search until the reply is written, so once this returns no
    // connection thread is still using the stream. A listed stream must be removed before it is
    // destroyed.
    std::lock_guard lock(FLock);
    const auto found = std::find(FSessionList.begin(), FSessionList.end(), stream);
    if (found == FSessionList.end())
        return;
    DebugMsg(kDebugNormal, "ByteStream: Remove Hash code: %s", ShortHash(stream->WaitingHash()).c_str());
    FSessionList.erase(found);
}

std::size_t TVxXMPPTcpServer::Count() const
{
    std::lock_guard lock(FLock);
    return FSessionList.size();
}

void TVxXMPPTcpServer::AcceptLoop()
{
    for (;;) {
        try {
            FStop->Wait(FListenFd, POLLIN, std::nullopt, "accept");
        } catch (const ENetError&) {
            return; // stopped
        }
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(FListenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        Socket socket(fd);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        DebugMsg(kDebugNormal, "ByteStream: a new connection! IP: %s ; PORT: %d", text, ntohs(peer.sin_port));
        // Called before the lock below, since Reap takes FConnLock itself.
        Reap(false);
        std::lock_guard lock(FConnLock);
        EvictFor(text);
        Connection& connection = FConnections.emplace_back();
        connection.address = text;
        connection.thread = std::thread(
            [this, s = std::move(socket), peerText = std::string(text), c = &connection]() mutable {
                Serve(std::move(s), peerText, c);
            });
    }
}

void TVxXMPPTcpServer::EvictFor(const std::string& address)
{
    // A source that fills its own share makes room among its own connections;
    // only a full host closes another source's. Either way the newcomer is
    // heard: idle connections cannot lock out the peer a transfer waits for.
    const auto pending = [](const Connection& c) { return !c.finished && !c.done; };
    // The caller holds FConnLock. With a share of 4, a fifth connection from one address closes
    // one of that address's four, even if the host has room; an address below its share closes
    // another only when the total has reached FMaxPending.
    std::size_t total = 0, own = 0;
    for (const Connection& c : FConnections)
        if (pending(c)) {
            ++total;
            own += c.address == address;
        }
    const bool fromOwn = own >= FMaxPerAddress;
    if (!fromOwn && total < FMaxPending)
        return;
    Connection* victim = nullptr;
    for (Connection& c : FConnections) {
        if (!pending(c) || (fromOwn && c.address != address))
            continue;
        if (!c.heard) {
            victim = &c; // the oldest that has sent nothing
            break;
        }
        if (!victim)
            victim = &c; // else the oldest
    }
    if (!victim)
        return;
    DebugMsg(kDebugNormal, "ByteStream: too many unfinished connections; one from %s is closed",
             victim->address.c_str());
    // Marked here and not left to its thread, so that the next count no longer includes it while
    // the thread is still winding down.
    victim->finished = true;
    victim->cancel->Cancel();
}

void TVxXMPPTcpServer::Serve(Socket socket, const std::string& peer, Connection* self)
{
    // One deadline covers greeting, reply and request together; a peer that sends byte by byte
    // does not extend it.
    const auto deadline = Cancellation::After(FGreetingTimeout);
    const Cancellation& cancel = *self->cancel;
    bool handedOver = false;
    try {
        bool noAuth = false;
        TSocks5Parse step = ReadMessage(
            socket,
            [&](std::string_view in) {
                // The parser first runs on an empty buffer, which must not count as heard, or
                // EvictFor could not tell silent connections apart.
                if (!in.empty())
                    self->heard = true;
                return ParseSocks5Greeting(in, noAuth);
            },
            deadline, cancel);
        if (step.kind == TSocks5Parse::Done) {
            // The reply goes out in either case; a peer that does not offer the method without
            // authentication gets its refusal and is then closed.
            const std::string choice = Socks5MethodReply(noAuth);
            socket.WriteAll(choice.data(), choice.size(), deadline, cancel);
            if (noAuth) {
                std::string hash;
                std::uint16_t port = 0;
                step = ReadMessage(
                    socket, [&](std::string_view in) { return ParseSocks5Request(in, hash, port); }, deadline,
                    cancel);
                {
                    // Read whole: no longer closed to make room, whatever follows.
                    std::lock_guard lock(FConnLock);
                    // EvictFor cancels under the same lock, so one of the two comes first: either
                    // this connection is finished and can no longer be chosen, or it was chosen
                    // and its request is dropped.
                    if (cancel.IsCancelled())
                        step.kind = TSocks5Parse::Close;
                    self->finished = true;
                }
                if (step.kind == TSocks5Parse::Done) {
                    const std::string shortHash = ShortHash(hash);
                    DebugMsg(kDebugNormal, "ByteStream: Hash code: %s", shortHash.c_str());
                    DebugMsg(kDebugNormal, "ByteStream(%s): enter CS", shortHash.c_str());
                    std::lock_guard lock(FLock);
                    DebugMsg(kDebugNormal, "ByteStream(%s): start query hash code", shortHash.c_str());
                    const auto found = std::find_if(FSessionList.begin(), FSessionList.end(),
                                                    [&](TStreamHostWaiter* s) { return s->WaitingHash() == hash; });
                    if (found == FSessionList.end()) {
                        DebugMsg(kDebugNormal, "ByteStream(%s): can not found this session", shortHash.c_str());
                    } else {
                        DebugMsg(kDebugNormal, "ByteStream(%s): session was founded", shortHash.c_str());
                        TStreamHostWaiter* stream = *found;
                        // Off the list at once: a stream takes one connection, and a second one
                        // with the same hash finds nothing.
                        FSessionList.erase(found);
                        // The stream owns the connection before the target
                        // hears the reply, so its streamhost-used finds it
                        // taken. The stream cannot go while the lock is held.
                        auto connection =
                            std::make_unique<TStreamConnection>(std::move(socket), std::make_shared<Cancellation>());
                        TStreamConnection& taken = *connection;
                        stream->TakeConnection(std::move(connection));
                        handedOver = true;
                        const std::string reply = Socks5SuccessReply(hash);
                        taken.WriteAll(reply.data(), reply.size());
                        DebugMsg(kDebugNormal, "ByteStream(%s): complete", shortHash.c_str());
                    }
                    DebugMsg(kDebugNormal, "ByteStream(%s): leave CS", shortHash.c_str());
                }
            }
        }
    } catch (const std::exception& e) {
        DebugMsg(kDebugNormal, "ByteStream: connection from %s dropped: %s", peer.c_str(), e.what());
    }
    if (!handedOver)
        socket.Shutdown();
    std::lock_guard lock(FConnLock);
    self->finished = true;
    // Set last, so that when Reap joins this thread hardly anything is left to wait for.
    self->done = true;
}

void TVxXMPPTcpServer::Reap(bool all)
{
    // Entries are moved out under the lock and joined after it is released: a thread that is still
    // running needs FConnLock to end, and joining it under the lock would block both.
    std::list<Connection> finished;
    {
        std::lock_guard lock(FConnLock);
        for (auto it = FConnections.begin(); it != FConnections.end();) {
            if (all || it->done) {
                auto next = std::next(it);
                finished.splice(finished.end(), FConnections, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    for (Connection& c : finished)
        if (c.thread.joinable())
            c.thread.join();
}

TVxXMPPTcpServer& TcpServer()
{
    // Made on the first call, which opens the port and starts the accept thread; if that throws,
    // the next call tries again.
    static TVxXMPPTcpServer server;
    return server;
}

} // namespace vx
