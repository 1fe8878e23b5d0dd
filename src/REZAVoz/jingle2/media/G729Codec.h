// G.729 Annex A frames over bcg729: 160 bytes of 8 kHz 16-bit PCM (10 ms) to
// a 10-byte frame and back. One codec per call, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

struct bcg729EncoderChannelContextStruct_struct;
struct bcg729DecoderChannelContextStruct_struct;

namespace vx {

inline constexpr std::size_t G729PcmBlock = 160;
inline constexpr std::size_t G729FrameSize = 10;

// A block or frame run whose size breaks its multiple rule.
class EG729Size : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class G729Codec {
public:
    // An encoder without voice-activity detection (every frame 10 bytes) and a decoder.
    G729Codec();
    ~G729Codec();
    G729Codec(const G729Codec&) = delete;
    G729Codec& operator=(const G729Codec&) = delete;

    // Encodes each 160-byte block i into the 10 bytes at 10 × i of out;
    // returns size / 16. Raises EG729Size, writing nothing, unless size is a
    // multiple of 160.
    std::size_t G729Encoder(const std::uint8_t* pcm, std::size_t size, std::uint8_t* out);
    // Decodes each 10-byte frame i into the 160 bytes at 160 × i of pcm;
    // returns size × 16. Raises EG729Size, writing nothing, unless size is a
    // multiple of 10.
    std::size_t G729Decoder(const std::uint8_t* frames, std::size_t size, std::uint8_t* pcm);

private:
    std::unique_ptr<bcg729EncoderChannelContextStruct_struct, void (*)(bcg729EncoderChannelContextStruct_struct*)> FEncoder;
    std::unique_ptr<bcg729DecoderChannelContextStruct_struct, void (*)(bcg729DecoderChannelContextStruct_struct*)> FDecoder;
};

} // namespace vx
