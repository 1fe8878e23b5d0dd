// Video from a peer: arbitrary media buffers (each a 2-byte length and its
// bytes) go to one decoder in turn, as a call's frames do, each also cut
// short (a frame truncated on the way) before it goes whole.
#include "REZAVoz/jingle2/media/XVidCoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::vector<std::uint8_t> picture(std::size_t(vx::XVidMaxWidth) * vx::XVidMaxHeight * 3);
    vx::TXVidDeCoder decoder;
    std::size_t pos = 0;
    while (pos + 2 <= size) {
        const std::size_t length = std::min<std::size_t>((data[pos] << 8) | data[pos + 1], size - pos - 2);
        for (const std::size_t cut : {length / 2, length > 0 ? length - 1 : 0})
            decoder.Decode(data + pos + 2, cut, picture.data(), picture.size());
        decoder.Decode(data + pos + 2, length, picture.data(), picture.size());
        if (decoder.ImageWidth() > vx::XVidMaxWidth || decoder.ImageHeight() > vx::XVidMaxHeight)
            std::abort();
        pos += 2 + length;
    }
    return 0;
}
