// Record coding and the banded region. Any thread.
#include "REZAVoz/RemoteDesktop/RDPublic.h"
#include "platform/text/WideString.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace rd {

// Packs the protocol's records into little-endian bytes and back, and gathers changed screen areas
// into a region of non-overlapping rectangles. The fixed records go through the PutU16, PutU32,
// GetU16 and GetU32 helpers at set offsets; no lengths are checked, so the caller supplies at
// least the record's Size in bytes. In the region, AddRect appends rectangles as they come,
// Normalise folds them through Bands, and QueryRects hands over the result and starts again from
// nothing. These steps share one list and the count of its banded part, both guarded by FCs.
TRDRect Intersect(const TRDRect& a, const TRDRect& b) noexcept
{
    TRDRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
              std::min(a.Bottom, b.Bottom)};
    return r.Empty() ? TRDRect{} : r;
}

void PutU16(std::uint8_t* p, std::uint16_t v) noexcept
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Lowest byte first whatever the host's order: 0x12345678 is stored as 78 56 34 12.
void PutU32(std::uint8_t* p, std::uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t GetU16(const std::uint8_t* p) noexcept
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t GetU32(const std::uint8_t* p) noexcept
{
    // Each byte is widened before its shift; promoted to a plain int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

void TRDServerInfo::Encode(std::uint8_t* out) const noexcept
{
    out[0] = PixelBytes;
    PutU16(out + 1, Width);
    PutU16(out + 3, Height);
}

TRDServerInfo TRDServerInfo::Decode(const std::uint8_t* in) noexcept
{
    return {in[0], GetU16(in + 1), GetU16(in + 3)};
}

void TRDMouseInfo::Encode(std::uint8_t* out) const noexcept
{
    out[0] = Button;
    PutU16(out + 1, X);
    PutU16(out + 3, Y);
}

TRDMouseInfo TRDMouseInfo::Decode(const std::uint8_t* in) noexcept
{
    return {in[0], GetU16(in + 1), GetU16(in + 3)};
}

void TRDKeyInfo::Encode(std::uint8_t* out) const noexcept
{
    out[0] = Down;
    PutU32(out + 1, Key);
}

TRDKeyInfo TRDKeyInfo::Decode(const std::uint8_t* in) noexcept
{
    return {in[0], GetU32(in + 1)};
}

void TRDScreenRect::Encode(std::uint8_t* out) const noexcept
{
    out[0] = RectType;
    PutU16(out + 1, Left);
    PutU16(out + 3, Top);
    PutU16(out + 5, Right);
    PutU16(out + 7, Bottom);
}

TRDScreenRect TRDScreenRect::Decode(const std::uint8_t* in) noexcept
{
    // The type byte is copied unchecked; DecodeRectData throws on a type it does not know.
    return {in[0], GetU16(in + 1), GetU16(in + 3), GetU16(in + 5), GetU16(in + 7)};
}

// Each bitmap present adds a 5-byte head and its bits, mask before colour. No bit count is
// written, so Bits must agree with the width, height and depth in the head. A mask of 32 bytes
// alone gives 6 + 5 + 32 = 43 bytes.
std::vector<std::uint8_t> TRDCursorInfo::Encode() const
{
    std::vector<std::uint8_t> out(6);
    PutU16(out.data(), X);
    PutU16(out.data() + 2, Y);
    out[4] = HasMask ? 1 : 0;
    out[5] = HasColor ? 1 : 0;
    auto put = [&out](const TRDCursorBitmap& b) {
        std::uint8_t head[5];
        PutU16(head, b.Width);
        PutU16(head + 2, b.Height);
        head[4] = b.BitsPerPixel;
        out.insert(out.end(), head, head + 5);
        out.insert(out.end(), b.Bits.begin(), b.Bits.end());
    };
    if (HasMask)
        put(Mask);
    if (HasColor)
        put(Color);
    return out;
}

void TRectList::DeleteRect(std::size_t index)
{
    if (index >= Flist.size())
        throw std::out_of_range("rectangle index out of range");
    Flist.erase(Flist.begin() + static_cast<std::ptrdiff_t>(index));
}

// ---- region ----

namespace {

// Rebuilds `rects` (any overlapping set) as the band form of their union.
std::vector<TRDRect> Bands(const std::vector<TRDRect>& rects)
{
    // Every top and bottom edge cuts the plane into strips. For {0,0,10,10} and {5,5,15,15} the
    // cuts are 0, 5, 10, 15, and the bands come out as {0,0,10,5}, {0,5,15,10} and {5,10,15,15}.
    std::vector<int> ys;
    ys.reserve(rects.size() * 2);
    for (const auto& r : rects) {
        ys.push_back(r.Top);
        ys.push_back(r.Bottom);
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

    std::vector<TRDRect> out;
    std::vector<std::pair<int, int>> prev, spans;
    std::size_t prevStart = 0;
    int prevBottom = 0;
    for (std::size_t i = 0; i + 1 < ys.size(); ++i) {
        const int y0 = ys[i], y1 = ys[i + 1];
        spans.clear();
        // No rectangle edge lies inside a strip, so a rectangle either spans the strip's full
        // height or misses it.
        for (const auto& r : rects)
            if (r.Top <= y0 && r.Bottom >= y1)
                spans.emplace_back(r.Left, r.Right);
        std::sort(spans.begin(), spans.end());
        std::vector<std::pair<int, int>> merged;
        for (const auto& s : spans) {
            // Spans that only touch are joined too, so 0-10 and 10-20 become 0-20.
            if (!merged.empty() && s.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, s.second);
            else
                merged.push_back(s);
        }
        if (merged.empty()) {
            // A gap ends the previous band; the next one must start afresh even if its spans are
            // the same.
            prev.clear();
            continue;
        }
        if (merged == prev && prevBottom == y0) {
            // Same spans directly below: the last band's rectangles are stretched down instead of
            // adding new ones.
            for (std::size_t k = prevStart; k < out.size(); ++k)
                out[k].Bottom = y1;
        } else {
            prevStart = out.size();
            for (const auto& s : merged)
                out.push_back({s.first, y0, s.second, y1});
            prev = std::move(merged);
        }
        prevBottom = y1;
    }
    return out;
}

} // namespace

// The caller must hold FCs. A count that differs from the list's size means rectangles were added
// since the last banding.
void TRgnObject::Normalise()
{
    if (FNormalised != FRegn.size()) {
        FRegn = Bands(FRegn);
        FNormalised = FRegn.size();
    }
}

void TRgnObject::AddRect(const TRDRect& r)
{
    if (r.Empty())
        return;
    std::lock_guard lock(FCs);
    FRegn.push_back(r);
    // Keep the unbanded tail short, so a stream of change notices does not grow the list.
    if (FRegn.size() - FNormalised > 64)
        Normalise();
}

TRectList TRgnObject::QueryRects()
{
    // Reading and emptying happen under one lock, so a rectangle added meanwhile lands in this
    // list or the next, never in neither.
    std::lock_guard lock(FCs);
    Normalise();
    TRectList list;
    for (const auto& r : FRegn)
        list.AddRect(r.Left, r.Top, r.Right, r.Bottom);
    FRegn.clear();
    FNormalised = 0;
    return list;
}

void TRgnObject::Clear()
{
    std::lock_guard lock(FCs);
    FRegn.clear();
    FNormalised = 0;
}

bool TRgnObject::IsEmpty()
{
    std::lock_guard lock(FCs);
    return FRegn.empty();
}

std::vector<std::uint8_t> ClipboardRecord(std::uint8_t command, const std::string& utf8, const std::string& codePage)
{
    // The limit and the length field count bytes after conversion to the code page, not UTF-8
    // bytes. Three converted bytes give an 8-byte record: command, 3 0 0 0, text.
    const std::string text = vx::WideToCodePage(vx::Utf8ToWide(utf8), codePage.c_str());
    if (text.empty() || text.size() > kMaxClipboardBytes)
        return {};
    std::vector<std::uint8_t> msg(5);
    msg[0] = command;
    PutU32(msg.data() + 1, static_cast<std::uint32_t>(text.size()));
    msg.insert(msg.end(), text.begin(), text.end());
    return msg;
}

} // namespace rd
