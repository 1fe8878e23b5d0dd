#include "platform/sys/NamedMutex.h"

#include "platform/log/DebugLog.h"
#include "platform/sys/XdgFolder.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vx {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

std::string CanonicalKey(const fs::path& path)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec)
        absolute = path;
    const fs::path canonical = fs::weakly_canonical(absolute, ec);
    return (ec ? absolute.lexically_normal() : canonical).string();
}

// A private folder: created 0700 when missing, and refused unless it is a
// real folder owned by this user.
bool MakePrivateFolder(const fs::path& folder)
{
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

std::string LockFileName(const std::string& key)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr);
    std::string name;
    char hex[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        name += hex;
    }
    return name + ".lock";
}

} // namespace

fs::path NamedMutex::LockFolder()
{
    return ProgramRuntimeFolder() / "locks";
}

// One per canonical path and process, shared by every NamedMutex of that path.
class NamedMutex::PathLock {
public:
    explicit PathLock(std::string key) : key_(std::move(key)) {}
    ~PathLock()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    PathLock(const PathLock&) = delete;
    PathLock& operator=(const PathLock&) = delete;

    const std::string& Key() const { return key_; }

    bool Acquire(SteadyClock::time_point deadline)
    {
        std::unique_lock lock(mutex_);
        ForgetParentState();
        const auto self = std::this_thread::get_id();
        if (owner_ == self) {
            ++depth_;
            return true;
        }
        if (!changed_.wait_until(lock, deadline, [&] { return owner_ == std::thread::id(); }))
            return false;
        owner_ = self;
        // The descriptor is written under the lock, as every other thread
        // reads it under the lock; only the wait for the file lock is outside.
        const int fd = OpenLockFile() ? fd_ : -1;
        lock.unlock();
        const bool locked = fd >= 0 && LockFile(fd, deadline);
        lock.lock();
        if (locked) {
            depth_ = 1;
            return true;
        }
        owner_ = {};
        changed_.notify_all();
        return false;
    }

    void Release()
    {
        std::lock_guard lock(mutex_);
        if (owner_ != std::this_thread::get_id() || depth_ == 0)
            return;
        if (--depth_ > 0)
            return;
        flock(fd_, LOCK_UN);
        owner_ = {};
        changed_.notify_all();
    }

private:
    // After fork the child shares the parent's open lock file, which would
    // make the two one holder; it opens its own and starts unowned.
    void ForgetParentState()
    {
        if (fd_ >= 0 && fdPid_ != getpid()) {
            close(fd_);
            fd_ = -1;
            owner_ = {};
            depth_ = 0;
        }
    }

    bool OpenLockFile()
    {
        if (fd_ >= 0)
            return true;
        const fs::path folder = LockFolder();
        const fs::path file = folder / LockFileName(key_);
        // The folders above are the user's own (a cache folder not made yet).
        std::error_code ec;
        fs::create_directories(folder.parent_path().parent_path(), ec);
        if (!MakePrivateFolder(folder.parent_path()) || !MakePrivateFolder(folder))
            return Fail("the private folder " + folder.string() + " cannot be made");
        fd_ = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        fdPid_ = getpid();
        if (fd_ < 0)
            return Fail("the lock file " + file.string() + " cannot be opened");
        openError_ = 0;
        return true;
    }

    bool Fail(const std::string& what)
    {
        openError_ = errno != 0 ? errno : EACCES;
        DebugLogWrite("Lock of " + key_ + ": " + what + " (" + std::strerror(openError_) + ")", 2);
        return false;
    }

public:
    int OpenError() const { return openError_; }

private:

    // flock has no time-out: try, then back off briefly until the deadline.
    // The descriptor stays open while this thread owns the path lock.
    static bool LockFile(int fd, SteadyClock::time_point deadline)
    {
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0)
                return true;
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return false;
            const auto now = SteadyClock::now();
            if (now >= deadline)
                return false;
            std::this_thread::sleep_for(std::min<SteadyClock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, std::chrono::milliseconds(25));
        }
    }

    const std::string key_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread::id owner_;
    int depth_ = 0;
    int fd_ = -1;
    pid_t fdPid_ = 0;
    std::atomic<int> openError_{0};
};

namespace {

std::mutex registryMutex;
std::map<std::string, std::weak_ptr<NamedMutex::PathLock>>& Registry()
{
    static std::map<std::string, std::weak_ptr<NamedMutex::PathLock>> registry;
    return registry;
}

std::shared_ptr<NamedMutex::PathLock> PathLockFor(const std::string& key)
{
    std::lock_guard lock(registryMutex);
    auto& registry = Registry();
    // Drop entries whose last mutex is gone.
    std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = registry[key];
    auto existing = slot.lock();
    if (!existing) {
        existing = std::make_shared<NamedMutex::PathLock>(key);
        slot = existing;
    }
    return existing;
}

} // namespace

NamedMutex::NamedMutex(const fs::path& guarded)
{
    if (guarded.empty())
        local_ = std::make_unique<std::recursive_timed_mutex>();
    else
        path_ = PathLockFor(CanonicalKey(guarded));
}

NamedMutex::NamedMutex(const Name& name)
{
    // Names live beside canonical paths, which all start with "/".
    path_ = PathLockFor("name:" + name.value);
}

NamedMutex::~NamedMutex() = default;

int NamedMutex::LockFileError() const
{
    return path_ ? path_->OpenError() : 0;
}

const std::string& NamedMutex::Key() const
{
    static const std::string none;
    return path_ ? path_->Key() : none;
}

bool NamedMutex::Wait(std::chrono::milliseconds timeout)
{
    if (local_)
        return local_->try_lock_for(timeout);
    return path_->Acquire(SteadyClock::now() + timeout);
}

void NamedMutex::Release()
{
    if (local_)
        local_->unlock();
    else
        path_->Release();
}

} // namespace vx
