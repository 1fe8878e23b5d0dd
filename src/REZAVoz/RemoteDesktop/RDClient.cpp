// The viewing end: reading on the owner's thread, drawing and input on the
// main thread.
#include "REZAVoz/RemoteDesktop/RDClient.h"

#include "REZAVoz/RemoteDesktop/ColorTransfer.h"
#include "REZAVoz/RemoteDesktop/ZRLEEncoder.h"
#include "VxCommon/VxDebug.h"
#include "platform/sys/PaintTarget.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/TargetRegistry.h"
#include "platform/text/WideString.h"

#include <algorithm>
#include <utility>

namespace rd {

namespace {

constexpr vx::UINT WM_PAINT = 0x000F, WM_ERASEBKGND = 0x0014, WM_SHOWWINDOW = 0x0018;
// Rectangle data is read in pieces of at most this many bytes.
constexpr std::size_t kRecvChunk = 64 * 1024;

TRDCursorBitmap ReadCursorBitmap(const std::function<void(void*, std::size_t)>& recv)
{
    std::uint8_t head[5];
    recv(head, sizeof head);
    TRDCursorBitmap b{GetU16(head), GetU16(head + 2), head[4], {}};
    if (b.Width > kMaxCursorSide || b.Height > 2 * kMaxCursorSide || b.BitsPerPixel > 32)
        throw ERDProtocolError("cursor too large");
    b.Bits.resize(std::size_t(b.Width) * b.Height * b.BitsPerPixel / 8);
    recv(b.Bits.data(), b.Bits.size());
    return b;
}

// Row stride of a cursor bitmap: its bytes spread evenly over its rows, at
// least the row's own bytes; 0 when they do not fit.
std::size_t CursorStride(const TRDCursorBitmap& b)
{
    if (b.Height == 0 || b.Bits.size() % b.Height != 0)
        return 0;
    const std::size_t stride = b.Bits.size() / b.Height;
    return stride >= (std::size_t(b.Width) * b.BitsPerPixel + 7) / 8 ? stride : 0;
}

bool MaskBit(const TRDCursorBitmap& b, std::size_t stride, int x, int y)
{
    return (b.Bits[std::size_t(y) * stride + std::size_t(x) / 8] >> (7 - x % 8)) & 1;
}

std::uint32_t ColourPixel(const TRDCursorBitmap& b, std::size_t stride, int x, int y)
{
    const std::uint8_t* p = b.Bits.data() + std::size_t(y) * stride;
    switch (b.BitsPerPixel) {
    case 32:
    case 24:
        p += std::size_t(x) * (b.BitsPerPixel / 8);
        return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    default: { // 16: RGB565
        const std::uint16_t v = GetU16(p + std::size_t(x) * 2);
        const std::uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, bl = v & 31;
        return (r * 255 / 31) << 16 | (g * 255 / 63) << 8 | (bl * 255 / 31);
    }
    }
}

} // namespace

bool MakeSoftCursor(const TRDCursorInfo& info, TRDSoftCursor& out)
{
    if (!info.HasMask || info.Mask.BitsPerPixel != 1)
        return false;
    const TRDCursorBitmap& mask = info.Mask;
    const TRDCursorBitmap* colour = info.HasColor ? &info.Color : nullptr;
    const int w = mask.Width;
    // Without a colour bitmap the mask holds the AND mask over the XOR mask.
    const int h = colour ? mask.Height : mask.Height / 2;
    if (w < 1 || h < 1 || (!colour && mask.Height % 2 != 0))
        return false;
    if (colour && (colour->Width != w || colour->Height != h ||
                   (colour->BitsPerPixel != 16 && colour->BitsPerPixel != 24 && colour->BitsPerPixel != 32)))
        return false;
    const std::size_t maskStride = CursorStride(mask);
    const std::size_t colourStride = colour ? CursorStride(*colour) : 0;
    if (maskStride == 0 || (colour && colourStride == 0))
        return false;
    TRDSoftCursor c{w, h, std::min<int>(info.X, w - 1), std::min<int>(info.Y, h - 1), {}, {}};
    c.And.reserve(std::size_t(w) * h);
    c.Xor.reserve(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            c.And.push_back(MaskBit(mask, maskStride, x, y) ? 0x00FFFFFF : 0);
            c.Xor.push_back(colour ? ColourPixel(*colour, colourStride, x, y)
                                   : (MaskBit(mask, maskStride, x, y + h) ? 0x00FFFFFF : 0));
        }
    out = std::move(c);
    return true;
}

TRDClient::TRDClient()
{
    FMsgHandle.SetProcedure([this](vx::UINT msg, vx::WPARAM w, vx::LPARAM l) { return HiddenProc(msg, w, l); });
}

TRDClient::~TRDClient()
{
    UninitClient();
}

void TRDClient::InitClient(vx::HWND drawWnd, TRDSocketRecvProc recv, TRDSocketSendProc send)
{
    UninitClient();
    FRecvProc = std::move(recv);
    FSendProc = std::move(send);
    FPaintTarget = static_cast<std::int64_t>(drawWnd);
    auto& targets = vx::TargetRegistry::Instance();
    if (drawWnd == 0 || !targets.Contains(drawWnd))
        return;
    // Chained before the drawing window's own procedure, which sees every message first.
    FDrawWnd = drawWnd;
    OldWndProc = targets.Find(drawWnd);
    targets.SetProcedure(drawWnd, [this, old = OldWndProc](vx::UINT msg, vx::WPARAM w, vx::LPARAM l) {
        const vx::LRESULT result = old && *old ? (*old)(msg, w, l) : 0;
        DrawWindowMessage(msg, w, l);
        return result;
    });
}

void TRDClient::UninitClient()
{
    FPaintTarget = 0;
    if (FDrawWnd != 0 && vx::TargetRegistry::Instance().Contains(FDrawWnd))
        vx::TargetRegistry::Instance().SetProcedure(FDrawWnd, OldWndProc ? *OldWndProc : vx::WindowProc{});
    FDrawWnd = 0;
    OldWndProc.reset();
}

void TRDClient::Recv(void* buffer, std::size_t count)
{
    // An empty bitmap or data block reads nothing (and hands no empty buffer on).
    if (count != 0)
        FRecvProc(buffer, count);
}

void TRDClient::Send(const std::uint8_t* buffer, std::size_t count)
{
    std::lock_guard lock(FSyncSend);
    FSendProc(buffer, count);
}

TRDServerInfo TRDClient::ServerInfo() const
{
    std::lock_guard lock(FPictureLock);
    return FServerInfo;
}

std::vector<std::uint32_t> TRDClient::Bitmap() const
{
    std::lock_guard lock(FPictureLock);
    return FBitmap;
}

void TRDClient::ReadServerInfo()
{
    std::lock_guard recvLock(FSyncRecv);
    std::uint8_t b[TRDServerInfo::Size];
    Recv(b, sizeof b);
    const auto info = TRDServerInfo::Decode(b);
    if (info.Width < 1 || info.Height < 1 || info.Width > kMaxScreenSide || info.Height > kMaxScreenSide)
        throw ERDProtocolError("screen size out of range");
    // The picture is made for the screen the sharer offered, not for any size its record names.
    if ((FOfferedWidth != 0 || FOfferedHeight != 0) && (info.Width != FOfferedWidth || info.Height != FOfferedHeight))
        throw ERDProtocolError("screen size other than offered");
    std::lock_guard lock(FPictureLock);
    FServerInfo = info;
    FBitmap.assign(std::size_t(info.Width) * info.Height, 0);
}

void TRDClient::SendScreenUpdateRequest(bool full)
{
    const std::uint8_t msg[2] = {REQUEST_SCREENUPDATE, static_cast<std::uint8_t>(full ? 1 : 0)};
    Send(msg, sizeof msg);
}

bool TRDClient::ReadCommand()
{
    std::uint8_t command;
    {
        std::lock_guard lock(FSyncRecv);
        Recv(&command, 1);
    }
    switch (command) {
    case RESPONSE_SCREENUPDATE:
        ReadScreenUpdate();
        break;
    case RESPONSE_CURSORCHANGED:
        ReadCursorInfo();
        break;
    case RESPONSE_CLIPBOARDCHANGED:
        ReadClipText();
        break;
    case RESPONSE_CONTRLSERVER:
        ReadControled();
        break;
    case RESPONSE_TERMINATE:
        SetControled(false);
        return false;
    default:
        break; // an unknown command is consumed alone
    }
    return true;
}

void TRDClient::ReadScreenUpdate()
{
    std::lock_guard recvLock(FSyncRecv);
    std::uint8_t countBytes[4];
    Recv(countBytes, sizeof countBytes);
    const std::uint32_t count = GetU32(countBytes);
    const TRDServerInfo info = ServerInfo();
    if (info.Width == 0)
        throw ERDProtocolError("rectangles before the screen information");
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t head[TRDScreenRect::Size + 4];
        Recv(head, sizeof head);
        const auto sr = TRDScreenRect::Decode(head);
        const std::uint32_t size = GetU32(head + TRDScreenRect::Size);
        // Rectangles lie inside the screen and their data is bounded by their size.
        if (sr.Right <= sr.Left || sr.Bottom <= sr.Top || sr.Right > info.Width || sr.Bottom > info.Height)
            throw ERDProtocolError("rectangle outside the screen");
        const int w = sr.Right - sr.Left, h = sr.Bottom - sr.Top;
        if (size > MaxRectDataSize(w, h))
            throw ERDProtocolError("rectangle data too large");
        // Room grows with the bytes that arrive, not with the size announced.
        std::vector<std::uint8_t> data;
        for (std::size_t got = 0; got < size;) {
            const std::size_t n = std::min<std::size_t>(size - got, kRecvChunk);
            data.resize(got + n);
            Recv(data.data() + got, n);
            got += n;
        }
        const auto pixels = DecodeRectData(sr.RectType, data, w, h);
        {
            std::lock_guard lock(FPictureLock);
            const std::uint8_t* p = pixels.data();
            for (int y = sr.Top; y < sr.Bottom; ++y)
                for (int x = sr.Left; x < sr.Right; ++x)
                    FBitmap[std::size_t(y) * info.Width + std::size_t(x)] = TranslatePixel8To32(*p++);
        }
        vx::PostMessage(FMsgHandle.Handle(), RD_SCREENUPDATE_MESSAGE, (vx::WPARAM(sr.Left) << 16) | sr.Top,
                        (vx::LPARAM(sr.Right) << 16) | sr.Bottom);
    }
}

void TRDClient::ReadCursorInfo()
{
    std::lock_guard recvLock(FSyncRecv);
    std::uint8_t head[6];
    Recv(head, sizeof head);
    TRDCursorInfo cursor;
    cursor.X = GetU16(head);
    cursor.Y = GetU16(head + 2);
    cursor.HasMask = head[4] != 0;
    cursor.HasColor = head[5] != 0;
    auto recv = [this](void* b, std::size_t n) { Recv(b, n); };
    if (cursor.HasMask)
        cursor.Mask = ReadCursorBitmap(recv);
    if (cursor.HasColor)
        cursor.Color = ReadCursorBitmap(recv);
    TRDSoftCursor soft;
    if (!MakeSoftCursor(cursor, soft))
        return; // kept as it was: this one cannot be drawn
    TRDRect changed;
    {
        std::lock_guard lock(FLockSoftCursor);
        const TRDRect old = CursorRectLocked();
        FSoftCursor = std::move(soft);
        const TRDRect now = CursorRectLocked();
        changed = old.Empty() ? now
                              : TRDRect{std::min(old.Left, now.Left), std::min(old.Top, now.Top),
                                        std::max(old.Right, now.Right), std::max(old.Bottom, now.Bottom)};
    }
    // Redrawn on the main thread, clipped to the picture there.
    const TRDRect r = Intersect(changed, {0, 0, 0xFFFF, 0xFFFF});
    if (!r.Empty())
        vx::PostMessage(FMsgHandle.Handle(), RD_CURSORCHANGED_MESSAGE, (vx::WPARAM(r.Left) << 16) | r.Top,
                        (vx::LPARAM(r.Right) << 16) | r.Bottom);
}

std::pair<int, int> TRDClient::CursorPosition() const
{
    std::lock_guard lock(FLockSoftCursor);
    return {FSoftCursorX, FSoftCursorY};
}

TRDRect TRDClient::CursorRectLocked() const
{
    if (FSoftCursor.And.empty())
        return {};
    const int left = FSoftCursorX - FSoftCursor.HotX, top = FSoftCursorY - FSoftCursor.HotY;
    return {left, top, left + FSoftCursor.Width, top + FSoftCursor.Height};
}

void TRDClient::MoveCursor(int x, int y)
{
    TRDRect old, now;
    {
        std::lock_guard lock(FLockSoftCursor);
        if (x == FSoftCursorX && y == FSoftCursorY)
            return;
        old = CursorRectLocked();
        FSoftCursorX = x;
        FSoftCursorY = y;
        now = CursorRectLocked();
    }
    DoScreenUpdate(old);
    DoScreenUpdate(now);
}

void TRDClient::ReadClipText()
{
    std::string text;
    {
        std::lock_guard recvLock(FSyncRecv);
        std::uint8_t b[4];
        Recv(b, sizeof b);
        const std::uint32_t length = GetU32(b);
        if (length > kMaxClipboardBytes)
            throw ERDProtocolError("clipboard text too long");
        text.resize(length);
        if (length)
            Recv(text.data(), length);
    }
    // Clipboard text moves only while this viewer has control.
    if (!text.empty() && FControled && OnClipboardText) {
        const std::string utf8 = vx::WideToUtf8(vx::CodePageToWide(text, FCodePage.c_str()));
        {
            std::lock_guard clip(FClipLock);
            FReceivedClip = utf8;
        }
        OnClipboardText(utf8);
    }
}

void TRDClient::ReadControled()
{
    std::uint8_t state;
    {
        std::lock_guard recvLock(FSyncRecv);
        Recv(&state, 1);
    }
    // Control exists only as the answer to our own request (until we give it
    // up): a sharer that declares it unasked would get our clipboard and
    // could write into it. It is given back at once, so that the sharer does
    // not go on showing a control this side does not hold.
    if (state != 0 && !FControlAsked) {
        vx::DebugMsg("remote desktop: control the viewer did not ask for is given back");
        const std::uint8_t msg[2] = {REQUEST_CONTROLSERVER, 0};
        Send(msg, sizeof msg);
        return;
    }
    // The sharer's 0 ends our request as well, whether it took control back
    // or refused: a later grant needs a new request.
    if (state == 0)
        FControlAsked = false;
    SetControled(state != 0);
}

void TRDClient::SetControled(bool value)
{
    if (FControled.exchange(value) == value)
        return;
    if (OnControlChange)
        OnControlChange(*this, value);
}

void TRDClient::RequestControl()
{
    if (FControled)
        return;
    FControlAsked = true;
    const std::uint8_t msg[2] = {REQUEST_CONTROLSERVER, 1};
    Send(msg, sizeof msg);
}

void TRDClient::StopControl()
{
    // A request still standing is withdrawn on the sharer's side too.
    const bool asked = FControlAsked.exchange(false);
    if (!FControled && !asked)
        return;
    const std::uint8_t msg[2] = {REQUEST_CONTROLSERVER, 0};
    Send(msg, sizeof msg);
    SetControled(false);
}

void TRDClient::ClipboardChanged(const std::string& utf8)
{
    if (!FControled || utf8.empty())
        return;
    {
        // Text that came from the sharer is not sent back.
        std::lock_guard clip(FClipLock);
        if (utf8 == std::exchange(FReceivedClip, {}))
            return;
    }
    const std::vector<std::uint8_t> msg = ClipboardRecord(REQUEST_CLIPBOARDCHANGED, utf8, FCodePage);
    if (msg.empty())
        return;
    Send(msg.data(), msg.size());
}

void TRDClient::DrawWindowMessage(vx::UINT msg, vx::WPARAM wParam, vx::LPARAM lParam)
{
    // Never raises into the window's message handling.
    try {
        if (msg == WM_PAINT || msg == WM_ERASEBKGND) {
            const TRDServerInfo info = ServerInfo();
            DoScreenUpdate({0, 0, info.Width, info.Height});
            return;
        }
        if (msg == WM_SHOWWINDOW) {
            FVisible = wParam != 0;
            if (FVisible) {
                const TRDServerInfo info = ServerInfo();
                DoScreenUpdate({0, 0, info.Width, info.Height});
            }
            return;
        }
        if (!FControled)
            return;
        if (msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP) {
            std::uint8_t rec[1 + TRDKeyInfo::Size] = {REQUEST_KEYBORDUPDATE};
            TRDKeyInfo{static_cast<std::uint8_t>(msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN ? 1 : 0),
                       static_cast<std::uint32_t>(wParam)}
                .Encode(rec + 1);
            Send(rec, sizeof rec);
        } else if (msg >= WM_MOUSEMOVE && msg <= WM_MOUSEWHEEL) {
            std::uint8_t buttons = 0;
            if (wParam & MK_LBUTTON)
                buttons |= MOUSE_LEFTMASK;
            if (wParam & MK_RBUTTON)
                buttons |= MOUSE_RIGHTMASK;
            if (wParam & MK_MBUTTON)
                buttons |= MOUSE_MIDDLEMASK;
            if (msg == WM_MOUSEWHEEL) {
                const auto delta = static_cast<std::int16_t>((wParam >> 16) & 0xFFFF);
                if (delta > 0)
                    buttons |= MOUSE_WHEELFORWARDMASK;
                else if (delta < 0)
                    buttons |= MOUSE_WHEELBACKWARDMASK;
            }
            const auto x = static_cast<std::uint16_t>(lParam & 0xFFFF);
            const auto y = static_cast<std::uint16_t>((lParam >> 16) & 0xFFFF);
            std::uint8_t rec[1 + TRDMouseInfo::Size] = {REQUEST_MOUSEUPDATE};
            TRDMouseInfo{buttons, x, y}.Encode(rec + 1);
            Send(rec, sizeof rec);
            // The sharer's pointer goes where this one is: so does its cursor.
            MoveCursor(x, y);
        }
    } catch (...) {
    }
}

void TRDClient::DoScreenUpdate(const TRDRect& r)
{
    if (!FVisible || r.Empty())
        return;
    const TRDServerInfo info = ServerInfo();
    const TRDRect clipped = Intersect(r, {0, 0, info.Width, info.Height});
    if (clipped.Empty())
        return;
    DrawInto(clipped);
    if (OnPaint)
        OnPaint(clipped);
}

void TRDClient::DrawInto(const TRDRect& r)
{
    const std::int64_t handle = FPaintTarget;
    if (handle == 0)
        return;
    vx::WithPaintTarget(handle, [&](const vx::TVxPaintTarget& t) {
        std::lock_guard picture(FPictureLock);
        std::lock_guard cursorLock(FLockSoftCursor);
        const int width = FServerInfo.Width;
        const TRDRect area = Intersect(r, {0, 0, std::min(width, int(t.width)), std::min(int(FServerInfo.Height), int(t.height))});
        const TRDRect cursor = Intersect(CursorRectLocked(), area);
        const std::size_t bpp = t.format == vx::TVxPixelFormat::Bgr24 ? 3 : 4;
        for (int y = area.Top; y < area.Bottom; ++y) {
            std::uint8_t* row = t.bits + std::size_t(y) * std::size_t(t.stride);
            for (int x = area.Left; x < area.Right; ++x) {
                std::uint32_t v = FBitmap[std::size_t(y) * std::size_t(width) + std::size_t(x)];
                if (x >= cursor.Left && x < cursor.Right && y >= cursor.Top && y < cursor.Bottom) {
                    const std::size_t i = std::size_t(y - (FSoftCursorY - FSoftCursor.HotY)) * std::size_t(FSoftCursor.Width) +
                                          std::size_t(x - (FSoftCursorX - FSoftCursor.HotX));
                    v = (v & FSoftCursor.And[i]) ^ FSoftCursor.Xor[i];
                }
                std::uint8_t* p = row + std::size_t(x) * bpp;
                p[0] = static_cast<std::uint8_t>(v);
                p[1] = static_cast<std::uint8_t>(v >> 8);
                p[2] = static_cast<std::uint8_t>(v >> 16);
                if (bpp == 4)
                    p[3] = 0xFF;
            }
        }
    });
}

vx::LRESULT TRDClient::HiddenProc(vx::UINT msg, vx::WPARAM wParam, vx::LPARAM lParam)
{
    if (msg != RD_SCREENUPDATE_MESSAGE && msg != RD_CURSORCHANGED_MESSAGE)
        return 0;
    try {
        const TRDRect r{int(wParam >> 16), int(wParam & 0xFFFF), int(lParam >> 16), int(lParam & 0xFFFF)};
        DoScreenUpdate(r);
        if (msg == RD_CURSORCHANGED_MESSAGE)
            return 0;
        // One new request per drawn rectangle.
        SendScreenUpdateRequest(false);
    } catch (...) {
        // Messages of the hidden window never raise; the owner's read sees the broken stream.
    }
    return 0;
}

} // namespace rd
