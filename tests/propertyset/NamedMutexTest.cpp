// Named mutexes exclude across processes by canonical path; unnamed ones
// only serialise one object.
#include "propertyset/LockableObject.h"
#include "propertyset/PropertySet.h"
#include "propertyset/ResultCodes.h"
#include "platform/sys/NamedMutex.h"
#include "platform/sys/WaitLock.h"
#include "platform/sys/XdgFolder.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sharbox {
namespace {

using namespace std::chrono_literals;

// A child process that takes the mutex of `path`, reports it through a pipe
// and holds it until told to go (or dies holding it).
class LockHolder {
public:
    enum class End { Release, Crash };

    LockHolder(const std::filesystem::path& path, End end)
    {
        if (pipe(toParent_) != 0 || pipe(toChild_) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            NamedMutex mutex(path);
            const char ok = mutex.Wait(5000ms) ? 'L' : 'F';
            (void)!write(toParent_[1], &ok, 1);
            char go = 0;
            (void)!read(toChild_[0], &go, 1);
            if (end == End::Crash)
                raise(SIGKILL);
            mutex.Release();
            _exit(0);
        }
    }
    ~LockHolder()
    {
        Finish();
        for (int fd : {toParent_[0], toParent_[1], toChild_[0], toChild_[1]})
            close(fd);
    }

    // True once the child holds the mutex.
    bool Holds()
    {
        char state = 0;
        return read(toParent_[0], &state, 1) == 1 && state == 'L';
    }
    // Lets the child end and waits for it.
    void Finish()
    {
        if (pid_ <= 0)
            return;
        const char go = 'G';
        (void)!write(toChild_[1], &go, 1);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
    int toParent_[2]{};
    int toChild_[2]{};
};

TEST(NamedMutexTest, ExcludesAnotherProcessUntilItReleases)
{
    vxtest::TempDir dir;
    const auto file = dir.Path() / "main.dat";
    // Used here before the fork, so the child inherits the open lock file.
    NamedMutex mutex(file);
    ASSERT_TRUE(mutex.Wait(0ms));
    mutex.Release();

    LockHolder holder(file, LockHolder::End::Release);
    ASSERT_TRUE(holder.Holds());
    EXPECT_FALSE(mutex.Wait(0ms));
    EXPECT_FALSE(mutex.Wait(30ms)); // a time-out is a failure
    {
        WaitLock lock(mutex, 20ms);
        EXPECT_TRUE(lock.Failed());
    }

    holder.Finish();
    EXPECT_TRUE(mutex.Wait(0ms));
    mutex.Release();
}

TEST(NamedMutexTest, IsFreedWhenTheHolderCrashes)
{
    vxtest::TempDir dir;
    const auto file = dir.Path() / "crash.dat";
    LockHolder holder(file, LockHolder::End::Crash);
    ASSERT_TRUE(holder.Holds());
    NamedMutex mutex(file);
    EXPECT_FALSE(mutex.Wait(0ms));
    holder.Finish();
    EXPECT_TRUE(mutex.Wait(0ms));
    mutex.Release();
}

TEST(NamedMutexTest, TwoSpellingsOfOneFileExcludeEachOther)
{
    vxtest::TempDir dir;
    std::filesystem::create_directories(dir.Path() / "sub");
    std::filesystem::create_directory_symlink(dir.Path() / "sub", dir.Path() / "link");
    const auto plain = dir.Path() / "sub" / "a.xml";
    const auto dotted = dir.Path() / "sub" / ".." / "sub" / "." / "a.xml";
    const auto linked = dir.Path() / "link" / "a.xml";

    NamedMutex a(plain), b(dotted), c(linked);
    EXPECT_EQ(a.Key(), b.Key());
    EXPECT_EQ(a.Key(), c.Key());

    LockHolder holder(dotted, LockHolder::End::Release);
    ASSERT_TRUE(holder.Holds());
    EXPECT_FALSE(a.Wait(0ms));
    EXPECT_FALSE(c.Wait(0ms));
    holder.Finish();

    // A different file is a different mutex.
    NamedMutex other(dir.Path() / "sub" / "b.xml");
    ASSERT_TRUE(a.Wait(0ms));
    EXPECT_TRUE(other.Wait(0ms));
    other.Release();
    a.Release();
}

TEST(NamedMutexTest, RecursiveForItsThreadExclusiveForOthers)
{
    vxtest::TempDir dir;
    const auto file = dir.Path() / "t.dat";
    NamedMutex first(file), second(file);
    ASSERT_TRUE(first.Wait(0ms));
    ASSERT_TRUE(second.Wait(0ms)); // same thread: recursive, like a system mutex

    std::atomic<bool> gotIt{true};
    std::thread([&] { gotIt = NamedMutex(file).Wait(10ms); }).join();
    EXPECT_FALSE(gotIt);

    second.Release();
    std::thread([&] { gotIt = NamedMutex(file).Wait(10ms); }).join();
    EXPECT_FALSE(gotIt); // still held once

    first.Release();
    std::thread([&] {
        NamedMutex m(file);
        gotIt = m.Wait(0ms);
        if (gotIt)
            m.Release();
    }).join();
    EXPECT_TRUE(gotIt);
}

// How many lock files this process has open now.
int OpenLockFiles()
{
    int count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink(entry.path(), linkError);
        if (!linkError && target.parent_path() == NamedMutex::LockFolder())
            ++count;
    }
    return count;
}

// A thread waiting for another process's lock opens the lock file while it
// waits; a second thread that asks meanwhile must see the mutex taken, and
// read the file's descriptor only as the waiting thread left it (a thread
// sanitizer sees any other order).
TEST(NamedMutexTest, AThreadAskingWhileAnotherWaitsForTheFileFindsItTaken)
{
    vxtest::TempDir dir;
    const auto file = dir.Path() / "race.dat";
    LockHolder holder(file, LockHolder::End::Release);
    ASSERT_TRUE(holder.Holds());
    const int openBefore = OpenLockFiles();
    NamedMutex waiting(file), asking(file);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        got = waiting.Wait(10s);
        if (got)
            waiting.Release();
    });
    for (int i = 0; i < 1000 && OpenLockFiles() == openBefore; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_GT(OpenLockFiles(), openBefore) << "the waiting thread opened the lock file";
    EXPECT_FALSE(asking.Wait(0ms));
    EXPECT_FALSE(asking.Wait(20ms));
    holder.Finish();
    waiter.join();
    EXPECT_TRUE(got);
    ASSERT_TRUE(asking.Wait(0ms));
    asking.Release();
}

TEST(NamedMutexTest, LockFilesLiveInThePrivateRuntimeFolder)
{
    vxtest::TempDir dir;
    NamedMutex mutex(dir.Path() / "x.dat");
    ASSERT_TRUE(mutex.Wait(0ms));
    mutex.Release();
    const auto folder = NamedMutex::LockFolder();
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "x.dat")); // the guarded file is not touched
}

TEST(NamedMutexTest, AMissingRuntimeFolderFallsBackAndAnUnusableOneFailsAtOnce)
{
    const std::string saved = std::getenv("XDG_RUNTIME_DIR");
    vxtest::TempDir dir;
    const auto probe = [&](const char* name) {
        NamedMutex mutex(dir.Path() / name);
        const auto start = std::chrono::steady_clock::now();
        const bool got = mutex.Wait(60s);
        if (got)
            mutex.Release();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s); // never waits out a time-out
        return std::make_pair(got, mutex.LockFileError());
    };

    // Named but not there: a private folder among the user's own serves
    // (the cache folder's), never a name in /tmp that another account could
    // have made first.
    setenv("XDG_RUNTIME_DIR", (dir.Path() / "gone").c_str(), 1);
    EXPECT_EQ(NamedMutex::LockFolder(), vx::XdgFolder(vx::XdgKind::Cache) / "kelvo" / "locks");
    EXPECT_EQ(probe("a.dat"), std::make_pair(true, 0));
    EXPECT_TRUE(std::filesystem::is_directory(vx::XdgFolder(vx::XdgKind::Cache) / "kelvo" / "locks"));

    // There, but the lock folder cannot be made in it: the failure says so.
    std::filesystem::create_directories(dir.Path() / "run");
    std::ofstream(dir.Path() / "run" / "kelvo") << "not a folder";
    setenv("XDG_RUNTIME_DIR", (dir.Path() / "run").c_str(), 1);
    const auto [got, error] = probe("b.dat");
    EXPECT_FALSE(got);
    EXPECT_NE(error, 0);
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);

    // A property set in that state answers the lock's code on save and load,
    // never the codes of a damaged or unwritable file, and leaves the file be.
    setenv("XDG_RUNTIME_DIR", (dir.Path() / "run").c_str(), 1);
    vx::ComPtr<IPropertySet> set;
    ASSERT_EQ(PropertySet::CreateInstance(IPropertySet::iid, set.VoidAddress()), vx::S_OK);
    set->Set_SaveFormat(sfXMLFile);
    set->Set_SaveLocation(vx::Utf8ToWide((dir.Path() / "c.xml").string()));
    set->AddNew(u"x", u"", Variant(std::int32_t{1}), vtI4, -1, vx::VARIANT_TRUE, vx::VARIANT_TRUE, nullptr);
    EXPECT_EQ(set->Save(), SHRB_E_MUTEX_TIMEOUT);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "c.xml"));
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    EXPECT_EQ(set->Save(), vx::S_OK);
    setenv("XDG_RUNTIME_DIR", (dir.Path() / "run").c_str(), 1);
    EXPECT_EQ(set->Load(vx::VARIANT_TRUE), SHRB_E_MUTEX_TIMEOUT);
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST(NamedMutexTest, UnnamedMutexSerialisesOneObjectOnly)
{
    NamedMutex a, b;
    EXPECT_EQ(a.Key(), "");
    ASSERT_TRUE(a.Wait(0ms));
    EXPECT_TRUE(b.Wait(0ms));
    std::atomic<bool> gotIt{true};
    std::thread([&] { gotIt = a.Wait(10ms); }).join();
    EXPECT_FALSE(gotIt);
    b.Release();
    a.Release();
}

TEST(LockableObjectTest, OwnersLockAndReleaseTheirOwnLock)
{
    LockableObject object;
    EXPECT_FALSE(object.IsLockedByOther(1));
    EXPECT_TRUE(object.AcquireLock(1));
    EXPECT_TRUE(object.AcquireLock(1));
    EXPECT_TRUE(object.IsLockedByOther(2));
    EXPECT_FALSE(object.AcquireLock(2));
    EXPECT_FALSE(object.ReleaseLock(2));
    EXPECT_TRUE(object.ReleaseLock(1));
    EXPECT_FALSE(object.IsLockedByOther(2));
    EXPECT_TRUE(object.AcquireLock(2));
}

} // namespace
} // namespace sharbox
