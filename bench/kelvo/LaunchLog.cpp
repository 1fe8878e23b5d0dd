// The launch benchmark's debug-log library: every line the program logs goes
// to the file $KELVO_LAUNCH_LOG with its time on the monotonic clock (µs),
// its kind, and for the line that ends the after-login step the program's
// resident memory. Any thread; a thread of its own writes the lines out every
// few milliseconds, so the program's threads do not wait for the disk.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

std::mutex gLock;
std::FILE* gFile = nullptr;
bool gTried = false;

// The program's line that ends the after-login step.
constexpr const char* kAfterLoginDone = "登录初始化完毕";

// VmRSS of this process in KiB; 0 when unknown.
long ResidentKiB()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
            break;
    std::fclose(status);
    return kib;
}

// Writes the lines out every few milliseconds.
void Flusher()
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::lock_guard lock(gLock);
        std::fflush(gFile);
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) void DebugMsg(const char* text, std::uint8_t kind)
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long micros = now.tv_sec * 1000000LL + now.tv_nsec / 1000;
    const bool done = text && std::strcmp(text, kAfterLoginDone) == 0;
    const long rss = done ? ResidentKiB() : 0;
    const std::lock_guard lock(gLock);
    if (!gTried) {
        gTried = true;
        if (const char* path = std::getenv("KELVO_LAUNCH_LOG"); path && *path)
            gFile = std::fopen(path, "a");
        if (gFile)
            std::thread(Flusher).detach();
    }
    if (!gFile)
        return;
    if (done)
        std::fprintf(gFile, "%lld %u rss=%ld %s\n", micros, unsigned(kind), rss, text);
    else
        std::fprintf(gFile, "%lld %u %s\n", micros, unsigned(kind), text ? text : "");
    if (done)
        std::fflush(gFile);
}

extern "C" __attribute__((visibility("default"))) void DebugOption(std::uint8_t, std::int32_t) {}
