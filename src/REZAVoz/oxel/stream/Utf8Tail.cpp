#include "REZAVoz/oxel/stream/Utf8Tail.h"

namespace vx {

std::size_t IncompleteUtf8Tail(std::string_view bytes) noexcept
{
    if (bytes.empty() || static_cast<unsigned char>(bytes.back()) < 0x80)
        return 0;
    // A lead byte stands at most three bytes before the end of its character;
    // looking further only finds broken text, which the decoder replaces.
    const std::size_t size = bytes.size();
    for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
        const auto c = static_cast<unsigned char>(bytes[size - back]);
        if (c < 0x80)
            return 0;
        if (c < 0xC0)
            continue;
        const std::size_t needed = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
        return back - 1 < needed ? back : 0;
    }
    return 0;
}

} // namespace vx
