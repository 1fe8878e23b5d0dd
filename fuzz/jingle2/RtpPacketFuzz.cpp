// Media packets from a peer: arbitrary UDT messages (each a 2-byte length and
// its bytes) go through the packet parser into the receive list, and every
// complete buffer is taken out. A packet that parses writes back to its bytes.
#include "REZAVoz/jingle2/media/DRtp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vx::TDRtpPacketList list;
    static std::vector<std::uint8_t> buffer(vx::MaxMediaBufferSize);
    std::size_t pos = 0;
    while (pos + 2 <= size) {
        const std::size_t length = std::min<std::size_t>((data[pos] << 8) | data[pos + 1], size - pos - 2);
        const std::uint8_t* message = data + pos + 2;
        pos += 2 + length;
        auto packet = std::make_unique<vx::TDRtpPacket>();
        if (!packet->PaserBuffer(message, length))
            continue;
        std::vector<std::uint8_t> back;
        if (packet->OutputBuffer(back) != length || std::memcmp(back.data(), message, length) != 0)
            std::abort();
        list.PushPacket(packet);
        while (list.HasBuffer()) {
            std::size_t got = 0;
            std::uint8_t type = 0;
            std::uint32_t stamp = 0;
            if (list.PopBuffer(buffer.data(), buffer.size(), got, type, stamp) && got > buffer.size())
                std::abort();
        }
    }
    return 0;
}
