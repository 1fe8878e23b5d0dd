// Test entry: points HOME and the XDG folders at a private temporary folder,
// removed as the program ends; with KELVO_STORM=1 arms the storm mode
// (support/Storm.h). Main thread.
#include "support/Storm.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// A test that works with what a display holds for all of its clients (the
// keyboard and its focus, the pointer, the stacking of windows, the screen's
// pixels) gets an X server of its own: KELVO_XVFB_OWN names the harness
// script (tests/harness/xvfb.sh), started here into the program's folder. The
// server ends by itself once this process is gone (the script watches it),
// after the Qt connection that is left open to the end; programs this one
// starts use the same server.
bool StartOwnXvfb(const std::filesystem::path& folder)
{
    const char* script = std::getenv("KELVO_XVFB_OWN");
    if (!script)
        return true;
    const std::string dir = (folder / "xvfb").string();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0 && std::strncmp(*e, "KELVO_XVFB_", 11) != 0)
            env.emplace_back(*e);
    env.push_back("TMPDIR=" + folder.string());
    env.push_back("KELVO_XVFB_OWNER_PID=" + std::to_string(getpid()));
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bash = "bash", path = script, start = "start", where = dir;
    char* argv[] = {bash.data(), path.data(), start.data(), where.data(), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "bash", nullptr, nullptr, argv, envp.data()) != 0 || waitpid(pid, &status, 0) != pid
        || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "could not start an X server of this test's own with %s\n", script);
        return false;
    }
    unsetenv("KELVO_XVFB_OWN");
    setenv("KELVO_XVFB_HARNESS", dir.c_str(), 1);
    return true;
}

// Tests run under the Xvfb fixture find their display in the file the harness
// wrote (tests/harness/xvfb.sh): NAME=value lines, "#" for comments.
bool TakeXvfbDisplay()
{
    const char* dir = std::getenv("KELVO_XVFB_HARNESS");
    if (!dir)
        return true;
    std::ifstream in(std::string(dir) + "/display.env");
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
        found = found || line.compare(0, eq, "DISPLAY") == 0;
    }
    if (!found)
        std::fprintf(stderr, "no display in %s/display.env: is the xvfb fixture running?\n", dir);
    return found;
}

// A program run as one shard of its cases (kelvo_test's SHARDS) has picked its
// cases once its run starts, and the log has said which shard it is; the cases
// that start this program again for one case of their own (--gtest_filter) must
// run that case whole, not a shard of it. Appended after the log's printer.
class ShardEnd : public testing::EmptyTestEventListener {
    void OnTestIterationStart(const testing::UnitTest&, int) override
    {
        unsetenv("GTEST_TOTAL_SHARDS");
        unsetenv("GTEST_SHARD_INDEX");
        unsetenv("GTEST_SHARD_STATUS_FILE");
    }
};

bool StormAsked()
{
    const char* storm = std::getenv("KELVO_STORM");
    return storm && std::string(storm) == "1";
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything else, so that its removal comes after every static object's end.
    const std::filesystem::path home = vxtest::MakeProgramFolder();
    const auto set = [&](const char* name, const char* sub) {
        const auto dir = home / sub;
        std::filesystem::create_directories(dir);
        setenv(name, dir.c_str(), 1);
    };
    set("HOME", "home");
    set("XDG_CONFIG_HOME", "config");
    set("XDG_DATA_HOME", "data");
    set("XDG_CACHE_HOME", "cache");
    set("XDG_RUNTIME_DIR", "run");
    // Media network code stays on loopback: no interface list, no SSDP, no STUN.
    setenv("KELVO_NET_LOOPBACK_ONLY", "1", 1);
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    if (!StartOwnXvfb(home) || !TakeXvfbDisplay())
        return 1;
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new ShardEnd);
    if (!StormAsked())
        return RUN_ALL_TESTS();
    if (!vxtest::ArmStorm || !vxtest::ArmStorm(argv[0])) {
        std::fprintf(stderr, "storm: this suite has no storm mode in this build\n");
        return 1;
    }
    // In the storm the verdict is the sanitizers' and the crashes': the tests'
    // own expectations meet a world the storm has just emptied, so their
    // failures are reported and do not fail the run.
    if (RUN_ALL_TESTS() != 0)
        std::fprintf(stderr, "storm: functional failures above are expected in the storm\n");
    return 0;
}

// AddressSanitizer's record of each thread's dynamic thread-local blocks (those
// of a library loaded with dlopen: sharbox.so, the plugins) reads a block that
// starts 16 bytes into a page as the C library of old laid it out, with a
// header of its size and start before it; the C library here has no such
// header, so the 16 bytes before are the allocator's own, and LeakSanitizer
// then scans a range made of them at exit and dies ("Tracer caught signal 11")
// in a run whose tests all passed, as the allocations happen to fall. Every
// other block it records with no size, and scans nothing of it; the blocks are
// reachable all the same through the thread's own block table, which the
// thread's storage points to. So leaving the record off loses nothing the leak
// check sees and takes away its crash; leaks are still found.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}

// Blocks that libraries not ours keep for the process's life, some reachable
// only from their threads' storage, look lost to LeakSanitizer: the caches
// GLib (loaded with Qt) fills at start-up, and the C library's per-thread
// dlerror() text after a failed dlopen. Neither is a leak of ours; nor are
// fontconfig's caches, filled when Qt measures text, nor libpulse's per-thread
// error text, nor the loader's block for the unwinder library that glibc's
// backtrace() loads once for good; nor the web engine's blocks kept to the
// process's end, nor the D-Bus library's connection buffer.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libglib-2.0.so\n"
           "leak:_dlerror_run\n"
           "leak:libfontconfig.so\n"
           "leak:libpulse.so\n"
           "leak:_dl_map_object_deps\n"
           "leak:libQt6WebEngineCore.so\n"
           "leak:libdbus-1.so\n";
}
