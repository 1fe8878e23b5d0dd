/*
 * Answers DNS questions on loopback UDP from a fixed list of records, so that lookups can be
 * tested without a real name server. The constructor binds a socket and starts a thread that runs
 * the serve loop. The loop records the name in each datagram long enough to hold a DNS header and,
 * depending on the mode, sends one reply. The destructor signals an event descriptor that the loop
 * polls beside the socket, then joins the thread.
 */
#include "platform/net/FakeDns.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vxtest {

namespace {

// Writes the high byte first, as DNS expects: 300 becomes 0x01 0x2C.
void Put16(std::string& out, unsigned v)
{
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
}

// Turns dots into length bytes and ends with a zero: "a.bc" becomes 1 'a' 2 'b' 'c' 0. A trailing
// dot adds no label.
std::string EncodeName(const std::string& name)
{
    std::string out;
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        out.push_back(static_cast<char>(dot - start));
        out += name.substr(start, dot - start);
        start = dot + 1;
    }
    out.push_back('\0');
    return out;
}

} // namespace

FakeDns::FakeDns(Mode mode, std::vector<vx::SrvRecord> records) : mode_(mode), records_(std::move(records))
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bind");
    // The bind asked for port 0, so the system picked a free one; read back which.
    socklen_t len = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &len);
    port_ = ntohs(address.sin_port);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    // Started last, because Serve uses both descriptors at once.
    thread_ = std::thread([this] { Serve(); });
}

FakeDns::~FakeDns()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof one);
    // Join before closing, so that the loop never polls a closed descriptor.
    thread_.join();
    ::close(fd_);
    ::close(stopFd_);
}

std::string FakeDns::Address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> FakeDns::Questions()
{
    std::lock_guard lock(mutex_);
    return questions_;
}

void FakeDns::Serve()
{
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        ::poll(fds, 2, -1);
        if (fds[1].revents)
            return;
        unsigned char query[512];
        sockaddr_storage from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // Drops failed receives (-1) as well as datagrams shorter than the 12-byte header.
        if (n < 12)
            continue;
        // The question: labels from offset 12, then type and class.
        std::string name;
        std::size_t i = 12;
        while (i < static_cast<std::size_t>(n) && query[i] != 0) {
            const std::size_t len = query[i];
            if (!name.empty())
                name += '.';
            name.append(reinterpret_cast<const char*>(query + i + 1), len);
            i += len + 1;
        }
        // Skips the name's zero byte and four bytes of type and class. For "a.bc" i ends at 17, so
        // the question ends at 22.
        const std::size_t questionEnd = i + 1 + 4;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the mode is checked, so Questions() lists names even from a silent
            // server.
            questions_.push_back(name);
        }
        if (mode_ == Mode::Silent || questionEnd > static_cast<std::size_t>(n))
            continue;

        // Repeats the query's id, by which the client matches the reply to its question.
        std::string reply(reinterpret_cast<const char*>(query), 2);
        const unsigned rcode = mode_ == Mode::ServerFailure ? 2 : mode_ == Mode::NoSuchName ? 3 : 0;
        Put16(reply, 0x8180 | rcode);
        Put16(reply, 1);
        Put16(reply, mode_ == Mode::Answer ? static_cast<unsigned>(records_.size()) : 0);
        Put16(reply, 0);
        Put16(reply, 0);
        reply.append(reinterpret_cast<const char*>(query + 12), questionEnd - 12);
        if (mode_ == Mode::Answer) {
            for (const auto& r : records_) {
                // The root name is a single zero byte; EncodeName(".") would produce two.
                const std::string target = r.target == "." ? std::string(1, '\0') : EncodeName(r.target);
                // A compression pointer to offset 12, where the question's name stands.
                Put16(reply, 0xC00C);
                Put16(reply, 33);
                Put16(reply, 1);
                Put16(reply, 0);
                Put16(reply, 300);
                // Six bytes of priority, weight and port, then the target.
                Put16(reply, static_cast<unsigned>(6 + target.size()));
                Put16(reply, r.priority);
                Put16(reply, r.weight);
                Put16(reply, r.port);
                reply += target;
            }
        }
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
}

} // namespace vxtest
