// Base64 from servers and peers (SASL exchanges, card photos): any text
// decodes or is refused; what decodes is as long as its text says, and
// encodes to text of the same length that decodes to it again. Any bytes
// encoded decode back whole.
#include "REZAVoz/oxel/xml/Base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string decoded;
    if (vx::Base64Decode(text, decoded)) {
        std::size_t letters = 0;
        for (const char c : text)
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
                ++letters;
        const std::string again = vx::Base64Encode(decoded);
        std::string back;
        if (again.size() != letters || !vx::Base64Decode(again, back) || back != decoded)
            std::abort();
    }
    std::string back;
    if (!vx::Base64Decode(vx::Base64Encode(text), back) || back != text)
        std::abort();
    return 0;
}
