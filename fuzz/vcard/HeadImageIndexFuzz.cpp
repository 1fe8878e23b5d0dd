// Head-picture index text: never crashes, every name it yields is a plain
// name inside the list's folder, and what is written back reads back.
#include "kelvo/headimageindex/HeadImageIndex.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entries = vx::host::ParseHeadImageIndex(text);
    for (const auto& [name, description] : entries)
        if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
            std::abort();
    if (vx::host::ParseHeadImageIndex(vx::host::HeadImageIndexText(entries)).size() != entries.size())
        std::abort();
    return 0;
}
