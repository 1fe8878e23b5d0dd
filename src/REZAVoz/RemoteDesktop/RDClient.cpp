// The viewing end: reading on the owner's thread, drawing and input on the
// main thread.
#include "REZAVoz/RemoteDesktop/RDClient.h"

#include "REZAVoz/RemoteDesktop/ColorTransfer.h"
#include "REZAVoz/RemoteDesktop/ZRLEEncoder.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/TargetRegistry.h"
#include "platform/text/WideString.h"

#include <algorithm>
#include <utility>

namespace rd {

namespace {

constexpr vx::UINT WM_PAINT = 0x000F, WM_ERASEBKGND = 0x0014, WM_SHOWWINDOW = 0x0018;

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

} // namespace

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
        if (size > MaxRectDataSize(std::size_t(w) * std::size_t(h)))
            throw ERDProtocolError("rectangle data too large");
        std::vector<std::uint8_t> data(size);
        Recv(data.data(), data.size());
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
    std::lock_guard lock(FLockSoftCursor);
    FCursor = std::move(cursor);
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
    const std::uint8_t msg[2] = {REQUEST_CONTROLSERVER, 1};
    Send(msg, sizeof msg);
}

void TRDClient::StopControl()
{
    if (!FControled)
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
            std::uint8_t rec[1 + TRDMouseInfo::Size] = {REQUEST_MOUSEUPDATE};
            TRDMouseInfo{buttons, static_cast<std::uint16_t>(lParam & 0xFFFF),
                         static_cast<std::uint16_t>((lParam >> 16) & 0xFFFF)}
                .Encode(rec + 1);
            Send(rec, sizeof rec);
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
    if (!clipped.Empty() && OnPaint)
        OnPaint(clipped);
}

vx::LRESULT TRDClient::HiddenProc(vx::UINT msg, vx::WPARAM wParam, vx::LPARAM lParam)
{
    if (msg != RD_SCREENUPDATE_MESSAGE)
        return 0;
    try {
        const TRDRect r{int(wParam >> 16), int(wParam & 0xFFFF), int(lParam >> 16), int(lParam & 0xFFFF)};
        DoScreenUpdate(r);
        // One new request per drawn rectangle.
        SendScreenUpdateRequest(false);
    } catch (...) {
        // Messages of the hidden window never raise; the owner's read sees the broken stream.
    }
    return 0;
}

} // namespace rd
