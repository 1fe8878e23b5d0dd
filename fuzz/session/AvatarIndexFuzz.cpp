// The picture index on disk, written by anyone: it loads or is ignored, and
// what was loaded is written and loaded again unchanged.
#include "REZAVoz/oxel/session/AvatarCache.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace {

std::filesystem::path gFolder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/kelvo-avatar-fuzz-XXXXXX";
    if (!mkdtemp(pattern))
        std::abort();
    gFolder = pattern;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(gFolder, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::error_code ec;
    std::filesystem::remove_all(gFolder, ec);
    std::filesystem::create_directories(gFolder);
    std::ofstream(gFolder / vx::TAvatarCache::kIndexName, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    vx::TAvatarCache first(gFolder);
    first.Save();
    vx::TAvatarCache second(gFolder);
    if (second.Count() != first.Count())
        std::abort();
    for (int i = 0; i < first.Count(); ++i)
        if (second.Key(i) != first.Key(i))
            std::abort();
    return 0;
}
