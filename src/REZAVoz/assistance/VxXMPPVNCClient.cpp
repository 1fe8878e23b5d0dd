/*
 * Answers a remote-assistance offer and views the sharer's desktop. ParserTag has to run first,
 * because Accept and Deny answer with the sender and ids it stored. Accept builds the stream, the
 * link and the viewer on the main thread and moves them into a worker thread, which connects,
 * reads commands and posts state numbers to FTarget. ThreadMessage turns these into SetState,
 * which fires the host's event. A thread that is let go is kept in FEnding until the destructor
 * has waited for it.
 */
#include "REZAVoz/assistance/VxXMPPVNCClient.h"

#include "REZAVoz/RemoteDesktop/RDClient.h"
#include "REZAVoz/RemoteDesktop/RDClipboardLink.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/oxel/xml/XMLTagList.h"
#include "REZAVoz/transfer/TransferNames.h"
#include "REZAVoz/transfer/VxXMPPByteStream.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "platform/loop/MessageLoop.h"

#include <limits>

namespace vx {

// The viewer's way to the stream: the main thread's writes (update requests,
// input) and the thread's reads, until the thread lets the stream go.
struct TVxVNCStreamLink {
    // Held for the whole of a Send, so the stream can't be dropped in the middle of one. Reads go
    // without it; a long blocking read would otherwise hold up input.
    std::mutex lock;
    // Borrowed from the thread's FByteStream. Execute sets it to null before destroying the
    // stream, so a late write throws in LinkedStream instead of reaching a dead object.
    TVxXMPPByteStreamRecv* stream = nullptr;
};

namespace {

constexpr UINT kClientMsgState = WM_USER + 1; // wParam: the new state

// How often the viewing thread looks whether it should end while the sharer
// sends nothing (a still screen: the viewer waits without a limit).
constexpr std::chrono::milliseconds kClientCommandPoll{1000};

// The attribute as a 32-bit number; `value` stays when it is not one.
void ReadInteger(const TXMLTag* tag, WideStringView name, std::int32_t& value)
{
    // Parsed as 64 bits so that the range test can work: 3000000000 is above 2147483647 and leaves
    // `value` alone instead of wrapping to a negative number.
    std::int64_t n = 0;
    if (tag && TryStrToInt64(tag->GetAttribute(name), n) && n >= std::numeric_limits<std::int32_t>::min() &&
        n <= std::numeric_limits<std::int32_t>::max())
        value = static_cast<std::int32_t>(n);
}

// A writer must hold link.lock across this call and its use of the returned reference. The viewing
// thread may read without it, as it is the one that clears the pointer.
TVxXMPPByteStreamRecv& LinkedStream(TVxVNCStreamLink& link)
{
    if (!link.stream)
        throw Exception("Not connected.");
    return *link.stream;
}

} // namespace

TVxXMPPVNCClient::TVxXMPPVNCClient() : TVxXMPPVNCClient(TTransferSession()) {}

TVxXMPPVNCClient::TVxXMPPVNCClient(TJabberSessionLink& session) : TVxXMPPVNCClient(TTransferSession(session)) {}

TVxXMPPVNCClient::TVxXMPPVNCClient(TTransferSession session) : FSession(session)
{
    FTarget.SetProcedure([this](UINT msg, WPARAM w, LPARAM l) { return ThreadMessage(msg, w, l); });
    RegisterEvent(EVENT_XMPP_ASSISTANCE_CLIENT_STATECHANGE, &FEHVNCStatusChange);
}

TVxXMPPVNCClient::~TVxXMPPVNCClient()
{
    // Moves a running thread to FEnding; one that ended by itself was put there by ThreadMessage.
    // SetState is not called, so no event carries a pointer to an object being destroyed.
    DoTerminate();
    // ReleaseHeld needs a successful wait: until then the thread may still be using the stream and
    // the viewer.
    std::shared_ptr<TVxXMPPVNCClientThread> thread = std::move(FEnding);
    // Ends within moments once its stream is closed; waiting keeps its code
    // from outliving an unloading library.
    if (thread && thread->WaitFor(std::chrono::seconds(2)))
        thread->ReleaseHeld();
    RemoveEvent(FEHVNCStatusChange);
}

void TVxXMPPVNCClient::ParserTag(const TXMLTag& iq)
{
    FJID = iq.GetAttribute(u"from");
    FPacketID = iq.GetAttribute(u"id");
    // The first si with the assistance profile is taken and the rest ignored. With none, a fresh
    // object keeps width and height 0, which Accept refuses as out of range.
    for (TXMLTag* si : iq.QueryTags(u"si")) {
        if (si->AttributeView(u"profile") != kNsRemoteAssistanceProfile)
            continue;
        FStreamID = si->GetAttribute(u"id");
        const TXMLTag* screen = si->GetFirstTag(u"screen");
        ReadInteger(screen, u"width", FWidth);
        ReadInteger(screen, u"height", FHeight);
        ReadInteger(screen, u"bitsperpel", FBitsPerPel);
        break;
    }
}

void TVxXMPPVNCClient::SetState(TVxSISessionState value)
{
    // Comes before the equality test, so a repeated end state still closes the exchange.
    if (value == XMPPsisTerminate || value == XMPPsisError)
        FHandMark.reset();
    if (FState == value)
        return;
    FState = value;
    // The cast goes through IVxXMPPVNCClient to select the IDispatch base of that interface.
    FireAsyncNoResultEvent(FEHVNCStatusChange, Variant(static_cast<IDispatch*>(static_cast<IVxXMPPVNCClient*>(this))),
                           Variant());
}

HRESULT TVxXMPPVNCClient::Accept(std::int64_t valDrawWnd)
{
    return SafeCall([&] {
        // FAccepted also bars a second attempt after one that threw while the state was still
        // XMPPsisInitiate.
        if (FAccepted || FState != XMPPsisInitiate)
            throw EOleSysError("The offer was answered already", E_FAIL);
        // Opened ahead of either answer, so the refusal below falls within the exchange too.
        FSession.Call([this](TJabberSessionLink& link) { FHandMark = link.OpenHandExchange(FJID, FStreamID); });
        const auto inBounds = [](std::int32_t side) { return side >= 1 && side <= std::int32_t(rd::kMaxScreenSide); };
        if (!inBounds(FWidth) || !inBounds(FHeight)) {
            // The sharer gets its answer and the host its state change before the throw, which
            // leaves the lambda and only decides the caller's result.
            SendRefusal();
            SetState(XMPPsisError);
            throw EOleSysError("The offered screen size is out of range", E_INVALIDARG);
        }
        FAccepted = true;
        FDrawWnd = valDrawWnd;
        // Listening starts before the acceptance goes out, so the sharer's
        // stream-host list cannot arrive unheard.
        auto stream = std::make_unique<TVxXMPPByteStreamRecv>(FSession, FJID, FStreamID);
        // Shared by both closures and the thread, so it lives until the last of them is gone.
        auto link = std::make_shared<TVxVNCStreamLink>();
        link->stream = stream.get();
        std::unique_ptr<rd::TRDClient> viewer;
        if (valDrawWnd != 0) {
            viewer = std::make_unique<rd::TRDClient>();
            const auto recv = [link](void* buffer, std::size_t count) {
                // Only the viewing thread reads, and it lets the stream go itself.
                LinkedStream(*link).Recv(static_cast<char*>(buffer), count);
            };
            const auto send = [link](const void* buffer, std::size_t count) {
                std::lock_guard lock(link->lock);
                LinkedStream(*link).Send(static_cast<const char*>(buffer), count);
            };
            viewer->SetOfferedSize(FWidth, FHeight);
            viewer->InitClient(static_cast<HWND>(valDrawWnd), recv, send);
            // FThread is empty until the end of Accept, so a text copied before then is dropped.
            FClipboard = std::make_unique<rd::TRDClipboardLink>([this](const std::string& utf8) {
                if (FThread)
                    FThread->ClipboardChanged(utf8);
            });
            // Text from the sharer goes to the host's clipboard.
            viewer->OnClipboardText = FClipboard->Receiver();
        }

        // The sharer matches the answer by the offer's id and reads the method from
        // si/feature/x/field/value; a value other than kNsByteStreams makes it end the session.
        auto answer = std::make_unique<TXMLTag>(u"iq");
        answer->setAttribute(u"type", u"result");
        answer->setAttribute(u"id", FPacketID);
        answer->setAttribute(u"to", FJID);
        TXMLTag* x = answer->AddTagNS(u"si", kNsStreamInitiation)
                         ->AddTagNS(u"feature", kNsFeatureNeg)
                         ->AddTagNS(u"x", u"jabber:x:data");
        x->setAttribute(u"type", u"submit");
        TXMLTag* field = x->AddTag(u"field");
        field->setAttribute(u"var", u"stream-method");
        field->AddBasicTag(u"value", kNsByteStreams);
        FSession.SendElement(std::move(answer));

        SetState(XMPPsisAccept);
        // From here the thread owns the stream and the viewer. FThread must be set by the time a
        // report is dispatched, because ThreadMessage drops reports while it is empty.
        FThread = Thread::Create<TVxXMPPVNCClientThread>(FTarget.Handle(), std::move(stream), std::move(viewer), link);
        FThread->SetFreeOnTerminate(true);
        FThread->Start();
    });
}

// Leaves the state alone; Accept sets XMPPsisError itself after calling this.
void TVxXMPPVNCClient::SendRefusal()
{
    auto answer = std::make_unique<TXMLTag>(u"iq");
    answer->setAttribute(u"type", u"error");
    answer->setAttribute(u"id", FPacketID);
    answer->setAttribute(u"to", FJID);
    TXMLTag* error = answer->AddTag(u"error");
    error->setAttribute(u"code", u"403");
    error->setAttribute(u"type", u"cancel");
    error->AddTagNS(u"forbidden", kNsStanzas);
    error->AddTagNS(u"text", kNsStanzas)->AddCData(u"Offer Declined");
    FSession.SendElement(std::move(answer));
}

HRESULT TVxXMPPVNCClient::Deny()
{
    return SafeCall([&] { SendRefusal(); });
}

void TVxXMPPVNCClient::DoTerminate()
{
    // The order matters: the clipboard link goes first because its callback uses FThread, and
    // Detach comes before Stop so that the ending posts no more reports. One already queued is
    // dropped by ThreadMessage, as FThread is empty by then. A second call finds no thread and
    // returns.
    FClipboard.reset();
    std::shared_ptr<TVxXMPPVNCClientThread> thread = std::move(FThread);
    if (!thread)
        return;
    FEnding = thread;
    thread->Detach();
    thread->Stop();
    thread->Terminate();
}

LRESULT TVxXMPPVNCClient::ThreadMessage(UINT msg, WPARAM wParam, LPARAM)
{
    if (msg != kClientMsgState || !FThread)
        return 0; // a report from a thread let go meanwhile
    ComPtr<TVxXMPPVNCClient> keep(this);
    const auto state = static_cast<TVxSISessionState>(wParam);
    // XMPPsisError does not let the thread go, since Execute still posts XMPPsisTerminate after
    // it. A failed connection therefore takes the host through Accept, Error and Terminate.
    if (state == XMPPsisTerminate) {
        FClipboard.reset();
        FEnding = std::move(FThread); // its last steps are still to run
    }
    SetState(state);
    return 0;
}

HRESULT TVxXMPPVNCClient::RequestControl()
{
    return SafeCall([&] {
        if (FThread)
            FThread->RequestControl();
    });
}

HRESULT TVxXMPPVNCClient::StopControl()
{
    return SafeCall([&] {
        if (FThread)
            FThread->StopControl();
    });
}

HRESULT TVxXMPPVNCClient::Terminate()
{
    return SafeCall([&] {
        ComPtr<TVxXMPPVNCClient> keep(this);
        // Before acceptance there is no thread, so only the state changes and no answer is sent.
        // Accept fails from then on.
        DoTerminate();
        SetState(XMPPsisTerminate);
    });
}

HRESULT TVxXMPPVNCClient::Get_JID(WideString* result) { return SafeCall([&] { *result = FJID; }); }
HRESULT TVxXMPPVNCClient::Get_Width(std::int32_t* result) { return SafeCall([&] { *result = FWidth; }); }
HRESULT TVxXMPPVNCClient::Get_Height(std::int32_t* result) { return SafeCall([&] { *result = FHeight; }); }
HRESULT TVxXMPPVNCClient::Get_State(TVxSISessionState* result) { return SafeCall([&] { *result = FState; }); }

HRESULT TVxXMPPVNCClient::Get_Controled(WordBool* result)
{
    return SafeCall([&] { *result = FThread && FThread->Controled() ? VARIANT_TRUE : VARIANT_FALSE; });
}

// --- viewing thread ----------------------------------------------------------------

TVxXMPPVNCClientThread::TVxXMPPVNCClientThread(HWND owner, std::unique_ptr<TVxXMPPByteStreamRecv> stream,
                                               std::unique_ptr<rd::TRDClient> viewer,
                                               std::shared_ptr<TVxVNCStreamLink> link)
    : FOwner(owner), FByteStream(std::move(stream)), FLink(std::move(link)), FRDClient(std::move(viewer))
{
}

TVxXMPPVNCClientThread::~TVxXMPPVNCClientThread() = default;

void TVxXMPPVNCClientThread::Report(UINT msg, WPARAM wParam) const
{
    // Reads the atomic once, so a Detach between the test and the post can't turn the target into
    // 0.
    if (const HWND owner = FOwner)
        PostMessage(owner, msg, wParam, 0);
}

void TVxXMPPVNCClientThread::Stop()
{
    {
        // This lock is given up before UninitClient runs: the viewer's send closure takes the same
        // non-recursive mutex, and a send from there would lock it twice.
        std::lock_guard lock(FLink->lock);
        if (FLink->stream) {
            FLink->stream->Wake();
            FLink->stream->Disconnect();
        }
    }
    // The host's window is its own again at once.
    std::lock_guard lock(FLock);
    if (FRDClient)
        FRDClient->UninitClient();
}

void TVxXMPPVNCClientThread::RequestControl()
{
    // Held during the call so that Execute can't move the viewer away meanwhile. Once it has, the
    // request is silently dropped.
    std::lock_guard lock(FLock);
    if (FRDClient)
        FRDClient->RequestControl();
}

void TVxXMPPVNCClientThread::StopControl()
{
    std::lock_guard lock(FLock);
    if (FRDClient)
        FRDClient->StopControl();
}

bool TVxXMPPVNCClientThread::Controled() const
{
    std::lock_guard lock(FLock);
    return FRDClient && FRDClient->Controled();
}

void TVxXMPPVNCClientThread::ClipboardChanged(const std::string& utf8)
{
    std::lock_guard lock(FLock);
    if (FRDClient)
        FRDClient->ClipboardChanged(utf8); // sent only while this viewer has control
}

void TVxXMPPVNCClientThread::Execute()
{
    TVxXMPPByteStreamRecv& stream = *FByteStream;
    const auto deadline = std::chrono::steady_clock::now() + TVxXMPPVNCClient::kConnectWait;
    bool connected = false;
    while (!Terminated()) {
        const TVxXMPPByteStreamState state = stream.State();
        // Tested before the deadline, so a stream that connects at the last moment still counts.
        if (state == XMPPbssConnected) {
            connected = true;
            break;
        }
        if (state == XMPPbssDisconnected || std::chrono::steady_clock::now() >= deadline) {
            Report(kClientMsgState, XMPPsisError);
            break;
        }
        // Waits in short slices, so that Terminated and the deadline are looked at again even if
        // nothing happens.
        stream.WaitWhileConnecting(std::chrono::milliseconds(100));
    }
    if (connected && !Terminated()) {
        Report(kClientMsgState, XMPPsisEstablished);
        try {
            // A read that fails in here is logged and then ends like a normal close: the host sees
            // XMPPsisTerminate, not XMPPsisError.
            View();
        } catch (const std::exception& e) {
            DebugMsg(kDebugNormal, "remote assistance: viewing ended: %s", e.what());
        }
    }
    // Posted before the cleanup, so the owner can move the thread to FEnding and its destructor
    // waits for the remaining steps.
    Report(kClientMsgState, XMPPsisTerminate);
    {
        std::lock_guard lock(FLink->lock);
        FLink->stream = nullptr;
    }
    // The viewer's hidden window lives on the main thread: it goes there.
    std::unique_ptr<rd::TRDClient> viewer;
    {
        // Moved out under the lock but destroyed outside it: Synchronize waits for the main
        // thread, which may itself be waiting for FLock in RequestControl.
        std::lock_guard lock(FLock);
        viewer = std::move(FRDClient);
    }
    if (viewer) {
        try {
            Synchronize([&] { viewer.reset(); });
        } catch (const std::exception&) {
            viewer.reset(); // the loop is gone, and the main thread's messages with it
        }
    }
    FByteStream.reset();
}

void TVxXMPPVNCClientThread::ReleaseHeld()
{
    std::unique_ptr<rd::TRDClient> viewer;
    {
        std::lock_guard lock(FLock);
        viewer = std::move(FRDClient);
    }
    // The viewer goes before the stream, because its closures reach the stream through FLink,
    // whose pointer is still set if Execute never ran. After a full run both members are already
    // empty.
    viewer.reset();
    FByteStream.reset();
}

void TVxXMPPVNCClientThread::View()
{
    if (!FRDClient)
        return; // no window: the stream was made and ends here
    // Used without FLock, which would block the main thread's calls during long reads. That works
    // because only this thread moves FRDClient out while it runs.
    rd::TRDClient& viewer = *FRDClient;
    TVxXMPPByteStreamRecv& stream = *FByteStream;
    // The sharer opens the stream with its screen information, so this is read before any command.
    viewer.ReadServerInfo();
    viewer.SendScreenUpdateRequest(true);
    while (!Terminated() && stream.State() == XMPPbssConnected) {
        // A still screen sends nothing for long: the wait for the next command
        // has no limit, a command once begun has the stream's read limit.
        if (!stream.WaitReadable(kClientCommandPoll))
            continue;
        // A false result ends viewing without an exception, and Execute reports the end as usual.
        if (!viewer.ReadCommand())
            break;
    }
}

} // namespace vx
