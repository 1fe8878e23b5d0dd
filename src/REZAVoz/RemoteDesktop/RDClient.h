// The viewing end of a remote desktop: keeps the picture of the shared screen,
// reads the sharer's commands on the owner's thread, and on the main thread
// turns the drawing window's key and mouse messages into records while it has
// control. FSyncSend around every whole message, FSyncRecv around reading, the
// picture's lock while pixels are set or read.
#pragma once

#include "REZAVoz/RemoteDesktop/RDDesktop.h"
#include "platform/loop/MessageTarget.h"

#include <atomic>
#include <memory>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace rd {

// Window messages of the drawing window that the viewer reads.
inline constexpr vx::UINT WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105,
                          WM_MOUSEMOVE = 0x0200, WM_MOUSEWHEEL = 0x020A;
inline constexpr vx::WPARAM MK_LBUTTON = 0x0001, MK_RBUTTON = 0x0002, MK_MBUTTON = 0x0010;
// Posted to the hidden window per received rectangle (left << 16 | top, right << 16 | bottom).
inline constexpr vx::UINT RD_SCREENUPDATE_MESSAGE = 2025;
// Posted to the hidden window when a new cursor arrived: both cursors' areas are redrawn.
inline constexpr vx::UINT RD_CURSORCHANGED_MESSAGE = 2026;

// The sharer's cursor as the viewer draws it: each pixel becomes
// (picture AND And) XOR Xor, as a Windows cursor's masks work.
struct TRDSoftCursor {
    int Width = 0, Height = 0, HotX = 0, HotY = 0;
    std::vector<std::uint32_t> And, Xor; // 0x00RRGGBB, rows from the top
};
// The cursor of a record: a mask of 1 bit a pixel (AND over XOR when there
// is no colour bitmap, else AND beside a colour bitmap of 16, 24 or 32 bits).
// False for a record that cannot be drawn.
bool MakeSoftCursor(const TRDCursorInfo& info, TRDSoftCursor& out);

class TRDClient {
public:
    // On the thread that runs the message loop: the hidden window lives there.
    TRDClient();
    virtual ~TRDClient();
    TRDClient(const TRDClient&) = delete;
    TRDClient& operator=(const TRDClient&) = delete;

    // The host's drawing window (0: none), whose procedure the viewer chains
    // itself behind until UninitClient and whose paint target (a paint target
    // named by the same handle) it draws into, and the owner's procedures.
    // Main thread.
    void InitClient(vx::HWND drawWnd, TRDSocketRecvProc recv, TRDSocketSendProc send);
    void UninitClient();

    // The screen size the sharer's offer named; before ReadServerInfo.
    void SetOfferedSize(std::int32_t width, std::int32_t height)
    {
        FOfferedWidth = width;
        FOfferedHeight = height;
    }
    // Reads TRDServerInfo and makes the picture; a side outside 1..8192, or a
    // size other than the offered one (when one was set), raises ERDProtocolError.
    void ReadServerInfo();
    void SendScreenUpdateRequest(bool full);
    // The owner's loop step: reads one command and handles it; false once the
    // sharer ended the session. Raises on a broken stream or record.
    bool ReadCommand();
    void ReadScreenUpdate();
    void ReadCursorInfo();
    void ReadClipText();
    void ReadControled();

    // Asks the sharer for control; only a grant while the request stands
    // (until StopControl, or the sharer's refusal or taking back) gives this
    // viewer control.
    void RequestControl();
    // Gives control back, or withdraws a request still standing.
    void StopControl();
    // The local clipboard changed: sends its text while this viewer has control.
    void ClipboardChanged(const std::string& utf8);
    // The drawing window's procedure, after the window's own: key and mouse
    // messages become records while controlled (and move the drawn cursor
    // there, where the sharer's pointer goes); paint messages redraw.
    void DrawWindowMessage(vx::UINT msg, vx::WPARAM wParam, vx::LPARAM lParam);

    TRDServerInfo ServerInfo() const;
    bool Controled() const noexcept { return FControled; }
    // This viewer's request stands (asked, or granted and held).
    bool ControlAsked() const noexcept { return FControlAsked; }
    vx::HWND MsgHandle() const noexcept { return FMsgHandle.Handle(); }
    // A copy of the picture (0x00RRGGBB, rows from the top) under its lock.
    std::vector<std::uint32_t> Bitmap() const;
    // Where the cursor's hot spot is drawn; off the picture, at (-1000, -1000),
    // until the viewer moved the sharer's pointer.
    std::pair<int, int> CursorPosition() const;
    void SetClipboardCodePage(std::string codePage) { FCodePage = std::move(codePage); }

    std::function<void(TRDClient& sender, bool controled)> OnControlChange;
    // Text received for the local clipboard (UTF-8); owner's thread.
    std::function<void(const std::string& utf8)> OnClipboardText;
    // A part of the picture changed and should be shown; main thread.
    std::function<void(const TRDRect& r)> OnPaint;

protected:
    // Shows `r` of the picture, with the cursor over it, in the drawing
    // window's paint target and tells OnPaint (main thread).
    virtual void DoScreenUpdate(const TRDRect& r);

private:
    vx::LRESULT HiddenProc(vx::UINT msg, vx::WPARAM wParam, vx::LPARAM lParam);
    void Recv(void* buffer, std::size_t count);
    void Send(const std::uint8_t* buffer, std::size_t count);
    void SetControled(bool value);
    void DrawInto(const TRDRect& r);
    TRDRect CursorRectLocked() const;
    void MoveCursor(int x, int y);

    vx::MessageTarget FMsgHandle;
    vx::HWND FDrawWnd = 0;
    std::atomic<std::int64_t> FPaintTarget{0};
    std::shared_ptr<const vx::WindowProc> OldWndProc;
    TRDSocketSendProc FSendProc;
    TRDSocketRecvProc FRecvProc;
    TRDServerInfo FServerInfo;
    std::int32_t FOfferedWidth = 0, FOfferedHeight = 0;
    mutable std::mutex FPictureLock;
    std::vector<std::uint32_t> FBitmap;
    std::atomic<bool> FControled{false};
    // The viewer asked for control and has not given it up: only then does a
    // grant of the sharer give it control.
    std::atomic<bool> FControlAsked{false};
    std::atomic<bool> FVisible{true};
    std::string FCodePage = "GBK";
    std::mutex FClipLock;
    std::string FReceivedClip; // the last text received, not to be echoed
    std::recursive_mutex FSyncSend;
    std::mutex FSyncRecv;
    mutable std::mutex FLockSoftCursor;
    TRDSoftCursor FSoftCursor;
    int FSoftCursorX = -1000, FSoftCursorY = -1000;
};

} // namespace rd
