// The Xvid calls of the coders. Before the decoder sees any input, its VOL
// headers are read here, so a peer cannot make the library allocate pictures
// above the largest call size.
#include "REZAVoz/jingle2/media/XVidCoder.h"

#include "REZAVoz/jingle2/media/MediaTrace.h"

#include <xvid.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vx {
namespace {

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xvid_gbl_init_t init{};
        init.version = XVID_VERSION;
        init.cpu_flags = 0; // the library detects the CPU
        xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    });
}

TXVIDFrameType MapType(int type)
{
    switch (type) {
    case XVID_TYPE_IVOP: return ftIntra;
    case XVID_TYPE_PVOP: return ftPredicted;
    case XVID_TYPE_BVOP: return ftBidirectionally;
    case XVID_TYPE_SVOP: return ftSprite;
    default: return ftNone;
    }
}

int Profile(TXVIDEncodeType type)
{
    switch (type) {
    case etSample: return XVID_PROFILE_S_L0;
    case etRealtime: return XVID_PROFILE_ARTS_L1;
    case etAdvance: return XVID_PROFILE_AS_L0;
    }
    throw EXVidError("unknown encode type");
}

class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
    // The next n bits (n <= 16); false once past the end.
    bool Read(int n, std::uint32_t& value)
    {
        value = 0;
        for (int i = 0; i < n; ++i) {
            if (FBit >= FSize * 8)
                return false;
            value = (value << 1) | ((FData[FBit / 8] >> (7 - FBit % 8)) & 1);
            ++FBit;
        }
        return true;
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FBit = 0;
};

enum class VolScan { None, Usable, Refused };

// The size of a rectangular VOL header starting after its start code.
bool ParseVol(const std::uint8_t* data, std::size_t size, std::uint32_t& width, std::uint32_t& height)
{
    BitReader b(data, size);
    std::uint32_t v = 0, verid = 1, shape = 0;
    if (!b.Read(1, v) || !b.Read(8, v) || !b.Read(1, v))
        return false;
    if (v) { // object layer identifier
        if (!b.Read(4, verid) || !b.Read(3, v))
            return false;
    }
    if (!b.Read(4, v))
        return false;
    if (v == 15 && (!b.Read(8, v) || !b.Read(8, v))) // extended pixel aspect ratio
        return false;
    if (!b.Read(1, v))
        return false;
    if (v) { // control parameters
        if (!b.Read(2, v) || !b.Read(1, v) || !b.Read(1, v))
            return false;
        if (v) // VBV parameters: 79 bits
            for (int i = 0; i < 79; ++i)
                if (!b.Read(1, v))
                    return false;
    }
    if (!b.Read(2, shape))
        return false;
    if (shape == 3 && verid != 1 && !b.Read(4, v))
        return false;
    std::uint32_t resolution = 0;
    if (!b.Read(1, v) || !b.Read(16, resolution) || !b.Read(1, v) || !b.Read(1, v))
        return false;
    if (v) { // fixed VOP rate: an increment of as many bits as the resolution needs
        int bits = 1;
        while (bits < 16 && (1u << bits) < resolution)
            ++bits;
        if (!b.Read(bits, v))
            return false;
    }
    if (shape != 0) // only rectangular pictures carry a size
        return false;
    return b.Read(1, v) && b.Read(13, width) && b.Read(1, v) && b.Read(13, height);
}

// Finds every VOL header in the input: any that is not a usable call size refuses the input.
VolScan ScanVols(const std::uint8_t* data, std::size_t size)
{
    VolScan result = VolScan::None;
    for (std::size_t i = 0; i + 4 <= size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || (data[i + 3] & 0xF0) != 0x20)
            continue;
        std::uint32_t w = 0, h = 0;
        if (!ParseVol(data + i + 4, size - i - 4, w, h) || w == 0 || h == 0 ||
            w > std::uint32_t(XVidMaxWidth) || h > std::uint32_t(XVidMaxHeight)) {
            MediaTrace("drop video with an unusable VOL (%u x %u)", w, h);
            return VolScan::Refused;
        }
        result = VolScan::Usable;
    }
    return result;
}

} // namespace

TXVidEnCoder::TXVidEnCoder(std::int32_t width, TXVIDEncodeType type, std::int32_t height)
    : FEncodeType(type), FImageWidth(width), FImageHeight(height)
{
    if (width < 16 || height < 16 || width > XVidMaxWidth || height > XVidMaxHeight || width % 2 || height % 2)
        throw EXVidError("video size out of range");
    GlobalInit();
    xvid_enc_create_t create{};
    create.version = XVID_VERSION;
    create.width = width;
    create.height = height;
    create.profile = Profile(type);
    create.max_key_interval = 300;
    create.frame_drop_ratio = 0;
    if (xvid_encore(nullptr, XVID_ENC_CREATE, &create, nullptr) < 0 || !create.handle)
        throw EXVidError("can not create the video encoder");
    FEnCodeHandle = create.handle;
    // Far above the worst case of escape-coded blocks at quantiser 3.
    FScratch.resize(std::size_t(width) * std::size_t(height) * 8 + 65536);
}

TXVidEnCoder::~TXVidEnCoder() { xvid_encore(FEnCodeHandle, XVID_ENC_DESTROY, nullptr, nullptr); }

TXVIDFrame TXVidEnCoder::Encode(const std::uint8_t* bgr, std::uint8_t* output, std::size_t capacity)
{
    xvid_enc_frame_t frame{};
    frame.version = XVID_VERSION;
    // The library does not keep to the length it is given, so it writes into
    // room for the worst case and the frame is copied out when it fits.
    frame.bitstream = FScratch.data();
    frame.length = static_cast<int>(FScratch.size());
    // Flipped in: the coded picture is bottom-up.
    frame.input.csp = XVID_CSP_BGR | XVID_CSP_VFLIP;
    frame.input.plane[0] = const_cast<std::uint8_t*>(bgr);
    frame.input.stride[0] = FImageWidth * 3;
    frame.quant = 3;
    frame.type = XVID_TYPE_AUTO;
    xvid_enc_stats_t stats{};
    stats.version = XVID_VERSION;
    const int used = xvid_encore(FEnCodeHandle, XVID_ENC_ENCODE, &frame, &stats);
    if (used < 0 || std::size_t(used) > capacity || std::size_t(used) > FScratch.size())
        return {};
    std::memcpy(output, FScratch.data(), std::size_t(used));
    return {static_cast<std::uint32_t>(used), MapType(stats.type)};
}

TXVidDeCoder::TXVidDeCoder()
{
    GlobalInit();
    xvid_dec_create_t create{};
    create.version = XVID_VERSION;
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0 || !create.handle)
        throw EXVidError("can not create the video decoder");
    FDeCodeHandle = create.handle;
}

TXVidDeCoder::~TXVidDeCoder() { xvid_decore(FDeCodeHandle, XVID_DEC_DESTROY, nullptr, nullptr); }

TXVIDFrameType TXVidDeCoder::Decode(const std::uint8_t* input, std::size_t size, std::uint8_t* output,
                                    std::size_t capacity)
{
    const VolScan scan = ScanVols(input, size);
    if (scan == VolScan::Refused || (scan == VolScan::None && FImageWidth == 0))
        return ftNone;
    // The library's bit reader reads whole words past the end: give it zeros there.
    FInput.assign(input, input + size);
    FInput.resize(size + 64, 0);
    std::size_t pos = 0;
    int type = 0;
    bool shown = false;
    for (;;) {
        xvid_dec_frame_t frame{};
        frame.version = XVID_VERSION;
        frame.bitstream = FInput.data() + pos;
        frame.length = static_cast<int>(size - pos);
        const std::size_t needed = std::size_t(FImageWidth) * std::size_t(FImageHeight) * 3;
        shown = FImageWidth > 0 && needed <= capacity;
        if (shown) {
            // Flipped out: the coded picture is bottom-up, the output top-down.
            frame.output.csp = XVID_CSP_BGR | XVID_CSP_VFLIP;
            frame.output.plane[0] = output;
            frame.output.stride[0] = FImageWidth * 3;
        } else {
            frame.output.csp = XVID_CSP_NULL;
        }
        xvid_dec_stats_t stats{};
        stats.version = XVID_VERSION;
        const int used = xvid_decore(FDeCodeHandle, XVID_DEC_DECODE, &frame, &stats);
        if (used < 0)
            return ftNone;
        type = stats.type;
        if (type == XVID_TYPE_VOL) {
            const int w = stats.data.vol.width, h = stats.data.vol.height;
            if (w <= 0 || h <= 0 || w > XVidMaxWidth || h > XVidMaxHeight) {
                FImageWidth = FImageHeight = 0;
                return ftNone;
            }
            FImageWidth = w;
            FImageHeight = h;
            MediaTrace("reset image size, width = %d  height = %d", FImageWidth, FImageHeight);
        }
        pos = NextDecodePosition(pos, used, size);
        if (type > 0 || size - pos <= 10 || used == 0)
            break;
    }
    return shown ? MapType(type) : ftNone;
}

} // namespace vx
