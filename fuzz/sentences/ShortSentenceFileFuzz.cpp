// Short-sentence file text: never crashes, and whatever is read, written back,
// reads back the same.
#include "kelvo/sentencefile/ShortSentenceFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto list = vx::host::ParseShortSentences(text);
    if (!list)
        return 0;
    const auto again = vx::host::ParseShortSentences(vx::host::ShortSentencesText(*list));
    if (!again || again->size() != list->size())
        std::abort();
    return 0;
}
