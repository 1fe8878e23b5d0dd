// Tile coder of screen rectangles: ZRLE over one-byte pixels, cut into chunks by
// a 64 x 64 tiling of the rectangle, and the zlib stream each rectangle travels
// in. One thread at a time per coder object.
#pragma once

#include "REZAVoz/RemoteDesktop/RDPublic.h"

#include <cstdint>
#include <span>
#include <vector>

namespace rd {

struct IEncoder {
    // Reads width x height pixel bytes from `in` and appends their coding to `out`.
    virtual void Encode(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, int width,
                        int height) = 0;

protected:
    ~IEncoder() = default;
};

struct IDecoder {
    // Reads a coding from `in` and appends width x height pixel bytes to `out`;
    // throws ERDProtocolError on a broken coding or bytes left after it, never
    // reading past `in`.
    virtual void Decode(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, int width,
                        int height) = 0;

protected:
    ~IDecoder() = default;
};

// Distinct colours of one chunk: 12-bit hash, linear probing, the first 127
// colours numbered in the order first seen; FSize keeps counting past 127.
class TRLEPalette {
public:
    static constexpr int kMaxColours = 127;
    static constexpr int kSlots = 4096 + kMaxColours;

    TRLEPalette();
    void Insert(std::uint8_t colour);
    // The colour's number, or -1; needs FSize <= 127.
    int Lookup(std::uint8_t colour) const;
    int FSize = 0;
    std::uint8_t palette[kMaxColours] = {};

private:
    static int Hash(std::uint32_t v) noexcept { return static_cast<int>((v ^ (v >> 17)) & 4095); }
    std::uint8_t index[kSlots];
    std::uint8_t key[kSlots];
};

class TZRLEEncoder final : public IEncoder {
public:
    void Encode(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, int width, int height) override;
};

class TZRLEDecoder final : public IDecoder {
public:
    void Decode(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, int width, int height) override;
};

// Deflates `in` as one complete zlib stream of the default level.
std::vector<std::uint8_t> ZlibCompress(std::span<const std::uint8_t> in);
// Inflates one complete zlib stream of at most `limit` bytes of output; a longer,
// broken or unfinished stream throws ERDProtocolError.
std::vector<std::uint8_t> ZlibDecompress(std::span<const std::uint8_t> in, std::size_t limit);

// The data of one rectangle as the sharing side sends it: ertZRLE in zlib above
// 255 pixels, else ertRaw. Returns the type; `data` receives the bytes.
TRDEncodeRectType EncodeRectData(std::span<const std::uint8_t> pixels, int width, int height,
                                 std::vector<std::uint8_t>& data);
// Largest data size a peer may announce for a width x height rectangle: what
// the costliest valid tile coding deflates to at worst.
std::size_t MaxRectDataSize(int width, int height) noexcept;
// Decodes a rectangle's data of any receivable type into width x height pixels;
// throws ERDProtocolError when the data does not make exactly that.
std::vector<std::uint8_t> DecodeRectData(std::uint8_t type, std::span<const std::uint8_t> data, int width,
                                         int height);

} // namespace rd
