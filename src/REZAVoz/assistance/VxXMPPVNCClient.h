// The viewing side of a remote-assistance offer behind IVxXMPPVNCClient: the
// session object fills it from the offer and hands it to the host, which
// accepts (the viewing thread connects the bytestream and shows the desktop
// in the host's drawing window), refuses or ends it. COM calls on the main
// thread; the thread reports by messages to the object's own target, so a
// thread let go by Terminate changes nothing.
#pragma once

#include "REZAVoz/assistance/AssistanceTypes.h"
#include "REZAVoz/oxel/signals/JabberSessionLink.h"
#include "REZAVoz/transfer/TransferSession.h"
#include "VxCommon/VxComObj.h"
#include "VxCommon/VxThread.h"
#include "platform/loop/MessageTarget.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace rd {
class TRDClient;
class TRDClipboardLink;
}

namespace vx {

class TJabberSessionLink;
class TXMLTag;
class TVxXMPPByteStreamRecv;
class TVxXMPPVNCClientThread;
struct TVxVNCStreamLink;

class TVxXMPPVNCClient : public VxImplements<TVxDispatchObject, IVxXMPPVNCClient> {
public:
    // How long the viewer waits for the sharer's bytestream after accepting.
    static constexpr std::chrono::seconds kConnectWait{20};

    // Answers go through the library's core session.
    TVxXMPPVNCClient();
    // Answers go through the given session, which must outlive this object.
    explicit TVxXMPPVNCClient(TJabberSessionLink& session);
    explicit TVxXMPPVNCClient(TTransferSession session);
    ~TVxXMPPVNCClient() override;

    // Takes sender, packet id, stream id and the offered screen from the
    // offering IQ; a screen value that is not a number is left as it was.
    void ParserTag(const TXMLTag& iq);

    // Accepts the offer and starts viewing into the drawing window (the
    // message-target handle of the host's view, also the name of its paint
    // target; 0: none, the stream is made and ended). Once only; an offered
    // screen outside 1..8192 pixels a side is refused (E_INVALIDARG).
    HRESULT Accept(std::int64_t valDrawWnd) override;
    // Refuses the offer (403 forbidden, "Offer Declined"); the state stays.
    HRESULT Deny() override;
    // Ask for and give back control while the viewing thread runs.
    HRESULT RequestControl() override;
    HRESULT StopControl() override;
    // Stops and lets go of the viewing thread, then state XMPPsisTerminate.
    HRESULT Terminate() override;
    HRESULT Get_JID(WideString* result) override;
    HRESULT Get_Width(std::int32_t* result) override;
    HRESULT Get_Height(std::int32_t* result) override;
    HRESULT Get_State(TVxSISessionState* result) override;
    HRESULT Get_Controled(WordBool* result) override;

    const WideString& PacketID() const noexcept { return FPacketID; }
    const WideString& StreamID() const noexcept { return FStreamID; }
    std::int32_t BitsPerPel() const noexcept { return FBitsPerPel; }
    TVxSISessionState State() const noexcept { return FState; }

private:
    // Stores the state and announces a change to the host.
    void SetState(TVxSISessionState value);
    void SendRefusal();
    void DoTerminate();
    LRESULT ThreadMessage(UINT msg, WPARAM wParam, LPARAM lParam);

    TTransferSession FSession;
    MessageTarget FTarget;
    TVxSISessionState FState = XMPPsisInitiate;
    std::int32_t FEHVNCStatusChange = 0;
    WideString FJID;
    WideString FPacketID;
    WideString FStreamID;
    // The user's exchange while hidden, from its acceptance to its end.
    TJabberSessionLink::THandMark FHandMark;
    std::int32_t FWidth = 0;
    std::int32_t FHeight = 0;
    std::int32_t FBitsPerPel = 0;
    std::int64_t FDrawWnd = 0;
    bool FAccepted = false;
    std::shared_ptr<TVxXMPPVNCClientThread> FThread;
    // The host's clipboard for the running thread's viewer.
    std::unique_ptr<rd::TRDClipboardLink> FClipboard;
    // Let go by Terminate and perhaps still ending: waited for on destruction.
    std::shared_ptr<TVxXMPPVNCClientThread> FEnding;
};

// Waits for the sharer's bytestream, then reads the desktop into the viewer
// until the sharer, the stream or the owner ends it; frees itself at its end.
class TVxXMPPVNCClientThread : public TVxThread {
public:
    // `viewer` (none without a drawing window) is already chained into the
    // window and reaches the stream through `link`.
    TVxXMPPVNCClientThread(HWND owner, std::unique_ptr<TVxXMPPByteStreamRecv> stream,
                           std::unique_ptr<rd::TRDClient> viewer, std::shared_ptr<TVxVNCStreamLink> link);
    ~TVxXMPPVNCClientThread() override;

    // Main thread.
    void Detach() noexcept { FOwner = 0; }
    // Ends the stream (a waiting read ends at once) and leaves the window.
    void Stop();
    void RequestControl();
    void StopControl();
    bool Controled() const;
    // Main thread: the host's clipboard took a new text.
    void ClipboardChanged(const std::string& utf8);
    // Main thread, once the thread has finished: lets go here of what its body
    // did not (it never ran when the thread was ended before it began), so the
    // stream leaves the session and the viewer its window on their own thread
    // while both still live, not on the ending thread after its waiter went on.
    void ReleaseHeld();

protected:
    void Execute() override;

private:
    void View();
    void Report(UINT msg, WPARAM wParam = 0) const;

    std::atomic<HWND> FOwner;
    std::unique_ptr<TVxXMPPByteStreamRecv> FByteStream;
    std::shared_ptr<TVxVNCStreamLink> FLink;
    mutable std::mutex FLock; // around FRDClient for the main thread's calls
    std::unique_ptr<rd::TRDClient> FRDClient;
};

} // namespace vx
