/*
 * Provides the loopback servers and blocking socket helpers that the network tests use as the far
 * end of a connection. A FakeServer owns a listener and a thread that accepts one client, runs the
 * test's script on the descriptor and closes it. Scripts are built from the read and write
 * helpers, whose exceptions end the script without ending the test process. The scripted handler
 * needs no socket at all and replays its reads from memory.
 */
#include "platform/net/NetTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vxtest {

LoopbackListener::LoopbackListener(int backlog)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, backlog) != 0)
        throw std::runtime_error("listen failed");
    // Port 0 was bound, so the number the system chose has to be read back.
    socklen_t len = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &len);
    port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { ::close(fd_); }

int LoopbackListener::Accept()
{
    pollfd p{fd_, POLLIN, 0};
    // The limit lets a server thread finish, and so be joined, even if no client ever connects.
    if (::poll(&p, 1, 10000) != 1)
        return -1;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    return fd;
}

// The listener is declared before the thread, so it is already listening when the thread starts,
// and Port() is valid as soon as the constructor returns.
FakeServer::FakeServer(Script script)
    : thread_([this, script = std::move(script)] {
          const int fd = listener_.Accept();
          if (fd < 0)
              return;
          try {
              script(fd);
          } catch (const std::exception&) {
              // The client side of the test reports what went wrong.
          }
          ::close(fd);
      })
{
}

FakeServer::~FakeServer() { Join(); }

void FakeServer::Join()
{
    // After a first Join the thread is no longer joinable, so the destructor may call this again.
    if (thread_.joinable())
        thread_.join();
}

std::string ReadExact(int fd, std::size_t size)
{
    std::string out(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, out.data() + got, size - got, 0);
        // 0 means the peer closed, -1 an error or the receive time-out; either way the wanted
        // bytes will not come.
        if (n <= 0)
            throw std::runtime_error("short read");
        got += static_cast<std::size_t>(n);
    }
    return out;
}

std::string ReadUntil(int fd, const std::string& terminator)
{
    std::string out;
    // Reads one byte at a time so that nothing after the terminator is taken from the socket. The
    // result includes the terminator.
    while (out.size() < terminator.size() || out.compare(out.size() - terminator.size(), terminator.size(), terminator) != 0)
        out += ReadExact(fd, 1);
    return out;
}

std::string ReadToEnd(int fd)
{
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A time-out or error ends the text just as a close does; what arrived so far is returned.
        if (n <= 0)
            return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

void WriteAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("short write");
        done += static_cast<std::size_t>(n);
    }
}

void Echo(int fd)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        WriteAll(fd, std::string(buffer, static_cast<std::size_t>(n)));
    }
}

std::size_t ScriptedHandler::Read(char* buffer, std::size_t size)
{
    ++readCalls;
    if (reads_.empty())
        return 0;
    std::string& front = reads_.front();
    const std::size_t n = std::min(size, front.size());
    std::memcpy(buffer, front.data(), n);
    // An entry longer than the buffer is spread over several calls: "abcdef" read with size 4
    // gives "abcd", then "ef".
    front.erase(0, n);
    if (front.empty())
        reads_.pop_front();
    return n;
}

void ScriptedHandler::Write(std::string_view data)
{
    written.append(data);
    ++writes;
}

} // namespace vxtest
