// Jingle desktop sessions: the initiator shares its X11 screen with the peer
// and, when its user grants it, hands control over; the responder views the
// screen in the host's window. Both run the remote-desktop engine over the
// UDT connection of the session's worker thread. The session lives on the
// main thread; the sharing engine runs on the worker and its own capture
// thread, the viewer is made and freed on the main thread and read on the
// worker; it draws into the paint target named like the host's window.
#pragma once

#include "REZAVoz/jingle2/VxJingleMessageReader.h"
#include "REZAVoz/jingle2/VxJingleSession.h"
#include "REZAVoz/jingle2/VxJingleThread.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rd {
class TRDDeskTop;
class TRDClient;
class TRDClipboardLink;
} // namespace rd

namespace vx {

class TVxJingleVNCSession : public VxImplements<TVxJingleSession, IVxJingleVNCSession> {
public:
    explicit TVxJingleVNCSession(TVxJingleManager& manager);
    ~TVxJingleVNCSession() override;

    // The sharing side refuses with E_NOTIMPL, before any offer leaves, where
    // this session cannot share its screen (no X11 display, Wayland, missing
    // extensions), and with E_INVALIDARG for a screen size outside 1..8192.
    HRESULT Start() override;

    HRESULT Get_Width(std::int32_t* pVal) override;
    HRESULT Set_Width(std::int32_t pVal) override;
    HRESULT Get_Height(std::int32_t* pVal) override;
    HRESULT Set_Height(std::int32_t pVal) override;
    HRESULT Get_Controled(WordBool* pVal) override;
    HRESULT Get_Hwnd(std::int64_t* pVal) override;
    HRESULT Set_Hwnd(std::int64_t pVal) override;
    HRESULT StartControl() override;
    HRESULT StopControl() override;

    void FillLocalDescInfo() override;
    void StartTransfer() override;
    void AcceptRemoteSession(TVxJingleXMLSession& stanza) override;

    // For the thread, any thread.
    std::int32_t Width() const { return FWidth; }
    std::int32_t Height() const { return FHeight; }
    std::int64_t Hwnd() const { return FHwnd; }
    // The viewer asked for control (sharing side).
    void ControlRequested();
    // Control was granted or ended: Controled takes the value, then the event fires.
    void ControlChanged(bool controled);

private:
    std::atomic<std::int32_t> FWidth{0};
    std::atomic<std::int32_t> FHeight{0};
    std::atomic<std::int64_t> FHwnd{0};
    std::atomic<bool> FControled{false};
    std::int32_t FEHRequestControl = 0;
    std::int32_t FEHControlChange = 0;
};

// The session's worker with the desktop options (message mode, segments of
// 1052 bytes, 1 MiB buffers, linger on). The engines' reads take the bytes of
// the UDT messages in order; each engine write goes as one message (split
// where it would not fit UDT's buffer).
class TVxJingleVNCThread : public TVxJingleThread {
public:
    explicit TVxJingleVNCThread(TVxJingleVNCSession& session);
    ~TVxJingleVNCThread() override;

    // Main thread: what StartControl and StopControl of the session do.
    void StartControl();
    void StopControl();
    // The viewer's picture (0x00RRGGBB, rows from the top) and its size; empty
    // before the sharer's screen information.
    std::vector<std::uint32_t> ViewerPicture(std::int32_t* width = nullptr, std::int32_t* height = nullptr);

protected:
    void Connected() override;
    void Run() override;
    void AfterExectue() override;
    void TerminatedSet() override;

private:
    TVxJingleVNCSession& Desktop() const { return static_cast<TVxJingleVNCSession&>(Session()); }
    // The session or the sharing engine has ended (any thread).
    bool Ended();
    // The engines' write procedure.
    void WriteBytes(const void* buffer, std::size_t count);
    // Main thread: the host's clipboard took a new text.
    void ClipboardChanged(const std::string& utf8);

    std::mutex FEngineLock; // the two engine pointers
    std::shared_ptr<rd::TRDDeskTop> FDesktop;
    std::unique_ptr<rd::TRDClient> FClient;
    // The host's clipboard while an engine runs; made and freed on the main thread.
    std::unique_ptr<rd::TRDClipboardLink> FClipboard;
    // The engines' reads, from the UDT messages (worker thread).
    TVxJingleMessageReader FReader;
};

} // namespace vx
