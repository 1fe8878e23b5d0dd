// MPEG-4 coding of call video over libxvidcore: top-down 24-bit BGR frames in
// and out. The coded picture is upside down, as peers expect it (they send
// bottom-up bitmaps), so both ends flip. Each coder belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vx {

enum TXVIDEncodeType : std::int32_t {
    etSample = 0,   // simple profile level 0
    etRealtime = 1, // advanced real-time simple profile level 1
    etAdvance = 2,  // advanced simple profile level 0
};

enum TXVIDFrameType : std::int32_t {
    ftNone = 0,
    ftIntra = 1,
    ftPredicted = 2,
    ftBidirectionally = 3,
    ftSprite = 4,
};

struct TXVIDFrame {
    std::uint32_t OutSize = 0;
    TXVIDFrameType FrameType = ftNone;
};

// The largest picture a call sends or accepts.
inline constexpr std::int32_t XVidMaxWidth = 640;
inline constexpr std::int32_t XVidMaxHeight = 480;

// The coder could not be made (no library, a size out of range).
class EXVidError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TXVidEnCoder {
public:
    // Sizes must be even, from 16 × 16 to XVidMaxWidth × XVidMaxHeight; raises EXVidError otherwise.
    TXVidEnCoder(std::int32_t width, TXVIDEncodeType type, std::int32_t height);
    ~TXVidEnCoder();
    TXVidEnCoder(const TXVidEnCoder&) = delete;
    TXVidEnCoder& operator=(const TXVidEnCoder&) = delete;

    // Codes one frame of width × height × 3 bytes into at most capacity bytes
    // of output, with quantiser 3 and no rate control. A frame the library
    // refuses, or one that does not fit, comes back as ftNone with OutSize 0.
    TXVIDFrame Encode(const std::uint8_t* bgr, std::uint8_t* output, std::size_t capacity);

    TXVIDEncodeType EncodeType() const noexcept { return FEncodeType; }
    std::int32_t ImageWidth() const noexcept { return FImageWidth; }
    std::int32_t ImageHeight() const noexcept { return FImageHeight; }

private:
    void* FEnCodeHandle = nullptr; // the library's instance, destroyed with this object
    TXVIDEncodeType FEncodeType;
    std::int32_t FImageWidth;
    std::int32_t FImageHeight;
    std::vector<std::uint8_t> FScratch; // the library's output, sized once
};

// Where the decoder's next round starts: `pos` moved by the bytes the library
// says it used, never past the input's end (it may count bytes it read from
// the zero padding behind the input).
constexpr std::size_t NextDecodePosition(std::size_t pos, int used, std::size_t size) noexcept
{
    if (used <= 0 || pos >= size)
        return pos < size ? pos : size;
    return std::size_t(used) >= size - pos ? size : pos + std::size_t(used);
}

class TXVidDeCoder {
public:
    TXVidDeCoder();
    ~TXVidDeCoder();
    TXVidDeCoder(const TXVidDeCoder&) = delete;
    TXVidDeCoder& operator=(const TXVidDeCoder&) = delete;

    // Decodes the input into output (capacity bytes), taking a size from any
    // VOL header on the way. Pictures before a usable VOL, a VOL above
    // XVidMaxWidth × XVidMaxHeight, a picture larger than the output, and
    // library errors give ftNone and leave output as it was.
    TXVIDFrameType Decode(const std::uint8_t* input, std::size_t size, std::uint8_t* output, std::size_t capacity);

    // 0 until a VOL header told them.
    std::int32_t ImageWidth() const noexcept { return FImageWidth; }
    std::int32_t ImageHeight() const noexcept { return FImageHeight; }

private:
    void* FDeCodeHandle = nullptr;
    std::vector<std::uint8_t> FInput; // the input with zeros behind it, reused
    std::int32_t FImageWidth = 0;
    std::int32_t FImageHeight = 0;
};

} // namespace vx
