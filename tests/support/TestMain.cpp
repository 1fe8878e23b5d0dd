// Test entry: points HOME and the XDG folders at a private temporary folder.
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    vxtest::TempDir home;
    const auto set = [&](const char* name, const char* sub) {
        const auto dir = home.Path() / sub;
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
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The sanitizer run has LeakSanitizer skip thread-local storage (see
// scripts/test.sh), so blocks reachable only from there look lost: the caches
// GLib (loaded with Qt) fills at start-up, and the C library's per-thread
// dlerror() text after a failed dlopen. Neither is a leak of ours.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libglib-2.0.so\n"
           "leak:_dlerror_run\n";
}
