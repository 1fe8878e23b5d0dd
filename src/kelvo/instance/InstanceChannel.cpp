#include "kelvo/instance/InstanceChannel.h"

#include "VxCommon/VxDebug.h"
#include "platform/com/Errors.h"
#include "platform/sys/FileDescriptor.h"
#include "platform/sys/XdgFolder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vx::host {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

// A request is its kind, the payload's length (4 bytes, little-endian) and
// the payload; an answer is the kind again and the 8-byte result.
constexpr std::size_t kMaxPayload = 4 * 1024 * 1024;
// How long an instance waits for the rest of a request once connected.
constexpr auto kRequestTimeout = std::chrono::seconds(5);

[[noreturn]] void Raise(const std::string& what, int error)
{
    throw Exception("Instance socket: " + what + ": " + std::strerror(error));
}

// The peer's user id is this process's.
bool SameUser(int fd, std::string& why)
{
    ucred cred {};
    socklen_t size = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
        why = std::string("no peer credentials: ") + std::strerror(errno);
        return false;
    }
    if (cred.uid != geteuid()) {
        why = "the peer runs as user " + std::to_string(cred.uid);
        return false;
    }
    return true;
}

int MillisecondsLeft(Steady::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
}

// Waits for `events` on fd until the deadline; false on time-out or error.
bool WaitFor(int fd, short events, Steady::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, MillisecondsLeft(deadline));
        if (n > 0)
            return (p.revents & events) != 0 || (p.revents & (POLLHUP | POLLERR)) != 0;
        if (n == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

bool WriteAll(int fd, const void* data, std::size_t size, Steady::time_point deadline)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            size -= std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLOUT, deadline))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

bool ReadAll(int fd, void* data, std::size_t size, Steady::time_point deadline)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = recv(fd, p, size, MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            size -= std::size_t(n);
        } else if (n == 0) {
            return false;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitFor(fd, POLLIN, deadline))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

void PutLength(unsigned char* out, std::uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(n >> (8 * i));
}

std::uint32_t GetLength(const unsigned char* in)
{
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= std::uint32_t(in[i]) << (8 * i);
    return n;
}

void PutResult(unsigned char* out, LRESULT value)
{
    const auto v = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(v >> (8 * i));
}

LRESULT GetResult(const unsigned char* in)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= std::uint64_t(in[i]) << (8 * i);
    return static_cast<LRESULT>(v);
}

bool KnownKind(unsigned char kind)
{
    return kind == std::uint8_t(TInstanceRequest::Query) || kind == std::uint8_t(TInstanceRequest::HandOver) ||
           kind == std::uint8_t(TInstanceRequest::CopyData) || kind == std::uint8_t(TInstanceRequest::SignedIn);
}

sockaddr_un SocketAddress(const fs::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path)
        throw Exception("Instance socket: the path " + text + " is too long for a local socket");
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// A folder of this user that nobody else may enter; made 0700 when missing.
void EnsurePrivate(const fs::path& folder)
{
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT || (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST))
            Raise("cannot make " + folder.string(), errno);
        if (lstat(folder.c_str(), &st) != 0)
            Raise("cannot inspect " + folder.string(), errno);
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        throw Exception("Instance socket: " + folder.string() + " is not a folder of this user");
    if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)
        Raise("cannot make " + folder.string() + " private", errno);
}

} // namespace

std::vector<fs::path> InstanceFolders()
{
    // Without the session's runtime folder, the profile's alone: never a
    // name in /tmp, which another account could make first.
    std::vector<fs::path> folders;
    if (const std::optional<fs::path> runtime = RuntimeFolder())
        folders.push_back(*runtime / "kelvo" / "instances");
    const fs::path profile = XdgFolder(XdgKind::Data) / "kelvo" / "instances";
    if (folders.empty() || profile != folders.front())
        folders.push_back(profile);
    return folders;
}

fs::path InstanceFolder() { return InstanceFolders().front(); }

void EnsureInstanceFolder(const fs::path& folder)
{
    // The folders above are the user's own (a profile's data folder not made yet).
    std::error_code ec;
    fs::create_directories(folder.parent_path().parent_path(), ec);
    EnsurePrivate(folder.parent_path());
    EnsurePrivate(folder);
}

namespace {

// "<pid>-<n>.sock": one process may answer under more than one name.
std::string SocketName()
{
    static std::atomic<unsigned> serial{0};
    return std::to_string(getpid()) + "-" + std::to_string(++serial) + ".sock";
}

int MakeSocket()
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        Raise("cannot make a socket", errno);
    return fd;
}

int MakeEvent()
{
    const int fd = eventfd(0, EFD_CLOEXEC);
    if (fd < 0)
        Raise("cannot make an event", errno);
    return fd;
}

} // namespace

TInstanceListener::TInstanceListener(const fs::path& folder, Handler handler, const std::string& name)
    : path_(folder / (name.empty() ? SocketName() : name)), handler_(std::move(handler)), socket_(MakeSocket()),
      stop_(MakeEvent())
{
    EnsureInstanceFolder(folder);
    SocketAddress(path_); // too long a path fails here, before anything is made
    // The socket is bound under a name the other starts do not look at and
    // takes its own name only once it listens: a start that found it bound
    // but not yet listening would take it for one a process gone has left,
    // and remove it (AskInstance), leaving this instance unreachable for good.
    // A file of either name is one a process gone has left; the own name's
    // is replaced by the rename.
    const fs::path binding = fs::path(path_).replace_extension(".new");
    const sockaddr_un address = SocketAddress(binding);
    if (unlink(binding.c_str()) != 0 && errno != ENOENT)
        Raise("cannot remove the old " + binding.string(), errno);
    if (bind(socket_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        Raise("cannot bind " + binding.string(), errno);
    if (listen(socket_.Get(), 16) != 0 || rename(binding.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        unlink(binding.c_str());
        Raise("cannot listen on " + path_.string(), error);
    }
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0)
        boundInode_ = st.st_ino;
    thread_ = std::thread([this] { Serve(); });
}

TInstanceListener::~TInstanceListener()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(stop_.Get(), &one, sizeof one);
    if (thread_.joinable())
        thread_.join();
    // Only the own socket goes: another process may have bound the name since.
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0 && st.st_ino == boundInode_)
        unlink(path_.c_str());
}

void TInstanceListener::Serve()
{
    for (;;) {
        pollfd p[2] = {{socket_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            DebugMsg(kDebugError, "instance socket: waiting failed: %s", std::strerror(errno));
            return;
        }
        if (p[1].revents != 0)
            return;
        const int connection = accept4(socket_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0)
            continue;
        const FileDescriptor owner(connection);
        Answer(connection);
    }
}

void TInstanceListener::Answer(int connection)
{
    std::string why;
    if (!SameUser(connection, why)) {
        DebugMsg(kDebugError, "instance socket: a request refused: %s", why.c_str());
        return;
    }
    const auto deadline = Steady::now() + kRequestTimeout;
    unsigned char head[5];
    if (!ReadAll(connection, head, sizeof head, deadline) || !KnownKind(head[0]))
        return;
    const std::uint32_t size = GetLength(head + 1);
    if (size > kMaxPayload)
        return;
    std::string payload(size, '\0');
    if (size > 0 && !ReadAll(connection, payload.data(), size, deadline))
        return;
    // The asker gives up after its own time-out; a command it no longer waits
    // for must not run, or it would run twice.
    const auto stillAsked = [connection] {
        pollfd p{connection, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            return true;
        char c;
        return recv(connection, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    };
    const LRESULT result = handler_(TInstanceRequest(head[0]), payload, stillAsked);
    unsigned char answer[9];
    answer[0] = head[0];
    PutResult(answer + 1, result);
    WriteAll(connection, answer, sizeof answer, Steady::now() + kRequestTimeout);
}

TInstanceAnswer AskInstance(const fs::path& socketPath, TInstanceRequest kind, const std::string& payload,
                            std::chrono::milliseconds timeout)
{
    TInstanceAnswer answer;
    const auto deadline = Steady::now() + timeout;
    if (payload.size() > kMaxPayload) {
        answer.error = "the request is too long";
        return answer;
    }
    sockaddr_un address{};
    try {
        address = SocketAddress(socketPath);
    } catch (const Exception& e) {
        answer.error = e.what();
        return answer;
    }
    const FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.Get() < 0) {
        answer.error = std::string("no socket: ") + std::strerror(errno);
        return answer;
    }
    // The file asked, so that only that one is removed when nobody listens
    // on it, not one a new process has put under the same name meanwhile.
    struct stat asked {};
    const bool found = lstat(socketPath.c_str(), &asked) == 0;
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        if (error == ECONNREFUSED) {
            // Nobody listens: the process that bound it is gone. Only a socket
            // file of this user is removed.
            struct stat st {};
            if (found && lstat(socketPath.c_str(), &st) == 0 && st.st_ino == asked.st_ino &&
                st.st_dev == asked.st_dev && S_ISSOCK(st.st_mode) && st.st_uid == geteuid())
                unlink(socketPath.c_str());
            answer.kind = TInstanceAnswer::Stale;
            return answer;
        }
        if (error == ENOENT) {
            answer.kind = TInstanceAnswer::Stale;
            return answer;
        }
        if (error != EINPROGRESS && error != EAGAIN) {
            answer.error = std::string("cannot connect: ") + std::strerror(error);
            return answer;
        }
        // A full backlog: wait for room until the deadline.
        if (!WaitFor(fd.Get(), POLLOUT, deadline)) {
            answer.error = "no answer in time";
            return answer;
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &soError, &len);
        if (soError != 0) {
            answer.error = std::string("cannot connect: ") + std::strerror(soError);
            return answer;
        }
    }
    if (!SameUser(fd.Get(), answer.error))
        return answer;
    std::string request(5, '\0');
    request[0] = char(kind);
    PutLength(reinterpret_cast<unsigned char*>(request.data() + 1), std::uint32_t(payload.size()));
    request += payload;
    unsigned char reply[9];
    if (!WriteAll(fd.Get(), request.data(), request.size(), deadline) ||
        !ReadAll(fd.Get(), reply, sizeof reply, deadline)) {
        answer.error = Steady::now() >= deadline ? "no answer in time" : "the connection broke";
        return answer;
    }
    if (reply[0] != std::uint8_t(kind)) {
        answer.error = "a broken answer";
        return answer;
    }
    answer.kind = TInstanceAnswer::Answered;
    answer.value = GetResult(reply + 1);
    return answer;
}

std::vector<fs::path> InstanceSockets(const fs::path& folder, const fs::path& own)
{
    struct Found {
        fs::path path;
        timespec made;
    };
    std::vector<Found> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path() == own || entry.path().extension() != ".sock")
            continue;
        struct stat st {};
        if (lstat(entry.path().c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        found.push_back({entry.path(), st.st_mtim});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.made.tv_sec != b.made.tv_sec)
            return a.made.tv_sec < b.made.tv_sec;
        if (a.made.tv_nsec != b.made.tv_nsec)
            return a.made.tv_nsec < b.made.tv_nsec;
        return a.path < b.path;
    });
    std::vector<fs::path> result;
    for (auto& f : found)
        result.push_back(std::move(f.path));
    return result;
}

} // namespace vx::host
