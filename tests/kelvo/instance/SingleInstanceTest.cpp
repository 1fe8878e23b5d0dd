// The single-instance guard: the shared block, the hand-over between
// instances of one test process over their sockets, queries, stale and
// unreachable sockets, and the peer's user id.
#include "kelvo/instance/SingleInstance.h"

#include "VxCommon/VxUtils.h"
#include "platform/loop/MessageLoop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vx;
using namespace vx::host;
using namespace std::chrono_literals;

namespace {

std::string UniqueBlockName()
{
    static int n = 0;
    return "KelvoTest-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

// A socket file left behind: bound, then closed without a listener.
void LeaveStaleSocket(const fs::path& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

constexpr uid_t nobody = 65534;

// A child process of the test turns into another user, groups and all.
bool BecomeNobody()
{
    return setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0;
}

class SingleInstanceTest : public testing::Test {
protected:
    SingleInstanceTest() { options.BlockName = UniqueBlockName(); options.Folder = dir.Path() / "kelvo" / "instances"; }
    ~SingleInstanceTest() override { SharedMemory::Unlink(options.BlockName); }

    std::unique_ptr<TSingleInstanceGuard> Start(std::vector<std::string> args)
    {
        args.insert(args.begin(), "/usr/bin/kelvo");
        return std::make_unique<TSingleInstanceGuard>(std::move(args), options);
    }

    // A running instance: answering, with a main window and a processor that
    // records what it was given and answers `takes`.
    std::unique_ptr<TSingleInstanceGuard> Running(bool takes, std::vector<std::string>* seen = nullptr,
                                                  int* taken = nullptr, HWND handle = 0)
    {
        auto guard = Start({});
        guard->SetCommandLineProcessor([=](const std::string& line) {
            if (seen)
                seen->push_back(line);
            return takes;
        });
        if (handle != 0) {
            TInstanceMainWindow window;
            window.Handle = handle;
            window.CommandTaken = [=] {
                if (taken)
                    ++*taken;
            };
            guard->SetMainWindow(window);
        } else {
            guard->Listen();
        }
        return guard;
    }

    // Runs `call` on another thread while the main thread answers for the
    // instances of this process, as a second process would be answered.
    template <class F>
    auto Elsewhere(F call)
    {
        std::atomic<bool> finished{false};
        auto done = std::async(std::launch::async, [&] {
            auto result = call();
            finished = true;
            loop.Wake();
            return result;
        });
        EXPECT_TRUE(loop.PumpUntil([&] { return finished.load(); }, 60s));
        return done.get();
    }

    vxtest::TempDir dir;
    MessageLoop loop;
    TInstanceOptions options;
};

TEST_F(SingleInstanceTest, BlockIsMadeZeroFilledAndCountsEveryProcess)
{
    auto first = Start({});
    TInstanceBlock* block = first->InstanceBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->InstanceCount, 1);
    EXPECT_EQ(block->CommandLine[0], '\0');
    for (std::uint8_t byte : block->Reserved)
        ASSERT_EQ(byte, 0);

    auto second = Start({});
    EXPECT_EQ(second->InstanceBlock()->InstanceCount, 2);
    EXPECT_EQ(first->InstanceBlock()->InstanceCount, 2);
    EXPECT_NE(first->InstanceMessage(), 0u);
    EXPECT_EQ(first->InstanceMessage(), second->InstanceMessage());
}

TEST_F(SingleInstanceTest, BlockGoesWithItsOnlyUserAndStaysWhileOthersOpenedIt)
{
    Start({}).reset();
    {
        SharedMemory again(options.BlockName, sizeof(TInstanceBlock));
        EXPECT_TRUE(again.Created());
    }
    SharedMemory::Unlink(options.BlockName);

    auto first = Start({});
    Start({}).reset();
    first.reset();
    SharedMemory again(options.BlockName, sizeof(TInstanceBlock));
    EXPECT_FALSE(again.Created());
    EXPECT_EQ(static_cast<TInstanceBlock*>(again.Data())->InstanceCount, 2);
}

TEST_F(SingleInstanceTest, StartWithoutArgumentsNeverAsksAndLogsInAutomatically)
{
    std::vector<std::string> seen;
    auto running = Running(true, &seen);
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{""}}) {
        auto start = Start(args);
        EXPECT_FALSE(Elsewhere([&] { return start->HandOverCommandLine(); }));
        EXPECT_TRUE(start->AutoLoginAllowed());
        EXPECT_EQ(start->InstanceBlock()->CommandLine[0], '\0');
    }
    EXPECT_TRUE(seen.empty());
}

TEST_F(SingleInstanceTest, CommandTakenByARunningInstanceEndsTheStart)
{
    std::vector<std::string> seen;
    int taken = 0;
    auto running = Running(true, &seen, &taken, 0x5151);
    // Longer than the block's field: the whole line travels, the block keeps 255 bytes.
    const std::string uri = "xmpp:someone@kelvo.test?message;body=" + std::string(400, 'x') + "\xE4\xB8\xAD";
    auto start = Start({"/URI", uri});
    EXPECT_TRUE(Elsewhere([&] { return start->HandOverCommandLine(); }));
    EXPECT_FALSE(start->AutoLoginAllowed());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "/usr/bin/kelvo /URI " + uri);
    EXPECT_EQ(taken, 1);
    const std::string kept = start->InstanceBlock()->CommandLine;
    EXPECT_EQ(kept.size(), 255u);
    EXPECT_EQ(kept, seen[0].substr(0, 255));
}

TEST_F(SingleInstanceTest, BlockKeepsTheCommandLineWithoutAPassword)
{
    std::vector<std::string> seen;
    auto running = Running(true, &seen, nullptr, 0x5151);
    const std::string uri = "xmpp:me@kelvo.test?login;resource=desk&pass=s3cret&x=1";
    auto start = Start({"/URI", uri});
    EXPECT_TRUE(Elsewhere([&] { return start->HandOverCommandLine(); }));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "/usr/bin/kelvo /URI " + uri);
    EXPECT_EQ(std::string(start->InstanceBlock()->CommandLine),
              "/usr/bin/kelvo /URI xmpp:me@kelvo.test?login;resource=desk&x=1");
}

// The shared block's name taken first by another account (as root: the
// second account "nobody"; else this user's own block open to all): the
// instances meet in their private folder instead, say so, and a start with
// arguments is still handed to the running one.
TEST_F(SingleInstanceTest, ABlockTakenFirstLeavesTheInstancesMeetingInTheirFolder)
{
    struct Case {
        const char* name;
        mode_t mode;
        bool otherAccount;
    };
    const Case cases[] = {
        {"refused: another account's, open to all", 0666, true},
        {"refused: another account's alone", 0600, true},
        {"refused: this user's own, open to all", 0666, false},
    };
    const std::string planted = "/" + options.BlockName + "." + std::to_string(getuid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherAccount && geteuid() != 0)
            continue;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.otherAccount && !BecomeNobody())
                _exit(3);
            const int fd = shm_open(planted.c_str(), O_RDWR | O_CREAT | O_EXCL, c.mode);
            _exit(fd >= 0 && fchmod(fd, c.mode) == 0 && ftruncate(fd, sizeof(TInstanceBlock)) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the block was not planted: " << status;

        std::vector<std::string> seen;
        auto running = Running(true, &seen, nullptr, 0x5151);
        ASSERT_NE(running->InstanceBlock(), nullptr);
        EXPECT_EQ(running->BlockFile().parent_path(), options.Folder);
        EXPECT_NE(running->Notice().find("cannot be used"), std::string::npos) << running->Notice();
        EXPECT_NE(running->Notice().find(running->BlockFile().string()), std::string::npos) << running->Notice();
        struct stat st {};
        ASSERT_EQ(stat(running->BlockFile().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        const std::string uri = "xmpp:someone@kelvo.test?message";
        auto start = Start({"/URI", uri});
        ASSERT_NE(start->InstanceBlock(), nullptr);
        EXPECT_EQ(start->InstanceBlock()->InstanceCount, 2);
        EXPECT_TRUE(Elsewhere([&] { return start->HandOverCommandLine(); }));
        EXPECT_EQ(seen, std::vector<std::string>{"/usr/bin/kelvo /URI " + uri});
        EXPECT_EQ(std::string(running->InstanceBlock()->CommandLine), "/usr/bin/kelvo /URI " + uri);

        // The planted block is left as it was. The folder's block stays, as
        // the shared one does, once two processes opened it.
        const fs::path file = running->BlockFile();
        start.reset();
        running.reset();
        const int fd = shm_open(planted.c_str(), O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fstat(fd, &st), 0);
        close(fd);
        EXPECT_EQ(st.st_uid, c.otherAccount ? nobody : getuid());
        EXPECT_EQ(st.st_mode & 0777, c.mode);
        fs::remove(file);
        SharedMemory::Unlink(options.BlockName);
    }
}

TEST(ArgsWithoutPassword, LeavesOutEveryPassOfTheUri)
{
    const auto b64 = [](std::string_view text) { return Base64Encode(text, kBase64StandardTable); };
    const struct {
        const char* rule;
        std::vector<std::string> args, kept;
    } cases[] = {
        {"plain uri", {"k", "/URI", "xmpp:a@b?login;pass=p"}, {"k", "/URI", "xmpp:a@b?login;"}},
        {"any case, any place",
         {"k", "/uri", "xmpp://a@b/c?login;PASS=p&resource=r&Pass=q"},
         {"k", "/uri", "xmpp://a@b/c?login;resource=r"}},
        {"a name that only starts alike stays",
         {"k", "/URI", "xmpp:a@b?login;password=p&passx"},
         {"k", "/URI", "xmpp:a@b?login;password=p&passx"}},
        {"encoded uri",
         {"k", "/URI", "xmpp:" + b64("a@b?login;pass=p&resource=r"), "/URICODE", "BASE64"},
         {"k", "/URI", "xmpp:" + b64("a@b?login;resource=r"), "/URICODE", "BASE64"}},
        {"no parameters", {"k", "/URI", "xmpp:a@b?message"}, {"k", "/URI", "xmpp:a@b?message"}},
        {"the parameters the command reads, after a decoy",
         {"k", "/URI", "xmpp:?;&xmpp:me@kelvo.test?login;pass=p&resource=r"},
         {"k", "/URI", "xmpp:?;&xmpp:me@kelvo.test?login;resource=r"}},
        {"encoded, after a decoy",
         {"k", "/URI", "xmpp:" + b64("?;&xmpp:me@kelvo.test?login;pass=p"), "/URICODE", "BASE64"},
         {"k", "/URI", "xmpp:" + b64("?;&xmpp:me@kelvo.test?login;"), "/URICODE", "BASE64"}},
        {"not a uri start", {"k", "--pass", "xmpp:a@b?login;pass=p"}, {"k", "--pass", "xmpp:a@b?login;pass=p"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ArgsWithoutPassword(c.args), c.kept) << c.rule;
}

TEST_F(SingleInstanceTest, CommandNoInstanceTakesLetsTheStartGoOnWithoutAutomaticLogin)
{
    // Until a command processor is set every instance answers that it did not run the command.
    auto plain = Start({});
    plain->Listen();
    std::vector<std::string> seen;
    auto refusing = Running(false, &seen);
    auto start = Start({"/URI", "xmpp:other@kelvo.test"});
    EXPECT_FALSE(Elsewhere([&] { return start->HandOverCommandLine(); }));
    EXPECT_FALSE(start->AutoLoginAllowed());
    EXPECT_EQ(seen.size(), 1u);

    // Any other first argument is offered alike and starts without automatic login.
    auto other = Start({"--verbose"});
    EXPECT_FALSE(Elsewhere([&] { return other->HandOverCommandLine(); }));
    EXPECT_FALSE(other->AutoLoginAllowed());
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(SingleInstanceTest, InstancesAreAskedOldestFirstUntilOneTakesTheCommand)
{
    std::vector<std::string> first, second, third;
    auto a = Running(false, &first);
    auto b = Running(true, &second);
    auto c = Running(true, &third);
    // Make the age of the sockets certain.
    time_t made = time(nullptr) - 30;
    for (const auto* guard : {a.get(), b.get(), c.get()}) {
        const timespec times[2] = {{made, 0}, {made, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, guard->SocketPath().c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        made += 10;
    }
    const std::vector<fs::path> sockets = InstanceSockets(options.Folder);
    ASSERT_EQ(sockets.size(), 3u);
    auto start = Start({"/URI", "kelvo:x"});
    EXPECT_TRUE(Elsewhere([&] { return start->HandOverCommandLine(); }));
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second.size(), 1u);
    EXPECT_TRUE(third.empty());
}

TEST_F(SingleInstanceTest, StaleSocketIsRemovedAndDoesNotTakeTheCommand)
{
    fs::create_directories(options.Folder);
    const fs::path stale = options.Folder / "999999-1.sock";
    LeaveStaleSocket(stale);
    std::vector<std::string> seen;
    auto running = Running(true, &seen);
    auto start = Start({"/URI", "kelvo:x"});
    EXPECT_TRUE(Elsewhere([&] { return start->HandOverCommandLine(); }));
    EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
    EXPECT_EQ(seen.size(), 1u);

    // Alone with a stale socket, the start goes on.
    running.reset();
    LeaveStaleSocket(stale);
    auto alone = Start({"/URI", "kelvo:x"});
    EXPECT_FALSE(Elsewhere([&] { return alone->HandOverCommandLine(); }));
    EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
}

TEST_F(SingleInstanceTest, InstanceThatDoesNotAnswerInTimeHasNotTakenTheCommand)
{
    // Listening but never answering (a hung process).
    fs::create_directories(options.Folder);
    const fs::path hung = options.Folder / "999998-1.sock";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, hung.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    options.AnswerTimeout = 200ms;
    auto start = Start({"/URI", "kelvo:x"});
    EXPECT_FALSE(Elsewhere([&] { return start->HandOverCommandLine(); }));
    EXPECT_TRUE(fs::exists(fs::symlink_status(hung)));
    close(fd);
}

TEST_F(SingleInstanceTest, CommandTheNewProcessNoLongerWaitsForIsNotRun)
{
    fs::create_directories(options.Folder);
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    std::promise<bool> stillAsked;
    TInstanceListener listener(options.Folder, [&](TInstanceRequest, const std::string&,
                                                   const std::function<bool()>& asked) {
        released.wait();
        stillAsked.set_value(asked());
        return LRESULT(BROADCAST_QUERY_DENY);
    });
    const TInstanceAnswer answer = AskInstance(listener.Path(), TInstanceRequest::HandOver, "kelvo /URI x", 100ms);
    EXPECT_EQ(answer.kind, TInstanceAnswer::Unreachable);
    go.set_value();
    EXPECT_FALSE(stillAsked.get_future().get());

    // The guard's hand-over message honours it.
    std::vector<std::string> seen;
    auto guard = Start({});
    guard->SetCommandLineProcessor([&](const std::string& line) { seen.push_back(line); return true; });
    TInstanceHandOver gone{"kelvo /URI x", [] { return false; }};
    EXPECT_EQ(guard->SingleInstanceWndProc(guard->InstanceMessage(), 2, reinterpret_cast<LPARAM>(&gone)), 0);
    TInstanceHandOver waiting{"kelvo /URI x", [] { return true; }};
    EXPECT_EQ(guard->SingleInstanceWndProc(guard->InstanceMessage(), 2, reinterpret_cast<LPARAM>(&waiting)),
              BROADCAST_QUERY_DENY);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(SingleInstanceTest, QueryNamesTheMainWindowAndAUriStartSendsItTheUri)
{
    auto running = Start({});
    running->Listen();
    const std::vector<fs::path> sockets = InstanceSockets(options.Folder);
    ASSERT_EQ(sockets.size(), 1u);
    // Before the main window exists, the answer names the hidden window.
    EXPECT_EQ(Elsewhere([&] {
                  return AskInstance(sockets[0], TInstanceRequest::Query, {}, 10s).value;
              }),
              LRESULT(running->ApplicationHandle()));

    int activated = 0;
    std::vector<std::pair<HWND, std::string>> received;
    TInstanceMainWindow window;
    window.Handle = 0x77AA;
    window.Activate = [&] { ++activated; };
    window.WindowProc = [&](UINT msg, WPARAM, LPARAM lParam) -> LRESULT {
        if (msg != WM_COPYDATA)
            return 0;
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        received.emplace_back(data->dwData, std::string(static_cast<const char*>(data->lpData), data->cbData));
        return 1;
    };
    running->SetMainWindow(window);
    EXPECT_EQ(Elsewhere([&] { return AskInstance(sockets[0], TInstanceRequest::Query, {}, 10s).value; }), 0x77AA);

    // Only the URI travels, never the "/URICODE" options; an answer to a start without "/URI" sends nothing.
    auto uriStart = Start({"/URI", "xmpp:bob@kelvo.test", "/URICODE", "UTF8"});
    EXPECT_TRUE(Elsewhere([&] { return uriStart->QueryInstance(sockets[0]); }));
    auto otherStart = Start({"/uri", "xmpp:bob@kelvo.test"});
    EXPECT_TRUE(Elsewhere([&] { return otherStart->QueryInstance(sockets[0]); }));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, 0x77AAu);
    EXPECT_EQ(received[0].second, std::string("xmpp:bob@kelvo.test", 20));
    EXPECT_EQ(activated, 1);

    // The main window gone, the instance answers no more and its socket goes.
    running->SetMainWindow({});
    EXPECT_FALSE(running->Listening());
    EXPECT_TRUE(InstanceSockets(options.Folder).empty());
}

// A start without arguments asks before it logs an account in: the instance
// holding it answers and comes to the front; one that does not, or none, lets
// the start log in.
TEST_F(SingleInstanceTest, AStartAsksWhetherAnotherInstanceHoldsTheAccount)
{
    auto fresh = Start({});
    EXPECT_FALSE(Elsewhere([&] { return fresh->AccountHeldElsewhere("ann@kelvo.test"); })); // nobody runs
    fresh->ReleaseAccounts();

    std::vector<std::string> asked;
    int activated = 0;
    auto running = Start({});
    TInstanceMainWindow window;
    window.Handle = 0x5150;
    window.Activate = [&] { ++activated; };
    window.HoldsAccount = [&](const std::string& account) {
        asked.push_back(account);
        return account == "ann@kelvo.test";
    };
    running->SetMainWindow(window);
    auto idle = Running(false); // answers, but holds nothing
    fresh->Listen(); // the asking start's own socket is not asked

    const struct {
        const char* account;
        bool held;
    } cases[] = {{"ann@kelvo.test", true}, {"bob@kelvo.test", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        asked.clear();
        activated = 0;
        EXPECT_EQ(Elsewhere([&] { return fresh->AccountHeldElsewhere(c.account); }), c.held);
        EXPECT_EQ(asked, std::vector<std::string>{c.account});
        EXPECT_EQ(activated, c.held ? 1 : 0);
    }
}

// Two starts of one profile log the account in at the same moment while the
// main thread does not turn its loop (as a login's own waits keep it): one
// alone gets the account, the other hears so from the holder at once. Given
// up, the account is free for the other.
TEST_F(SingleInstanceTest, TwoStartsAtOnceOneGetsTheAccount)
{
    options.AnswerTimeout = 2s;
    auto first = Start({});
    auto second = Start({});
    HWND handle = 0x6100;
    for (TSingleInstanceGuard* guard : {first.get(), second.get()}) {
        TInstanceMainWindow window;
        window.Handle = ++handle;
        window.HoldsAccount = [](const std::string&) { return false; }; // not signed in yet
        guard->SetMainWindow(window);
    }
    std::atomic<bool> go{false};
    const auto ask = [&](TSingleInstanceGuard& guard) {
        return std::async(std::launch::async, [&] {
            while (!go)
                std::this_thread::yield();
            return guard.AccountHeldElsewhere("ann@kelvo.test");
        });
    };
    auto one = ask(*first);
    auto two = ask(*second);
    go = true;
    const bool heldForFirst = one.get(), heldForSecond = two.get();
    EXPECT_NE(heldForFirst, heldForSecond) << "both starts would sign in, or neither";
    loop.ProcessMessages();

    TSingleInstanceGuard& holder = heldForFirst ? *second : *first;
    TSingleInstanceGuard& other = heldForFirst ? *first : *second;
    EXPECT_TRUE(Elsewhere([&] { return other.AccountHeldElsewhere("ann@kelvo.test"); }));
    holder.ReleaseAccounts();
    EXPECT_FALSE(Elsewhere([&] { return other.AccountHeldElsewhere("ann@kelvo.test"); }));
}

// Sets a variable of the environment for a scope; unset with nullptr.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        Set(value);
    }
    ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }
    void Set(const char* value) { value ? setenv(name_, value, 1) : unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Two starts on one profile meet whether their environments name one runtime
// folder, two different ones or none: each instance answers in the profile's
// own folder as well, and is asked once however many folders it answers in.
TEST_F(SingleInstanceTest, StartsOnOneProfileMeetWhateverRuntimeFolderTheyAreGiven)
{
    options.Folder.clear();
    const fs::path profile = dir.Path() / "profile";
    ScopedEnv data("XDG_DATA_HOME", profile.c_str());
    fs::create_directories(dir.Path() / "run1");
    fs::create_directories(dir.Path() / "run2");
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.Path() / "run1").c_str());

    std::vector<std::string> seen;
    bool take = false;
    auto running = Start({});
    running->SetCommandLineProcessor([&](const std::string& line) {
        seen.push_back(line);
        return take;
    });
    running->Listen();
    const std::vector<fs::path> both = {dir.Path() / "run1" / "kelvo" / "instances",
                                        profile / "kelvo" / "instances"};
    EXPECT_EQ(running->Folders(), both);
    for (const fs::path& folder : both) {
        EXPECT_EQ(InstanceSockets(folder).size(), 1u) << folder;
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }

    // The same runtime folder: found twice, asked once.
    auto same = Start({"/URI", "xmpp:amy@kelvo.test?message"});
    EXPECT_FALSE(Elsewhere([&] { return same->HandOverCommandLine(); }));
    EXPECT_EQ(seen.size(), 1u);

    // Another runtime folder, then none: the profile's folder leads to the
    // running instance, which takes the command.
    take = true;
    runtime.Set((dir.Path() / "run2").c_str());
    auto other = Start({"/URI", "xmpp:bob@kelvo.test?message"});
    EXPECT_TRUE(Elsewhere([&] { return other->HandOverCommandLine(); }));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1].find("xmpp:bob@kelvo.test?message"), std::string::npos);

    // None: the profile's folder alone, never a name in /tmp that another
    // account could have made first.
    runtime.Set(nullptr);
    EXPECT_EQ(InstanceFolders(), (std::vector<fs::path>{profile / "kelvo" / "instances"}));
}

TEST_F(SingleInstanceTest, FolderIsPrivateToTheUser)
{
    const fs::path folder = dir.Path() / "open" / "instances";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all);
    EnsureInstanceFolder(folder);
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(folder.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(InstanceFolder().filename(), "instances");
}

// Needs two users: run as root, the other end becomes "nobody".
TEST_F(SingleInstanceTest, PeerOfAnotherUserIsNeitherAnsweredNorAsked)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to play another user";
    // Another user asks us: refused before the request is read. (The folder
    // is opened to let it reach the socket at all.)
    int asked = 0;
    TInstanceListener ours(options.Folder, [&](TInstanceRequest, const std::string&, const std::function<bool()>&) {
        ++asked;
        return LRESULT(BROADCAST_QUERY_DENY);
    });
    for (const fs::path& folder : {dir.Path(), options.Folder.parent_path(), options.Folder})
        fs::permissions(folder, fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(ours.Path(), fs::perms::all);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!BecomeNobody())
            _exit(3);
        // It reaches the socket; the instance closes the connection unanswered.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, ours.Path().c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::perror("connecting as another user");
            _exit(1);
        }
        const char request[5] = {2, 0, 0, 0, 0};
        char answer[9];
        // Closed unanswered: the request cannot be written, or nothing comes back.
        if (send(fd, request, sizeof request, MSG_NOSIGNAL) != ssize_t(sizeof request) ||
            read(fd, answer, sizeof answer) <= 0)
            _exit(0);
        std::fprintf(stderr, "asking as another user: answered\n");
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(asked, 0);

    // Another user's socket in our folder: not asked.
    const fs::path theirs = dir.Path() / "theirs";
    fs::create_directories(theirs);
    ASSERT_EQ(chown(theirs.c_str(), nobody, nobody), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        if (!BecomeNobody())
            _exit(3);
        try {
            TInstanceListener listener(theirs / "instances",
                                       [](TInstanceRequest, const std::string&, const std::function<bool()>&) {
                                           return LRESULT(BROADCAST_QUERY_DENY);
                                       });
            const std::string path = listener.Path().string();
            if (write(ready[1], path.data(), path.size()) < 0)
                _exit(4);
            close(ready[1]);
            pause();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "listening as another user: %s\n", e.what());
        }
        _exit(0);
    }
    close(ready[1]);
    char buffer[512] = {};
    ASSERT_GT(read(ready[0], buffer, sizeof buffer - 1), 0);
    close(ready[0]);
    const TInstanceAnswer a = AskInstance(buffer, TInstanceRequest::HandOver, "kelvo /URI x", 5s);
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    EXPECT_EQ(a.kind, TInstanceAnswer::Unreachable);
    EXPECT_NE(a.error.find("user 65534"), std::string::npos) << a.error;
}

TEST(JoinCommandLine, QuotesWhatWouldSplit)
{
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"/usr/bin/kelvo"}, "/usr/bin/kelvo"},
        {{"/usr/bin/kelvo", "/URI", "xmpp:a@b?message;body=x"}, "/usr/bin/kelvo /URI xmpp:a@b?message;body=x"},
        {{"/opt/my apps/kelvo", "/URI", "kelvo:a b\tc"}, "\"/opt/my apps/kelvo\" /URI \"kelvo:a b\tc\""},
        {{"kelvo", "", "x"}, "kelvo \"\" x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JoinCommandLine(c.args), c.line);
}

} // namespace
