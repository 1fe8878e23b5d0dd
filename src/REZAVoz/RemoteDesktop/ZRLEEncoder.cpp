// Tile coder, decoder and the per-rectangle zlib streams. One thread at a time.
#include "REZAVoz/RemoteDesktop/ZRLEEncoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace rd {

namespace {

// Codes rectangles of one-byte pixels for sending and decodes what arrives. EncodeRectData sends
// small rectangles raw and runs larger ones through the tile coder and then zlib; DecodeRectData
// reverses this and also accepts plain zlib data. Encoder and decoder walk the same tiling through
// ForEachTile, so no tile sizes are stored and both ends must know the width and height. Each tile
// starts with a byte whose low seven bits give the palette size and whose top bit marks run
// lengths. Malformed input ends in ERDProtocolError, and output limits are derived from the
// rectangle's size.
constexpr int kTile = 64;

// Bits per packed pixel for palette sizes 0..16.
constexpr int kBitsPerPackedPixel[17] = {0, 0, 1, 2, 2, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};

// Calls `chunk(tw, th)` for each tile of the 64 x 64 tiling, top row first.
template <class F>
void ForEachTile(int width, int height, F&& chunk)
{
    for (int ty = 0; ty < height; ty += kTile) {
        const int th = std::min(kTile, height - ty);
        for (int tx = 0; tx < width; tx += kTile)
            chunk(std::min(kTile, width - tx), th);
    }
}

// `length` must be at least 1, as length - 1 is what gets stored. The closing byte is always below
// 255, even if it is 0: a length of 256 gives 255, 0 and a length of 600 gives 255, 255, 89.
void PutRunLength(std::vector<std::uint8_t>& out, std::size_t length)
{
    std::size_t rest = length - 1;
    while (rest >= 255) {
        out.push_back(255);
        rest -= 255;
    }
    out.push_back(static_cast<std::uint8_t>(rest));
}

// Works in two passes: the first collects the colours and counts runs and single pixels, the
// second writes the form with the smallest estimate. Runs follow the chunk's byte order and may
// cross from one row into the next.
void EncodeChunk(const std::uint8_t* p, int tw, int th, std::vector<std::uint8_t>& out)
{
    const std::size_t n = std::size_t(tw) * std::size_t(th);
    TRLEPalette pal;
    std::size_t runs = 0, singlePixels = 0;
    for (std::size_t i = 0; i < n;) {
        pal.Insert(p[i]);
        if (i + 1 < n && p[i + 1] == p[i]) {
            std::size_t j = i + 1;
            while (j < n && p[j] == p[i])
                ++j;
            ++runs;
            i = j;
        } else {
            ++singlePixels;
            ++i;
        }
    }
    // A single colour needs just two bytes, whatever the tile's size.
    if (pal.FSize == 1) {
        out.push_back(1);
        out.push_back(pal.palette[0]);
        return;
    }

    // Raw is the starting point, and another form must be strictly smaller to replace it. For 4096
    // pixels in 2 colours with 100 runs and 300 single pixels, plain runs cost 800, palette runs 2
    // + 200 + 300 = 502 and packed pixels 2 + 512 = 514, so palette runs win.
    std::size_t best = n;
    bool useRle = false;
    int paletteSize = 0;
    if (2 * (runs + singlePixels) < best) {
        best = 2 * (runs + singlePixels);
        useRle = true;
    }
    // The palette size has to fit the seven low bits of the tile's first byte.
    if (pal.FSize < 128) {
        const std::size_t size = std::size_t(pal.FSize) + 2 * runs + singlePixels;
        if (size < best) {
            best = size;
            useRle = true;
            paletteSize = pal.FSize;
        }
        // The sizes compared here only steer the choice; each form decodes to the same pixels.
        if (pal.FSize <= 16) {
            const std::size_t packed = std::size_t(pal.FSize) + n * std::size_t(kBitsPerPackedPixel[pal.FSize]) / 8;
            if (packed < best) {
                best = packed;
                useRle = false;
                paletteSize = pal.FSize;
            }
        }
    }

    out.push_back(static_cast<std::uint8_t>((useRle ? 128 : 0) | paletteSize));
    out.insert(out.end(), pal.palette, pal.palette + paletteSize);

    if (!useRle && paletteSize == 0) {
        out.insert(out.end(), p, p + n);
    } else if (!useRle) {
        const int bits = kBitsPerPackedPixel[paletteSize];
        for (int y = 0; y < th; ++y) {
            // Each row starts on a byte boundary, with the leftmost pixel in the highest bits. A
            // 10-pixel row at 1 bit takes two bytes, the second one holding 2 pixels and 6 zero
            // bits.
            const std::uint8_t* row = p + std::size_t(y) * std::size_t(tw);
            unsigned byte = 0;
            int filled = 0;
            for (int x = 0; x < tw; ++x) {
                byte = (byte << bits) | unsigned(pal.Lookup(row[x]));
                filled += bits;
                if (filled == 8) {
                    out.push_back(static_cast<std::uint8_t>(byte));
                    byte = 0;
                    filled = 0;
                }
            }
            if (filled > 0)
                out.push_back(static_cast<std::uint8_t>(byte << (8 - filled)));
        }
    } else {
        for (std::size_t i = 0; i < n;) {
            std::size_t j = i + 1;
            while (j < n && p[j] == p[i])
                ++j;
            const std::size_t length = j - i;
            if (paletteSize == 0) {
                out.push_back(p[i]);
                PutRunLength(out, length);
            } else {
                const auto number = static_cast<std::uint8_t>(pal.Lookup(p[i]));
                // One or two pixels are written as bare palette numbers, which is no longer than a
                // marked number plus a length byte.
                if (length <= 2) {
                    out.insert(out.end(), length, number);
                } else {
                    // The top bit is free because palette numbers stay below 127; it tells the
                    // decoder that a length follows.
                    out.push_back(number | 128);
                    PutRunLength(out, length);
                }
            }
            i = j;
        }
    }
}

// Bounded reader over the decoder's input.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
    std::uint8_t Byte()
    {
        if (pos_ >= in_.size())
            throw ERDProtocolError("tile data ends early");
        return in_[pos_++];
    }
    const std::uint8_t* Bytes(std::size_t n)
    {
        // Compared with what is left rather than by adding to pos_, so a large `n` cannot overflow
        // the test.
        if (n > in_.size() - pos_)
            throw ERDProtocolError("tile data ends early");
        const std::uint8_t* p = in_.data() + pos_;
        pos_ += n;
        return p;
    }
    bool AtEnd() const noexcept { return pos_ == in_.size(); }
    // 1 plus the sum of length bytes up to the first one below 255.
    std::size_t RunLength(std::size_t limit)
    {
        std::size_t length = 1;
        for (;;) {
            const std::uint8_t b = Byte();
            length += b;
            // Checked after each byte, so a long chain of 255s stops as soon as it passes the room
            // left in the tile.
            if (length > limit)
                throw ERDProtocolError("run longer than its chunk");
            if (b != 255)
                return length;
        }
    }

private:
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
};

// Appends exactly tw * th pixels or throws. The size of the tile's data is not stored, so a tile
// ends where its pixel count is reached and the next one starts there.
void DecodeChunk(Reader& r, int tw, int th, std::vector<std::uint8_t>& out)
{
    const std::size_t n = std::size_t(tw) * std::size_t(th);
    const std::uint8_t m = r.Byte();
    const int p = m & 127;
    const std::uint8_t* palette = r.Bytes(std::size_t(p));
    // One palette colour means a solid tile, whether or not the run bit is set.
    if (p == 1) {
        out.insert(out.end(), n, palette[0]);
        return;
    }
    if (m & 128) {
        for (std::size_t done = 0; done < n;) {
            std::uint8_t colour;
            std::size_t length = 1;
            if (p > 1) {
                const std::uint8_t b = r.Byte();
                if ((b & 127) >= p)
                    throw ERDProtocolError("palette index out of range");
                colour = palette[b & 127];
                // Without the top bit the number stands for one pixel; with it, the length is
                // limited to the pixels still missing.
                if (b & 128)
                    length = r.RunLength(n - done);
            } else {
                colour = r.Byte();
                length = r.RunLength(n - done);
            }
            out.insert(out.end(), length, colour);
            done += length;
        }
        return;
    }
    if (p == 0) {
        const std::uint8_t* raw = r.Bytes(n);
        out.insert(out.end(), raw, raw + n);
        return;
    }
    // Matches the encoder's table up to 16 colours. Larger palettes are read as one byte per
    // pixel, a form EncodeChunk does not write.
    const int bits = p == 2 ? 1 : p <= 4 ? 2 : p <= 16 ? 4 : 8;
    const unsigned mask = (1u << bits) - 1;
    const std::size_t rowBytes = (std::size_t(tw) * std::size_t(bits) + 7) / 8;
    for (int y = 0; y < th; ++y) {
        const std::uint8_t* row = r.Bytes(rowBytes);
        for (int x = 0; x < tw; ++x) {
            const std::size_t bit = std::size_t(x) * std::size_t(bits);
            // Takes the pixel from the high end of its byte: at 2 bits, pixel 5 starts at bit 10,
            // so byte 1 is shifted right by 8 - 2 - 2 = 4.
            const unsigned number = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
            if (number >= unsigned(p))
                throw ERDProtocolError("palette index out of range");
            out.push_back(palette[number]);
        }
    }
}

void CheckSize(int width, int height)
{
    if (width < 0 || height < 0 || width > int(kMaxScreenSide) || height > int(kMaxScreenSide))
        throw ERDProtocolError("rectangle size out of range");
}

} // namespace

TRLEPalette::TRLEPalette()
{
    // 255 marks a free slot, so colour numbers must stay below it.
    std::memset(index, 255, sizeof index);
    std::memset(key, 0, sizeof key);
}

// Open addressing: a taken slot sends the search to the next one, without wrapping round. The
// table therefore needs a free slot beyond the last one a search can reach.
void TRLEPalette::Insert(std::uint8_t colour)
{
    int i = Hash(colour);
    while (index[i] != 255) {
        if (key[i] == colour)
            return;
        ++i;
    }
    if (FSize < kMaxColours) {
        index[i] = static_cast<std::uint8_t>(FSize);
        key[i] = colour;
        palette[FSize] = colour;
    }
    // Grows even when the colour was not stored, so a value above kMaxColours tells the caller the
    // palette is incomplete. From then on an unstored colour counts again on each call.
    ++FSize;
}

// Follows the same path as Insert, so a free slot proves the colour is absent; the result is then
// -1.
int TRLEPalette::Lookup(std::uint8_t colour) const
{
    for (int i = Hash(colour); i < kSlots && index[i] != 255; ++i)
        if (key[i] == colour)
            return index[i];
    return -1;
}

// Takes the pixels tile after tile from one continuous buffer, without stepping over rectangle
// rows. A 100 x 70 rectangle is read as 4096, 2304, 384 and 216 bytes, 7000 in all. The decoder
// appends in the same order, so the round trip keeps the input order.
void TZRLEEncoder::Encode(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, int width, int height)
{
    CheckSize(width, height);
    if (in.size() < std::size_t(width) * std::size_t(height))
        throw ERDProtocolError("too few pixels for the rectangle");
    const std::uint8_t* p = in.data();
    ForEachTile(width, height, [&](int tw, int th) {
        EncodeChunk(p, tw, th, out);
        p += std::size_t(tw) * std::size_t(th);
    });
}

void TZRLEDecoder::Decode(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, int width, int height)
{
    CheckSize(width, height);
    Reader r(in);
    out.reserve(out.size() + std::size_t(width) * std::size_t(height));
    ForEachTile(width, height, [&](int tw, int th) { DecodeChunk(r, tw, th, out); });
    // Data left over means the two sides disagree on the size or the coding, so it is refused
    // rather than ignored.
    if (!r.AtEnd())
        throw ERDProtocolError("bytes after the last tile");
}

std::vector<std::uint8_t> ZlibCompress(std::span<const std::uint8_t> in)
{
    // `size` goes in as the worst-case room and comes back as the bytes actually written, hence
    // the resize below.
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    std::vector<std::uint8_t> out(size);
    if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw ERDProtocolError("deflate failed");
    out.resize(size);
    return out;
}

// Returns the unpacked data, at most `limit` bytes, or throws if the stream is broken, cut short
// or larger. The buffer grows as output really arrives, so a small input does not reserve the full
// limit up front.
std::vector<std::uint8_t> ZlibDecompress(std::span<const std::uint8_t> in, std::size_t limit)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw ERDProtocolError("inflate failed");
    std::vector<std::uint8_t> out(std::min<std::size_t>(limit, 1u << 16));
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    std::size_t produced = 0;
    for (;;) {
        if (produced == out.size()) {
            if (out.size() == limit) {
                // Room is used up: the stream must end here, without a byte more.
                std::uint8_t extra;
                zs.next_out = &extra;
                zs.avail_out = 1;
                rc = inflate(&zs, Z_FINISH);
                // The data may fill the limit exactly while the stream's end is still unread. The
                // spare byte must stay unused; if it gets written, there was more data than
                // allowed.
                const bool ended = rc == Z_STREAM_END && zs.avail_out == 1;
                inflateEnd(&zs);
                if (!ended)
                    throw ERDProtocolError("zlib data larger than its rectangle");
                return out;
            }
            // Doubles up to the limit: with a limit of 100000 the buffer goes from 65536 straight
            // to 100000.
            out.resize(std::min(limit, out.size() * 2));
        }
        zs.next_out = out.data() + produced;
        zs.avail_out = static_cast<uInt>(out.size() - produced);
        rc = inflate(&zs, Z_NO_FLUSH);
        produced = out.size() - zs.avail_out;
        if (rc == Z_STREAM_END)
            break;
        // Z_BUF_ERROR with no room left only asks for more output space, which the next round
        // provides.
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && zs.avail_out == 0)) {
            inflateEnd(&zs);
            throw ERDProtocolError("broken or unfinished zlib data");
        }
        // Input is used up with room to spare and no end seen, so the stream was cut short.
        if (zs.avail_in == 0 && zs.avail_out != 0) {
            inflateEnd(&zs);
            throw ERDProtocolError("broken or unfinished zlib data");
        }
    }
    inflateEnd(&zs);
    out.resize(produced);
    return out;
}

// `pixels` must hold at least width * height bytes. Up to 255 pixels go raw, so 15 x 17 is sent as
// it is, while 16 x 16 is tiled and compressed. The returned type has to travel with `data`, as
// DecodeRectData needs it.
TRDEncodeRectType EncodeRectData(std::span<const std::uint8_t> pixels, int width, int height,
                                 std::vector<std::uint8_t>& data)
{
    const std::size_t n = std::size_t(width) * std::size_t(height);
    if (n <= 255) {
        data.assign(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(n));
        return ertRaw;
    }
    std::vector<std::uint8_t> tiles;
    tiles.reserve(n / 4 + 64);
    TZRLEEncoder().Encode(pixels, tiles, width, height);
    data = ZlibCompress(tiles);
    return ertZRLE;
}

namespace {

// Largest ZRLE coding of a width x height rectangle: two bytes a pixel (a
// colour and a run length byte, the costliest form) plus, per 64 x 64 tile, a
// sub-encoding byte and a palette of at most 127 colours.
std::size_t MaxTileCoding(int width, int height) noexcept
{
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    // Partial tiles count as whole ones: 100 x 70 gives 2 * 2 = 4 tiles and a bound of 14000 + 512
    // = 14512 bytes.
    const std::size_t tiles = std::size_t((width + kTile - 1) / kTile) * std::size_t((height + kTile - 1) / kTile);
    return 2 * pixels + 128 * tiles;
}

} // namespace

// Builds on the tile bound, since that is the largest input EncodeRectData hands to zlib. Width
// and height are not checked here and must not be negative.
std::size_t MaxRectDataSize(int width, int height) noexcept
{
    return compressBound(static_cast<uLong>(MaxTileCoding(width, height))) + 64;
}

// Returns exactly width * height bytes in the order they were encoded, or throws. The size is
// checked first because the limits below are computed from it.
std::vector<std::uint8_t> DecodeRectData(std::uint8_t type, std::span<const std::uint8_t> data, int width,
                                         int height)
{
    CheckSize(width, height);
    const std::size_t n = std::size_t(width) * std::size_t(height);
    switch (type) {
    case ertRaw:
        if (data.size() != n)
            throw ERDProtocolError("raw rectangle of the wrong size");
        return {data.begin(), data.end()};
    case ertZlib: {
        auto out = ZlibDecompress(data, n);
        if (out.size() != n)
            throw ERDProtocolError("zlib rectangle of the wrong size");
        return out;
    }
    case ertZRLE: {
        // Tile data can be larger than the pixels it describes, so the limit here is the coding
        // bound and not `n`.
        const auto tiles = ZlibDecompress(data, MaxTileCoding(width, height));
        std::vector<std::uint8_t> out;
        TZRLEDecoder().Decode(tiles, out, width, height);
        return out;
    }
    default:
        throw ERDProtocolError("unknown rectangle type");
    }
}

} // namespace rd
