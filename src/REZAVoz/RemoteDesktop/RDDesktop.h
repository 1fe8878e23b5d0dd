// The sharing end of a remote desktop: a capture thread that finds changed
// areas and sends them, the owner's thread that handles the viewer's commands,
// and the main thread that grants and ends control. Locks: FSyncSend around
// every whole message, FSyncRecv around reading, the region's own lock.
#pragma once

#include "REZAVoz/RemoteDesktop/RDPublic.h"
#include "platform/sys/Thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace rd {

// Given by the owner: the send procedure writes all bytes, the receive procedure
// reads exactly `count` bytes; either raises when it cannot.
using TRDSocketSendProc = std::function<void(const void* buffer, std::size_t count)>;
using TRDSocketRecvProc = std::function<void(void* buffer, std::size_t count)>;
// Ends the owner's stream from any thread: sends and reads that wait on it
// fail at once, later ones too.
using TRDSocketCloseProc = std::function<void()>;

// Where the sharing side takes its pixels and learns of changes. Open, Capture,
// WaitForChanges and Close run on the capture thread; Wake on any thread.
class IRDScreenSource {
public:
    virtual ~IRDScreenSource() = default;
    // Prepares capture of `area` (screen coordinates); false when it cannot.
    virtual bool Open(const TRDRect& area) = 0;
    // 4 (0x00RRGGBB), 2 (RGB565) or 1 (palette index).
    virtual int BytesPerPixel() const = 0;
    // Copies `r` (area coordinates) into `buffer`, which holds the whole area
    // row by row from the top at BytesPerPixel a pixel.
    virtual void Capture(const TRDRect& r, std::uint8_t* buffer) = 0;
    // Blocks until changes arrive or Wake was called since the last return;
    // adds the changed rectangles (area coordinates) to `region`.
    virtual void WaitForChanges(TRgnObject& region) = 0;
    virtual void Wake() = 0;
    virtual void Close() = 0;
};

// Replays the viewer's input on this computer; on the owner's thread.
class IRDInputSink {
public:
    virtual ~IRDInputSink() = default;
    virtual void MoveTo(int x, int y) = 0; // screen coordinates
    virtual void Button(int button, bool down) = 0; // 1 left, 2 middle, 3 right
    virtual void Wheel(bool forward) = 0;
    virtual void Key(std::uint32_t virtualKey, bool down) = 0;
    virtual void SetClipboardText(const std::string& utf8) = 0;
};

// Of the rectangles (area coordinates), the parts where `main` and `back` differ:
// rows compared from the top, 7 rows skipped after each differing one, columns
// in blocks of `blockSize` pixels. Buffers are `width` pixels a row.
std::vector<TRDRect> CheckRectList(const std::vector<TRDRect>& rects, const std::uint8_t* main,
                                   const std::uint8_t* back, int width, int bytesPerPixel, int blockSize = 16);

// Converts `r` of `buffer` (`width` pixels a row) to one byte a pixel.
std::vector<std::uint8_t> RectTo8Bit(const std::uint8_t* buffer, int width, int bytesPerPixel, const TRDRect& r);

class TRDDeskTop : public vx::Thread {
public:
    TRDDeskTop(std::unique_ptr<IRDScreenSource> source, std::unique_ptr<IRDInputSink> input);
    ~TRDDeskTop() override;

    // The shared area in screen coordinates (1..8192 a side) and the owner's
    // procedures; `close`, when given, runs when the desktop is terminated.
    bool InitDesktop(const TRDRect& area, TRDSocketRecvProc recv, TRDSocketSendProc send,
                     TRDSocketCloseProc close = {});
    // Writes TRDServerInfo; before Start.
    void SendScreenInfo();
    // Reads and handles one viewer command (owner's thread). Raises on a broken
    // stream or record (ERDProtocolError past a bound); control ends then.
    void ProcessRequest();

    // The host's user gives control. Control needs the viewer's request as
    // well: while one stands (from the viewer's 0x20 1 until its 0x20 0 or
    // StopControl) it
    // is granted at once and 0x60 1 goes to the viewer; before one it is an
    // offer, and the viewer's request then takes it without a new question.
    void StartControl();
    // Ends control or refuses the standing request (0x60 0 goes to the
    // viewer, whose request ends with it), or withdraws the offer; a grant
    // after it waits for a new request. Terminate ends control too, without
    // a record. Either waits for a
    // replay in progress; none follows. The records of both, and the
    // clipboard's, go from the capture thread: a viewer that stops reading
    // never holds the caller.
    void StopControl();
    // Ends control (when granted) and writes RESPONSE_TERMINATE, on the
    // owner's thread, with what waits to go before it.
    void SendTerminate();
    // The local clipboard changed: sends its text while the viewer has control.
    void ClipboardChanged(const std::string& utf8);

    bool Controled() const noexcept { return FControled; }
    // StartControl came before the viewer's request, which has not come yet.
    bool ControlOffered() const noexcept { return FOffered; }
    bool HasFullChanged() const;
    bool HasIncrChanged() const;
    // The capture thread has ended or was asked to.
    bool IsTerminated() const noexcept { return Terminated() || Finished(); }
    TRDRect ScreenRect() const noexcept { return FScreenRect; }
    int BytePerPel() const noexcept { return FBytePerPel; }

    // Legacy code page of the peer's clipboard text.
    void SetClipboardCodePage(std::string codePage) { FCodePage = std::move(codePage); }

    std::function<void(TRDDeskTop& sender, bool controled)> OnControlChange;
    std::function<void(TRDDeskTop& sender)> OnControlRequest;

protected:
    void Execute() override;
    void TerminatedSet() override;
    // Writes a screen update of the rectangles that meet the screen (the
    // command and their count, also a count of 0, then each); false when
    // none did. An empty list writes nothing. Capture thread.
    bool SendRectList(std::vector<TRDRect> rects);

private:
    void HandleRequest();
    void StreamEnded();
    // A record for the capture thread to send (any thread).
    void Post(std::vector<std::uint8_t> record);
    // Sends the records posted so far; under FSyncSend.
    void SendPosted();
    bool HasPosted();
    bool CheckUpdate();
    void SendRectData(const TRDRect& r);
    void SetControled(bool value);
    // 0x60 1 and control; under FControlLock.
    void Grant();
    void Request(bool full, bool incr);
    void Recv(void* buffer, std::size_t count);
    void ReplayMouse(const TRDMouseInfo& info);
    // Lets go of every button and key the viewer holds down; under FControlLock.
    void ReleaseHeldInput();
    // Whether a record read under control is replayed; under FControlLock.
    bool MayReplay() const;

    std::unique_ptr<IRDScreenSource> FSource;
    std::unique_ptr<IRDInputSink> FInput;
    TRDSocketSendProc FSendProc;
    TRDSocketRecvProc FRecvProc;
    TRDSocketCloseProc FCloseProc;
    std::mutex FPostLock;
    std::vector<std::uint8_t> FPosted; // records waiting for the capture thread
    TRDRect FScreenRect;
    int FBytePerPel = 0;
    std::vector<std::uint8_t> FMainBuffer, FBackBuffer;
    TRgnObject FRgnObj;
    TRDMouseInfo FPrentMouseInfo;
    std::set<std::uint32_t> FHeldKeys; // keys the viewer holds down; under FControlLock
    std::string FCodePage = "GBK";

    mutable std::mutex FFlagLock;
    bool FHasFullChanged = false, FHasIncrChanged = false;
    std::uint64_t FRequestSeq = 0;

    std::atomic<bool> FControled{false};
    // Control needs both: the viewer's request standing and the host's
    // grant. Changed under FControlLock.
    std::atomic<bool> FAsked{false}, FOffered{false};
    std::mutex FControlLock; // makes each change of the control state with its answer indivisible
    std::atomic<int> FWithdrawals{0}; // StopControl calls waiting for FControlLock
    std::mutex FClipLock;
    std::string FReceivedClip; // the last text received, not to be echoed
    std::recursive_mutex FSyncSend;
    std::mutex FSyncRecv;
};

} // namespace rd
