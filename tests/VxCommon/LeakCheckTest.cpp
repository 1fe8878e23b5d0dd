// The leak check of the sanitizer build over a library loaded at run time
// whose thread-local block lands where the sanitizer's record of such blocks
// misreads it. Main thread and one parked thread.
#include "support/AddressSanitizer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#ifdef KELVO_TEST_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

#ifdef KELVO_TEST_ASAN

constexpr std::uintptr_t kPage = 4096;
// Where the misread happens: a block 16 bytes into a page, as a block of the
// old C library followed its 16-byte header.
constexpr std::uintptr_t kMisreadOffset = 16;

// The size of the module's thread-local block, as the loader allocates it.
std::size_t ThreadStorageSize(const std::string& module)
{
    struct Search {
        const std::string* name;
        std::size_t size = 0;
    } search{&module};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (!info->dlpi_name || std::strstr(info->dlpi_name, s->name->c_str()) == nullptr)
                return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_TLS)
                    s->size = info->dlpi_phdr[i].p_memsz;
            return 1;
        },
        &search);
    return search.size;
}

// A thread that touches the module's block first after the allocator's next
// block of that size was steered to lie 16 bytes into a page, and then waits,
// alive, until it is let go. Blocks of one size come from a thread's fresh
// cache one after the other, a fixed step apart: the next one is foretold by
// the last two. When the cache runs out between the two, the attempt misses.
class TPlacedBlockThread {
public:
    TPlacedBlockThread(char* (*block)(), std::size_t size)
    {
        thread_ = std::thread([this, block, size] {
            std::vector<void*> held;
            bool placed = false;
            for (int i = 0; i < 256; ++i) {
                held.push_back(std::malloc(size));
                if (held.size() < 2)
                    continue;
                const auto last = reinterpret_cast<std::uintptr_t>(held.back());
                const auto next = 2 * last - reinterpret_cast<std::uintptr_t>(held[held.size() - 2]);
                if (next % kPage == kMisreadOffset) {
                    placed = reinterpret_cast<std::uintptr_t>(block()) % kPage == kMisreadOffset;
                    break;
                }
            }
            placed_.set_value(placed);
            release_.get_future().wait();
            for (void* p : held)
                std::free(p);
        });
    }
    ~TPlacedBlockThread()
    {
        release_.set_value();
        thread_.join();
    }
    bool Placed() { return placed_.get_future().get(); }

private:
    std::promise<bool> placed_;
    std::promise<void> release_;
    std::thread thread_;
};

TEST(LeakCheck, SurvivesALoadedLibrarysThreadBlockSixteenBytesIntoAPage)
{
    const std::string name = "vxtestthreadstorage.so";
    // The child sets the scene on its own threads and runs the same check the
    // program's end runs; the runtime that misreads the block dies in it.
    EXPECT_EXIT(
        {
            void* module = dlopen((vxtest::BinDir() / name).c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!module) {
                std::fprintf(stderr, "no module: %s\n", dlerror());
                _exit(2);
            }
            auto* block = reinterpret_cast<char* (*)()>(dlsym(module, "ThreadStorageBlock"));
            const std::size_t size = ThreadStorageSize(name);
            if (!block || size == 0) {
                std::fprintf(stderr, "module's block of %zu bytes\n", size);
                _exit(3);
            }
            for (int attempt = 0; attempt < 64; ++attempt) {
                TPlacedBlockThread thread(block, size);
                if (thread.Placed()) {
                    __lsan_do_recoverable_leak_check();
                    _exit(0);
                }
            }
            std::fprintf(stderr, "the block never landed 16 bytes into a page\n");
            _exit(4);
        },
        testing::ExitedWithCode(0), "");
}

#endif

} // namespace
