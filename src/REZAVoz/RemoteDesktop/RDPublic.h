// Remote-desktop wire protocol: command bytes, the fixed records that follow
// them, the rectangle list and the region of changed areas. Any thread; the
// region locks itself, everything else belongs to one thread at a time.
#pragma once

#include "platform/sys/CriticalSection.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace rd {

// Commands (one byte each).
inline constexpr std::uint8_t REQUEST_SCREENUPDATE = 0x10;
inline constexpr std::uint8_t REQUEST_MOUSEUPDATE = 0x11;
inline constexpr std::uint8_t REQUEST_KEYBORDUPDATE = 0x12;
inline constexpr std::uint8_t REQUEST_CLIPBOARDCHANGED = 0x13;
inline constexpr std::uint8_t REQUEST_CONTROLSERVER = 0x20;
inline constexpr std::uint8_t RESPONSE_SCREENUPDATE = 0x50;
inline constexpr std::uint8_t RESPONSE_CURSORCHANGED = 0x51;
inline constexpr std::uint8_t RESPONSE_CLIPBOARDCHANGED = 0x52;
inline constexpr std::uint8_t RESPONSE_CONTRLSERVER = 0x60;
inline constexpr std::uint8_t RESPONSE_TERMINATE = 0x80;

// Button bits of TRDMouseInfo.
inline constexpr std::uint8_t MOUSE_LEFTMASK = 1;
inline constexpr std::uint8_t MOUSE_RIGHTMASK = 2;
inline constexpr std::uint8_t MOUSE_MIDDLEMASK = 4;
inline constexpr std::uint8_t MOUSE_WHEELFORWARDMASK = 8;
inline constexpr std::uint8_t MOUSE_WHEELBACKWARDMASK = 16;

enum TRDEncodeRectType : std::uint8_t { ertRaw = 0, ertZlib = 1, ertZRLE = 2, ertCopyRect = 3 };

// Limits past which a peer's data ends the session as a protocol error.
inline constexpr std::uint32_t kMaxScreenSide = 8192;
inline constexpr std::uint32_t kMaxClipboardBytes = 1u << 20;
inline constexpr std::uint32_t kMaxCursorSide = 256;

// A broken record stream: the session ends as a protocol error.
class ERDProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Screen rectangle; right and bottom exclusive.
struct TRDRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const noexcept { return Right - Left; }
    int Height() const noexcept { return Bottom - Top; }
    bool Empty() const noexcept { return Right <= Left || Bottom <= Top; }
    friend bool operator==(const TRDRect&, const TRDRect&) = default;
};
TRDRect Intersect(const TRDRect& a, const TRDRect& b) noexcept;

// Little-endian helpers for the records.
void PutU16(std::uint8_t* p, std::uint16_t v) noexcept;
void PutU32(std::uint8_t* p, std::uint32_t v) noexcept;
std::uint16_t GetU16(const std::uint8_t* p) noexcept;
std::uint32_t GetU32(const std::uint8_t* p) noexcept;

// A clipboard record (command byte, length, text) carrying UTF-8 text in the
// peer's code page; empty when there is nothing to send or the text exceeds
// kMaxClipboardBytes.
std::vector<std::uint8_t> ClipboardRecord(std::uint8_t command, const std::string& utf8, const std::string& codePage);

struct TRDServerInfo {
    static constexpr std::size_t Size = 5;
    std::uint8_t PixelBytes = 0;
    std::uint16_t Width = 0, Height = 0;
    void Encode(std::uint8_t* out) const noexcept;
    static TRDServerInfo Decode(const std::uint8_t* in) noexcept;
};

struct TRDScreenUpdate {
    static constexpr std::size_t Size = 1;
    std::uint8_t FullUpdate = 0;
    void Encode(std::uint8_t* out) const noexcept { out[0] = FullUpdate; }
    static TRDScreenUpdate Decode(const std::uint8_t* in) noexcept { return {in[0]}; }
};

struct TRDMouseInfo {
    static constexpr std::size_t Size = 5;
    std::uint8_t Button = 0;
    std::uint16_t X = 0, Y = 0;
    void Encode(std::uint8_t* out) const noexcept;
    static TRDMouseInfo Decode(const std::uint8_t* in) noexcept;
    friend bool operator==(const TRDMouseInfo&, const TRDMouseInfo&) = default;
};

struct TRDKeyInfo {
    static constexpr std::size_t Size = 5;
    std::uint8_t Down = 0;
    std::uint32_t Key = 0;
    void Encode(std::uint8_t* out) const noexcept;
    static TRDKeyInfo Decode(const std::uint8_t* in) noexcept;
};

struct TRDScreenRect {
    static constexpr std::size_t Size = 9;
    std::uint8_t RectType = ertRaw;
    std::uint16_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    void Encode(std::uint8_t* out) const noexcept;
    static TRDScreenRect Decode(const std::uint8_t* in) noexcept;
};

// One bitmap of a cursor record.
struct TRDCursorBitmap {
    std::uint16_t Width = 0, Height = 0;
    std::uint8_t BitsPerPixel = 0;
    std::vector<std::uint8_t> Bits;
};

// The record after RESPONSE_CURSORCHANGED.
struct TRDCursorInfo {
    std::uint16_t X = 0, Y = 0;
    bool HasMask = false, HasColor = false;
    TRDCursorBitmap Mask, Color;
    std::vector<std::uint8_t> Encode() const;
};

// The owned list of rectangles behind IRectList.
class TRectList {
public:
    void AddRect(int left, int top, int right, int bottom) { Flist.push_back({left, top, right, bottom}); }
    void DeleteRect(std::size_t index);
    void Clear() noexcept { Flist.clear(); }
    std::size_t GetCount() const noexcept { return Flist.size(); }
    const TRDRect& GetRects(std::size_t index) const { return Flist.at(index); }
    const std::vector<TRDRect>& Items() const noexcept { return Flist; }

private:
    std::vector<TRDRect> Flist;
};

// Union of rectangles kept as bands (top to bottom, within a band left to
// right, vertically equal bands merged), guarded by its own lock.
class TRgnObject {
public:
    void AddRect(const TRDRect& r);
    // The region's rectangles in band order; empties the region.
    TRectList QueryRects();
    void Clear();
    bool IsEmpty();

private:
    void Normalise();

    vx::CriticalSection FCs;
    std::vector<TRDRect> FRegn; // banded once Normalise ran; empty = no region
    std::size_t FNormalised = 0; // how many leading rectangles are in banded form
};

} // namespace rd
