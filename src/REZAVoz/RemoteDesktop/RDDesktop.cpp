// The sharing end: capture thread, viewer commands (owner's thread), control
// (main thread). See RDDesktop.h for which lock guards what.
#include "REZAVoz/RemoteDesktop/RDDesktop.h"

#include "REZAVoz/RemoteDesktop/ColorTransfer.h"
#include "REZAVoz/RemoteDesktop/ZRLEEncoder.h"
#include "VxCommon/VxDebug.h"
#include "platform/text/WideString.h"

#include <algorithm>
#include <utility>
#include <cstring>

namespace rd {

namespace {

std::size_t Offset(int x, int y, int width, int bpp)
{
    return (std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(bpp);
}

// One band of changed rows: its columns in blocks, each changed block joining a run.
void CheckVerticality(const TRDRect& band, const std::uint8_t* main, const std::uint8_t* back, int width, int bpp,
                      int blockSize, TRgnObject& result)
{
    int runLeft = -1;
    for (int x = band.Left; x < band.Right; x += blockSize) {
        const int bw = std::min(blockSize, band.Right - x);
        bool changed = false;
        for (int y = band.Top; y < band.Bottom && !changed; ++y) {
            const std::size_t o = Offset(x, y, width, bpp);
            changed = std::memcmp(main + o, back + o, std::size_t(bw) * std::size_t(bpp)) != 0;
        }
        if (changed && runLeft < 0)
            runLeft = x;
        else if (!changed && runLeft >= 0) {
            result.AddRect({runLeft, band.Top, x, band.Bottom});
            runLeft = -1;
        }
    }
    if (runLeft >= 0)
        result.AddRect({runLeft, band.Top, band.Right, band.Bottom});
}

} // namespace

std::vector<TRDRect> CheckRectList(const std::vector<TRDRect>& rects, const std::uint8_t* main,
                                   const std::uint8_t* back, int width, int bytesPerPixel, int blockSize)
{
    TRgnObject result;
    const std::size_t bpp = std::size_t(bytesPerPixel);
    for (const auto& r : rects) {
        const std::size_t span = std::size_t(r.Width()) * bpp;
        int bandTop = -1;
        int y = r.Top;
        while (y < r.Bottom) {
            const std::size_t o = Offset(r.Left, y, width, bytesPerPixel);
            if (std::memcmp(main + o, back + o, span) != 0) {
                if (bandTop < 0)
                    bandTop = y;
                y += 8; // a changed row: the next seven are taken as changed too
                continue;
            }
            if (bandTop >= 0) {
                CheckVerticality({r.Left, bandTop, r.Right, y}, main, back, width, bytesPerPixel, blockSize, result);
                bandTop = -1;
            }
            ++y;
        }
        if (bandTop >= 0)
            CheckVerticality({r.Left, bandTop, r.Right, r.Bottom}, main, back, width, bytesPerPixel, blockSize,
                             result);
    }
    return result.QueryRects().Items();
}

std::vector<std::uint8_t> RectTo8Bit(const std::uint8_t* buffer, int width, int bytesPerPixel, const TRDRect& r)
{
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(r.Width()) * std::size_t(r.Height()));
    for (int y = r.Top; y < r.Bottom; ++y) {
        const std::uint8_t* p = buffer + Offset(r.Left, y, width, bytesPerPixel);
        for (int x = 0; x < r.Width(); ++x)
            switch (bytesPerPixel) {
            case 4: {
                std::uint32_t v;
                std::memcpy(&v, p + 4 * x, 4);
                out.push_back(TranslatePixel32To8(v));
                break;
            }
            case 2: {
                std::uint16_t v;
                std::memcpy(&v, p + 2 * x, 2);
                out.push_back(TranslatePixel16To8(v));
                break;
            }
            default:
                out.push_back(TranslatePixel8To8(p[x]));
            }
    }
    return out;
}

TRDDeskTop::TRDDeskTop(std::unique_ptr<IRDScreenSource> source, std::unique_ptr<IRDInputSink> input)
    : FSource(std::move(source)), FInput(std::move(input))
{
}

TRDDeskTop::~TRDDeskTop()
{
    Terminate();
    WaitFor();
    if (FControled.exchange(false) && OnControlChange)
        OnControlChange(*this, false);
}

bool TRDDeskTop::InitDesktop(const TRDRect& area, TRDSocketRecvProc recv, TRDSocketSendProc send,
                             TRDSocketCloseProc close)
{
    FCloseProc = std::move(close);
    if (area.Width() < 1 || area.Height() < 1 || area.Width() > int(kMaxScreenSide) ||
        area.Height() > int(kMaxScreenSide))
        return false;
    FScreenRect = area;
    FRecvProc = std::move(recv);
    FSendProc = std::move(send);
    return true;
}

void TRDDeskTop::SendScreenInfo()
{
    // Capture has not started: the pixel size is not known yet and goes as 0.
    std::uint8_t b[TRDServerInfo::Size];
    TRDServerInfo{0, static_cast<std::uint16_t>(FScreenRect.Width()), static_cast<std::uint16_t>(FScreenRect.Height())}
        .Encode(b);
    std::lock_guard lock(FSyncSend);
    FSendProc(b, sizeof b);
}

bool TRDDeskTop::HasFullChanged() const
{
    std::lock_guard lock(FFlagLock);
    return FHasFullChanged;
}

bool TRDDeskTop::HasIncrChanged() const
{
    std::lock_guard lock(FFlagLock);
    return FHasIncrChanged;
}

void TRDDeskTop::Request(bool full, bool incr)
{
    {
        std::lock_guard lock(FFlagLock);
        FHasFullChanged = full;
        FHasIncrChanged = incr;
        ++FRequestSeq;
    }
    FSource->Wake();
}

void TRDDeskTop::TerminatedSet()
{
    FSource->Wake();
    // A send that waits for a viewer which reads nothing fails now.
    if (FCloseProc)
        FCloseProc();
    // Control ends with the session: a replay in progress finishes first, and
    // once Terminate has returned no record read before it takes effect.
    std::lock_guard control(FControlLock);
    FOffered = false;
    SetControled(false);
}

void TRDDeskTop::Execute()
{
    if (!FSource->Open(FScreenRect)) {
        vx::DebugMsg("init hooks faild!");
        return;
    }
    FBytePerPel = FSource->BytesPerPixel();
    const std::size_t size = std::size_t(FScreenRect.Width()) * std::size_t(FScreenRect.Height()) * std::size_t(FBytePerPel);
    FMainBuffer.assign(size, 0);
    FBackBuffer.assign(size, 0);
    try {
        while (!Terminated()) {
            if (HasPosted()) {
                std::lock_guard lock(FSyncSend);
                SendPosted();
            }
            if (!CheckUpdate() && !Terminated() && !HasPosted())
                FSource->WaitForChanges(FRgnObj);
        }
    } catch (const std::exception& e) {
        // The stream is gone: capture ends, and the owner's loop sees IsTerminated.
        vx::DebugMsg(vx::kDebugNormal, "desktop capture ended: %s", e.what());
        StreamEnded();
    }
    FSource->Close();
}

bool TRDDeskTop::CheckUpdate()
{
    bool full, incr;
    std::uint64_t seq;
    {
        std::lock_guard lock(FFlagLock);
        full = FHasFullChanged;
        incr = FHasIncrChanged;
        seq = FRequestSeq;
    }
    const int w = FScreenRect.Width(), h = FScreenRect.Height();
    std::vector<TRDRect> list;
    if (full) {
        FRgnObj.Clear();
        list.push_back({0, 0, w, h});
        FSource->Capture(list.front(), FMainBuffer.data());
        // The viewer now holds this picture: later changes compare against it.
        FBackBuffer = FMainBuffer;
    } else if (incr) {
        const auto reported = FRgnObj.QueryRects().Items();
        for (const auto& r : reported)
            FSource->Capture(r, FMainBuffer.data());
        list = CheckRectList(reported, FMainBuffer.data(), FBackBuffer.data(), w, FBytePerPel);
        for (const auto& r : list)
            for (int y = r.Top; y < r.Bottom; ++y) {
                const std::size_t o = Offset(r.Left, y, w, FBytePerPel);
                std::memcpy(FBackBuffer.data() + o, FMainBuffer.data() + o, std::size_t(r.Width()) * std::size_t(FBytePerPel));
            }
    } else {
        return false;
    }
    if (!SendRectList(std::move(list)))
        return false;
    std::lock_guard lock(FFlagLock);
    if (FRequestSeq == seq) // a request that came in meanwhile stays pending
        FHasFullChanged = FHasIncrChanged = false;
    return true;
}

bool TRDDeskTop::SendRectList(std::vector<TRDRect> rects)
{
    if (rects.empty())
        return false;
    const TRDRect screen{0, 0, FScreenRect.Width(), FScreenRect.Height()};
    std::vector<TRDRect> inside;
    for (const auto& r : rects) {
        const TRDRect c = Intersect(r, screen);
        if (c.Empty())
            vx::DebugMsg(vx::kDebugNormal, "invaid rect: %d %d %d %d", r.Left, r.Top, r.Right, r.Bottom);
        else
            inside.push_back(c);
    }
    std::lock_guard lock(FSyncSend);
    SendPosted();
    std::uint8_t head[5] = {RESPONSE_SCREENUPDATE};
    PutU32(head + 1, static_cast<std::uint32_t>(inside.size()));
    // The viewer hears of the update also when nothing of it lay on the
    // screen; the request stays pending then.
    FSendProc(head, sizeof head);
    if (inside.empty())
        return false;
    for (const auto& r : inside)
        SendRectData(r);
    return true;
}

void TRDDeskTop::SendRectData(const TRDRect& r)
{
    const auto pixels = RectTo8Bit(FMainBuffer.data(), FScreenRect.Width(), FBytePerPel, r);
    std::vector<std::uint8_t> data;
    const auto type = EncodeRectData(pixels, r.Width(), r.Height(), data);
    std::vector<std::uint8_t> msg(TRDScreenRect::Size + 4);
    TRDScreenRect{type, static_cast<std::uint16_t>(r.Left), static_cast<std::uint16_t>(r.Top),
                  static_cast<std::uint16_t>(r.Right), static_cast<std::uint16_t>(r.Bottom)}
        .Encode(msg.data());
    PutU32(msg.data() + TRDScreenRect::Size, static_cast<std::uint32_t>(data.size()));
    msg.insert(msg.end(), data.begin(), data.end());
    FSendProc(msg.data(), msg.size());
}

void TRDDeskTop::Recv(void* buffer, std::size_t count)
{
    // An empty bitmap or data block reads nothing (and hands no empty buffer on).
    if (count != 0)
        FRecvProc(buffer, count);
}

void TRDDeskTop::ProcessRequest()
{
    try {
        HandleRequest();
    } catch (...) {
        StreamEnded();
        throw;
    }
}

void TRDDeskTop::StreamEnded()
{
    // Control ends with the stream; nothing can be written any more.
    std::lock_guard control(FControlLock);
    FOffered = false;
    SetControled(false);
}

void TRDDeskTop::HandleRequest()
{
    std::unique_lock lock(FSyncRecv);
    std::uint8_t command;
    Recv(&command, 1);
    switch (command) {
    case REQUEST_SCREENUPDATE: {
        std::uint8_t b[TRDScreenUpdate::Size];
        Recv(b, sizeof b);
        const bool full = TRDScreenUpdate::Decode(b).FullUpdate != 0;
        Request(full, !full);
        break;
    }
    // Input is replayed under the control lock: once StopControl, Terminate
    // or the stream's end has returned, no record read before it takes effect,
    // and from the moment StopControl or Terminate is called none is begun.
    case REQUEST_MOUSEUPDATE: {
        std::uint8_t b[TRDMouseInfo::Size];
        Recv(b, sizeof b);
        lock.unlock();
        std::lock_guard control(FControlLock);
        if (MayReplay())
            ReplayMouse(TRDMouseInfo::Decode(b));
        break;
    }
    case REQUEST_KEYBORDUPDATE: {
        std::uint8_t b[TRDKeyInfo::Size];
        Recv(b, sizeof b);
        lock.unlock();
        std::lock_guard control(FControlLock);
        if (MayReplay()) {
            const auto key = TRDKeyInfo::Decode(b);
            FInput->Key(key.Key, key.Down != 0);
            if (key.Down != 0)
                FHeldKeys.insert(key.Key);
            else
                FHeldKeys.erase(key.Key);
        }
        break;
    }
    case REQUEST_CLIPBOARDCHANGED: {
        std::uint8_t b[4];
        Recv(b, sizeof b);
        const std::uint32_t length = GetU32(b);
        if (length > kMaxClipboardBytes)
            throw ERDProtocolError("clipboard text too long");
        if (length == 0)
            break;
        std::string text(length, '\0');
        Recv(text.data(), length);
        lock.unlock();
        // Clipboard text moves only while the viewer has control.
        std::lock_guard control(FControlLock);
        if (MayReplay()) {
            const std::string utf8 = vx::WideToUtf8(vx::CodePageToWide(text, FCodePage.c_str()));
            {
                std::lock_guard clip(FClipLock);
                FReceivedClip = utf8;
            }
            FInput->SetClipboardText(utf8);
        }
        break;
    }
    case REQUEST_CONTROLSERVER: {
        std::uint8_t state;
        Recv(&state, 1);
        lock.unlock();
        if (state == 1) {
            bool ask = false;
            {
                std::lock_guard control(FControlLock);
                if (!FControled && !IsTerminated()) {
                    FAsked = true;
                    // Offered before: taken now. Else the owner asks its
                    // user and may call StartControl.
                    if (FOffered)
                        Grant();
                    else
                        ask = true;
                }
            }
            if (ask && OnControlRequest)
                OnControlRequest(*this);
        } else {
            std::lock_guard control(FControlLock);
            FAsked = false;
            SetControled(false);
        }
        break;
    }
    default:
        break; // an unknown command is consumed alone
    }
}

bool TRDDeskTop::MayReplay() const
{
    // A withdrawal that waits for the lock wins over records still queued:
    // the reading thread may take the lock again before it.
    return FControled && FWithdrawals == 0 && !Terminated();
}

void TRDDeskTop::ReplayMouse(const TRDMouseInfo& info)
{
    const int x = FScreenRect.Left + std::min<int>(info.X, FScreenRect.Width() - 1);
    const int y = FScreenRect.Top + std::min<int>(info.Y, FScreenRect.Height() - 1);
    FInput->MoveTo(x, y);
    const std::uint8_t changed = info.Button ^ FPrentMouseInfo.Button;
    if (changed & MOUSE_LEFTMASK)
        FInput->Button(1, info.Button & MOUSE_LEFTMASK);
    if (changed & MOUSE_MIDDLEMASK)
        FInput->Button(2, info.Button & MOUSE_MIDDLEMASK);
    if (changed & MOUSE_RIGHTMASK)
        FInput->Button(3, info.Button & MOUSE_RIGHTMASK);
    if (info.Button & MOUSE_WHEELFORWARDMASK)
        FInput->Wheel(true);
    else if (info.Button & MOUSE_WHEELBACKWARDMASK)
        FInput->Wheel(false);
    FPrentMouseInfo = info;
    // Send the effect of the event.
    std::lock_guard lock(FFlagLock);
    FHasIncrChanged = true;
    ++FRequestSeq;
}

void TRDDeskTop::SetControled(bool value)
{
    if (FControled.exchange(value) == value)
        return;
    if (!value)
        ReleaseHeldInput();
    if (OnControlChange)
        OnControlChange(*this, value);
}

void TRDDeskTop::ReleaseHeldInput()
{
    // Whatever way control ends, nothing the viewer pressed stays pressed here.
    const std::uint8_t buttons = std::exchange(FPrentMouseInfo.Button, std::uint8_t(0));
    const std::set<std::uint32_t> keys = std::exchange(FHeldKeys, {});
    if (!FInput)
        return;
    try {
        if (buttons & MOUSE_LEFTMASK)
            FInput->Button(1, false);
        if (buttons & MOUSE_MIDDLEMASK)
            FInput->Button(2, false);
        if (buttons & MOUSE_RIGHTMASK)
            FInput->Button(3, false);
        for (const std::uint32_t key : keys)
            FInput->Key(key, false);
    } catch (const std::exception& e) {
        vx::DebugMsg(vx::kDebugNormal, "remote desktop: held input not released: %s", e.what());
    }
}

void TRDDeskTop::Post(std::vector<std::uint8_t> record)
{
    {
        std::lock_guard lock(FPostLock);
        FPosted.insert(FPosted.end(), record.begin(), record.end());
    }
    FSource->Wake();
}

bool TRDDeskTop::HasPosted()
{
    std::lock_guard lock(FPostLock);
    return !FPosted.empty();
}

void TRDDeskTop::SendPosted()
{
    std::vector<std::uint8_t> posted;
    {
        std::lock_guard lock(FPostLock);
        posted.swap(FPosted);
    }
    if (!posted.empty())
        FSendProc(posted.data(), posted.size());
}

void TRDDeskTop::StartControl()
{
    std::lock_guard control(FControlLock);
    if (FControled || IsTerminated())
        return;
    // Control the viewer did not ask for would be refused there, and the two
    // sides would disagree on who has it: until its request it is an offer.
    if (FAsked)
        Grant();
    else
        FOffered = true;
}

void TRDDeskTop::Grant()
{
    FOffered = false;
    Post({RESPONSE_CONTRLSERVER, 1});
    SetControled(true);
}

void TRDDeskTop::StopControl()
{
    ++FWithdrawals; // no record begins its replay from here on
    std::lock_guard control(FControlLock);
    --FWithdrawals;
    FOffered = false;
    // A request counts once: taken back or refused, it is spent on both
    // sides, and a later grant is an offer until the viewer asks again.
    const bool asked = FAsked.exchange(false);
    if (!FControled && !asked)
        return;
    // Control ends here even when the stream is already gone.
    SetControled(false);
    Post({RESPONSE_CONTRLSERVER, 0});
}

void TRDDeskTop::SendTerminate()
{
    StopControl();
    Post({RESPONSE_TERMINATE});
    std::lock_guard lock(FSyncSend);
    SendPosted();
}

void TRDDeskTop::ClipboardChanged(const std::string& utf8)
{
    if (!FControled || utf8.empty())
        return;
    {
        // Text that came from the viewer is not sent back.
        std::lock_guard clip(FClipLock);
        if (utf8 == std::exchange(FReceivedClip, {}))
            return;
    }
    std::vector<std::uint8_t> msg = ClipboardRecord(RESPONSE_CLIPBOARDCHANGED, utf8, FCodePage);
    if (msg.empty())
        return;
    Post(std::move(msg));
}

} // namespace rd
