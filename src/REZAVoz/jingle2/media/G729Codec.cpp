// The frame loops over bcg729; PCM bytes are little-endian samples.
#include "REZAVoz/jingle2/media/G729Codec.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <cstring>
#include <new>

namespace vx {

// Converts between PCM and G.729 in whole blocks, 160 bytes of PCM to one 10-byte frame. The
// encoder and decoder channels are separate and carry state from block to block, so one object
// should serve one stream, in order.
G729Codec::G729Codec()
    : FEncoder(initBcg729EncoderChannel(0), closeBcg729EncoderChannel),
      FDecoder(initBcg729DecoderChannel(), closeBcg729DecoderChannel)
{
    // When only one channel opened, unwinding the members closes it.
    if (!FEncoder || !FDecoder)
        throw std::bad_alloc();
}

G729Codec::~G729Codec() = default;

std::size_t G729Codec::G729Encoder(const std::uint8_t* pcm, std::size_t size, std::uint8_t* out)
{
    // Checked before any output; size 0 passes and returns 0.
    if (size % G729PcmBlock != 0)
        throw EG729Size("the inbuffer size must be multiple of 160");
    std::int16_t samples[G729PcmBlock / 2];
    for (std::size_t i = 0; i < size / G729PcmBlock; ++i) {
        std::memcpy(samples, pcm + i * G729PcmBlock, G729PcmBlock);
        // With voice activity detection off (the 0 at init), frames have a fixed length, so this
        // goes unread.
        std::uint8_t length = 0;
        bcg729Encoder(FEncoder.get(), samples, out + i * G729FrameSize, &length);
    }
    // 320 bytes in give 20 out.
    return size / 16;
}

std::size_t G729Codec::G729Decoder(const std::uint8_t* frames, std::size_t size, std::uint8_t* pcm)
{
    if (size % G729FrameSize != 0)
        throw EG729Size("the inbuffer size must be multiple of 10");
    std::int16_t samples[G729PcmBlock / 2];
    for (std::size_t i = 0; i < size / G729FrameSize; ++i) {
        // The three zeros mean no lost frame, no silence descriptor and no RFC 3389 payload.
        bcg729Decoder(FDecoder.get(), frames + i * G729FrameSize, G729FrameSize, 0, 0, 0, samples);
        // Copying through samples spares pcm any alignment requirement.
        std::memcpy(pcm + i * G729PcmBlock, samples, G729PcmBlock);
    }
    return size * 16;
}

} // namespace vx
