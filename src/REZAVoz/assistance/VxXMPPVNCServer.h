// The sharing side of a remote-assistance session behind IVxXMPPVNCServer:
// the offer and its answer, the viewer's presence and every COM call on the
// main thread; the sharing thread opens the bytestream and runs the desktop.
// The thread reports to the object by messages to the object's own target,
// so a thread that outlives its object (after Terminate) changes nothing.
#pragma once

#include "REZAVoz/RemoteDesktop/RDDesktop.h"
#include "REZAVoz/RemoteDesktop/RDPublic.h"
#include "REZAVoz/assistance/AssistanceTypes.h"
#include "REZAVoz/oxel/signals/JabberSessionLink.h"
#include "REZAVoz/transfer/TransferSession.h"
#include "VxCommon/VxComObj.h"
#include "VxCommon/VxThread.h"
#include "platform/loop/MessageTarget.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace rd {
class TRDClipboardLink;
}

namespace vx {

class TVxXMPPByteStreamSend;
class TVxXMPPVNCServerThread;

// Where a sharing desktop takes its pixels and replays the viewer's input;
// made on the sharing thread. `placeText` puts the viewer's clipboard text on
// the host's clipboard.
struct TVxDesktopParts {
    std::unique_ptr<rd::IRDScreenSource> screen;
    std::unique_ptr<rd::IRDInputSink> input;
};
using TVxDesktopPartsProc = std::function<TVxDesktopParts(std::function<void(const std::string&)> placeText)>;

class TVxXMPPVNCServer : public VxImplements<TVxDispatchObject, IVxXMPPVNCServer> {
public:
    // On the library's session, or a given one that outlives this object.
    TVxXMPPVNCServer();
    explicit TVxXMPPVNCServer(TTransferSession session);
    ~TVxXMPPVNCServer() override;

    // Sharing objects alive in this library now (one at a time may be).
    static int LivingCount() noexcept;

    // State 0, then the offer of `area` (screen coordinates) to `jid`.
    void Request(const WideString& jid, const rd::TRDRect& area);
    // The screen and input of the desktops shared from here on; the X11
    // display's unless set (tests give their own).
    void SetDesktopParts(TVxDesktopPartsProc parts) { FDesktopParts = std::move(parts); }

    // State 3; the thread ends the desktop, telling the viewer, and is let go.
    // Control ends before it returns: a replay of the viewer's input in
    // progress finishes first, none follows.
    HRESULT Terminate() override;
    // Grant and end control while the desktop runs (only the host grants,
    // after its user agreed); otherwise nothing.
    HRESULT StartControl() override;
    HRESULT StopControl() override;
    HRESULT Get_State(TVxSISessionState* result) override;
    HRESULT Get_Controled(WordBool* result) override;
    // The viewer: the JID given to Start until a full JID accepts, then that
    // one; empty from state 3 on.
    HRESULT Get_JID(WideString* result) override;

    const WideString& TargetJID() const noexcept { return FTargetJID; }
    const WideString& SessionID() const noexcept { return FStreamID; }
    const rd::TRDRect& ScreenRect() const noexcept { return FScreenRect; }
    TVxSISessionState State() const noexcept { return FState; }

private:
    void OfferAnswer(const std::string& event, TXMLTag* tag);
    void CallbackPresence(TXMLTag* tag);
    void SetState(TVxSISessionState value);
    // Stops and lets go of the thread; ends control as the host sees it.
    void DoTerminate();
    LRESULT ThreadMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void FireControlChange();

    TTransferSession FSession;
    MessageTarget FTarget;
    TVxSISessionState FState = XMPPsisInitiate;
    WideString FJID;
    WideString FTargetJID;
    WideString FStreamID;
    // The user's exchange while hidden, from its offer to its end.
    TJabberSessionLink::THandMark FHandMark;
    rd::TRDRect FScreenRect;
    TVxDesktopPartsProc FDesktopParts;
    bool FControled = false; // as last announced to the host
    std::int32_t FEHVNCStatusChange = 0;
    std::int32_t FEHRequestControl = 0;
    std::int32_t FEHControlState = 0;
    int FEHPrecence = -1;
    std::shared_ptr<TVxXMPPVNCServerThread> FThread;
    // The host's clipboard for the running thread's desktop.
    std::unique_ptr<rd::TRDClipboardLink> FClipboard;
    // Let go by Terminate and perhaps still ending: waited for on destruction.
    std::shared_ptr<TVxXMPPVNCServerThread> FEnding;
};

// Connects the bytestream to the viewer, then shares the area until the
// viewer, the stream or the owner ends it; frees itself at its end.
class TVxXMPPVNCServerThread : public TVxThread {
public:
    // `placeText` puts the viewer's clipboard text on the host's clipboard;
    // `parts` makes the desktop's screen and input (the X11 display's when empty).
    TVxXMPPVNCServerThread(TTransferSession session, HWND owner, WideString jid, WideString sid, rd::TRDRect area,
                           std::function<void(const std::string&)> placeText, TVxDesktopPartsProc parts = {});
    ~TVxXMPPVNCServerThread() override;

    // Main thread: no further reports to the owner.
    void Detach() noexcept { FOwner = 0; }
    // Main thread, passed to the desktop while it runs.
    void StartControl();
    void StopControl();
    bool Controled() const;
    // Main thread: the host's clipboard took a new text.
    void ClipboardChanged(const std::string& utf8);

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    void Share(TVxXMPPByteStreamSend& stream);
    void Report(UINT msg, WPARAM wParam = 0) const;

    TTransferSession FSession;
    std::atomic<HWND> FOwner;
    const WideString FJID;
    const WideString FStreamID;
    const rd::TRDRect FArea;
    const std::function<void(const std::string&)> FPlaceText;
    const TVxDesktopPartsProc FParts;
    mutable std::mutex FLock;
    std::shared_ptr<rd::TRDDeskTop> FDesktop;
    ComPtr<TVxXMPPByteStreamSend> FByteStream;
};

} // namespace vx
