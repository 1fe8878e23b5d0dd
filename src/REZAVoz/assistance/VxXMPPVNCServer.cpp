#include "REZAVoz/assistance/VxXMPPVNCServer.h"

#include "REZAVoz/RemoteDesktop/RDClipboardLink.h"
#include "REZAVoz/RemoteDesktop/RDDesktop.h"
#include "REZAVoz/RemoteDesktop/X11Desktop.h"
#include "REZAVoz/oxel/signals/JabberSessionLink.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/transfer/TransferNames.h"
#include "REZAVoz/transfer/VxXMPPByteStream.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "platform/loop/MessageLoop.h"

#include <chrono>

namespace vx {

namespace {

constexpr const char16_t* Con_Plugin_VNCTimeout = u"vnc\\timeout";
constexpr std::int32_t Con_Plugin_VNCTimeout_Default = 500;

// Reports of the sharing thread to its object.
constexpr UINT kServerMsgState = WM_USER + 1;          // wParam: the new state
constexpr UINT kMsgControlRequest = WM_USER + 2; // the viewer asks for control
constexpr UINT kMsgControlChange = WM_USER + 3;  // wParam: 1 controlled, 0 not

// How often the sharing thread looks whether it should end while the viewer
// sends nothing (its screen is still: it waits for changes, not for time).
constexpr std::chrono::milliseconds kServerCommandPoll{250};

std::atomic<int> VNCServerCount{0};

// The method the answer chose: si/feature/x/field/value, or empty.
WideString ChosenMethod(const TXMLTag* si)
{
    const TXMLTag* feature = si ? si->GetFirstTag(u"feature") : nullptr;
    const TXMLTag* x = feature ? feature->GetFirstTag(u"x") : nullptr;
    const TXMLTag* field = x ? x->GetFirstTag(u"field") : nullptr;
    const TXMLTag* value = field ? field->GetFirstTag(u"value") : nullptr;
    return value ? value->Data() : WideString();
}

} // namespace

TVxXMPPVNCServer::TVxXMPPVNCServer() : TVxXMPPVNCServer(TTransferSession()) {}

TVxXMPPVNCServer::TVxXMPPVNCServer(TTransferSession session) : FSession(session)
{
    ++VNCServerCount;
    FTarget.SetProcedure([this](UINT msg, WPARAM w, LPARAM l) { return ThreadMessage(msg, w, l); });
    RegisterEvent(EVENT_XMPP_ASSISTANCE_SERVER_STATECHANGE, &FEHVNCStatusChange);
    RegisterEvent(EVENT_XMPP_ASSISTANCE_SERVER_CONTROL_REQUEST, &FEHRequestControl);
    RegisterEvent(EVENT_XMPP_ASSISTANCE_SERVER_CONTROL_CHANGE, &FEHControlState);
}

TVxXMPPVNCServer::~TVxXMPPVNCServer()
{
    DoTerminate();
    std::shared_ptr<TVxXMPPVNCServerThread> thread = std::move(FEnding);
    // The thread tells the viewer and ends within moments; waiting for it
    // keeps its code from outliving an unloading library.
    if (thread)
        thread->WaitFor(std::chrono::seconds(2));
    if (FEHPrecence >= 0)
        if (TJabberSessionLink* link = FSession.Get())
            link->UnRegisterCallback(FEHPrecence);
    RemoveEvent(FEHControlState);
    RemoveEvent(FEHRequestControl);
    RemoveEvent(FEHVNCStatusChange);
    --VNCServerCount;
}

int TVxXMPPVNCServer::LivingCount() noexcept { return VNCServerCount; }

void TVxXMPPVNCServer::Request(const WideString& jid, const rd::TRDRect& area)
{
    SetState(XMPPsisInitiate);
    TJabberSessionLink* link = FSession.Get();
    if (!link)
        RaiseHResult(E_FAIL);
    FStreamID = link->generateID();
    FScreenRect = area;
    FTargetJID = jid;
    FJID = jid;
    // Offered by the user (the host's window acting): the exchange goes on
    // while the user is hidden, until it ends.
    FHandMark = link->OpenHandExchange(jid, FStreamID);
    if (FEHPrecence < 0)
        FEHPrecence = link->RegisterCallback(
            "/packet/presence", TSignalMethod<TSignalEvent>([this](const std::string&, TXMLTag* tag) { CallbackPresence(tag); },
                                                            "TVxXMPPVNCServer", "CallbackPrecence"));

    auto si = std::make_unique<TXMLTag>(u"si");
    si->setAttribute(u"xmlns", kNsStreamInitiation);
    si->setAttribute(u"id", FStreamID);
    si->setAttribute(u"mime-type", u"text/plain");
    si->setAttribute(u"profile", kNsRemoteAssistanceProfile);
    TXMLTag* screen = si->AddTagNS(u"screen", kNsRemoteAssistanceProfile);
    screen->setAttribute(u"width", Utf8ToWide(std::to_string(area.Width())));
    screen->setAttribute(u"height", Utf8ToWide(std::to_string(area.Height())));
    screen->setAttribute(u"bitsperpel", u"8");
    TXMLTag* x = si->AddTagNS(u"feature", kNsFeatureNeg)->AddTagNS(u"x", u"jabber:x:data");
    x->setAttribute(u"type", u"form");
    TXMLTag* field = x->AddTag(u"field");
    field->setAttribute(u"var", u"stream-method");
    field->setAttribute(u"type", u"list-single");
    // Only what this side can run: SOCKS5 bytestreams.
    field->AddTag(u"option")->AddBasicTag(u"value", kNsByteStreams);

    const int seconds = GetConfigInt(Con_Plugin_VNCTimeout, Con_Plugin_VNCTimeout_Default);
    ComPtr<TVxXMPPVNCServer> self(this); // the pending answer's reference
    FSession.SendIQ(u"set", jid, std::move(si), seconds,
                    [self](const std::string& event, TXMLTag* tag) { self->OfferAnswer(event, tag); });
}

void TVxXMPPVNCServer::OfferAnswer(const std::string& event, TXMLTag* tag)
{
    if (FState != XMPPsisInitiate)
        return; // ended meanwhile
    if (event != "xml" || !tag) {
        Terminate();
        return;
    }
    if (WideSameText(tag->AttributeView(u"type"), u"error")) {
        Terminate();
        SetState(XMPPsisError);
        return;
    }
    const TXMLTag* si = tag->GetFirstTag(u"si");
    if (!si)
        return;
    if (ChosenMethod(si) != kNsByteStreams) {
        DoTerminate();
        SetState(XMPPsisTerminate);
        return;
    }
    // Offered to a bare JID, the session is with the resource that accepted.
    if (const WideString from = tag->GetAttribute(u"from"); !from.empty())
        FJID = from;
    FClipboard = std::make_unique<rd::TRDClipboardLink>([this](const std::string& utf8) {
        if (FThread)
            FThread->ClipboardChanged(utf8);
    });
    FThread = Thread::Create<TVxXMPPVNCServerThread>(FSession, FTarget.Handle(), FJID, FStreamID, FScreenRect,
                                                     FClipboard->Receiver(), FDesktopParts);
    FThread->SetFreeOnTerminate(true);
    FThread->Start();
    SetState(XMPPsisAccept);
}

void TVxXMPPVNCServer::CallbackPresence(TXMLTag* tag)
{
    if (!tag || !WideSameText(tag->AttributeView(u"type"), u"unavailable"))
        return;
    if (FJID.empty() || !WideSameText(tag->AttributeView(u"from"), FJID))
        return;
    ComPtr<TVxXMPPVNCServer> keep(this); // the host may let go when the state changes
    Terminate();
}

void TVxXMPPVNCServer::SetState(TVxSISessionState value)
{
    if (value == XMPPsisTerminate || value == XMPPsisError) {
        FJID.clear();
        FHandMark.reset();
    }
    if (FState == value)
        return;
    FState = value;
    FireAsyncNoResultEvent(FEHVNCStatusChange, Variant(static_cast<IDispatch*>(static_cast<IVxXMPPVNCServer*>(this))),
                           Variant());
}

void TVxXMPPVNCServer::DoTerminate()
{
    FClipboard.reset();
    std::shared_ptr<TVxXMPPVNCServerThread> thread = std::move(FThread);
    if (!thread)
        return;
    FEnding = thread;
    // The thread sends the end of control and of the session to the viewer
    // itself; for the host control ends now.
    thread->Detach();
    thread->Terminate();
    if (FControled) {
        FControled = false;
        FireControlChange();
    }
}

void TVxXMPPVNCServer::FireControlChange()
{
    FireAsyncNoResultEvent(FEHControlState, Variant(static_cast<IDispatch*>(static_cast<IVxXMPPVNCServer*>(this))),
                           Variant());
}

LRESULT TVxXMPPVNCServer::ThreadMessage(UINT msg, WPARAM wParam, LPARAM)
{
    if (!FThread)
        return 0; // a report from a thread let go meanwhile
    ComPtr<TVxXMPPVNCServer> keep(this);
    switch (msg) {
    case kServerMsgState:
        if (wParam == XMPPsisTerminate) {
            if (FControled) {
                FControled = false;
                FireControlChange();
            }
            FClipboard.reset();
            FEnding = std::move(FThread); // its last steps are still to run
        }
        SetState(static_cast<TVxSISessionState>(wParam));
        break;
    case kMsgControlRequest:
        FireAsyncNoResultEvent(FEHRequestControl,
                               Variant(static_cast<IDispatch*>(static_cast<IVxXMPPVNCServer*>(this))), Variant());
        break;
    case kMsgControlChange:
        if (FControled != (wParam != 0)) {
            FControled = wParam != 0;
            FireControlChange();
        }
        break;
    default:
        break;
    }
    return 0;
}

HRESULT TVxXMPPVNCServer::Terminate()
{
    return SafeCall([&] {
        ComPtr<TVxXMPPVNCServer> keep(this);
        SetState(XMPPsisTerminate);
        DoTerminate();
    });
}

HRESULT TVxXMPPVNCServer::StartControl()
{
    return SafeCall([&] {
        if (FThread)
            FThread->StartControl();
    });
}

HRESULT TVxXMPPVNCServer::StopControl()
{
    return SafeCall([&] {
        if (FThread)
            FThread->StopControl();
    });
}

HRESULT TVxXMPPVNCServer::Get_State(TVxSISessionState* result) { return SafeCall([&] { *result = FState; }); }

HRESULT TVxXMPPVNCServer::Get_Controled(WordBool* result)
{
    return SafeCall([&] { *result = FThread && FThread->Controled() ? VARIANT_TRUE : VARIANT_FALSE; });
}

HRESULT TVxXMPPVNCServer::Get_JID(WideString* result) { return SafeCall([&] { *result = FJID; }); }

// --- sharing thread ----------------------------------------------------------------

TVxXMPPVNCServerThread::TVxXMPPVNCServerThread(TTransferSession session, HWND owner, WideString jid, WideString sid,
                                               rd::TRDRect area, std::function<void(const std::string&)> placeText,
                                               TVxDesktopPartsProc parts)
    : FSession(session), FOwner(owner), FJID(std::move(jid)), FStreamID(std::move(sid)), FArea(area),
      FPlaceText(std::move(placeText)), FParts(std::move(parts))
{
}

TVxXMPPVNCServerThread::~TVxXMPPVNCServerThread() = default;

void TVxXMPPVNCServerThread::Report(UINT msg, WPARAM wParam) const
{
    if (const HWND owner = FOwner)
        PostMessage(owner, msg, wParam, 0);
}

void TVxXMPPVNCServerThread::TerminatedSet()
{
    std::lock_guard lock(FLock);
    if (FByteStream)
        FByteStream->Wake(); // a connecting wait ends at once
    // Control ends with the session, not only when the desktop is freed: the
    // desktop finishes a replay in progress, and no record read before this
    // or after it is replayed. Replays never wait for the main thread.
    if (FDesktop)
        FDesktop->Terminate();
}

void TVxXMPPVNCServerThread::StartControl()
{
    std::shared_ptr<rd::TRDDeskTop> desktop;
    {
        std::lock_guard lock(FLock);
        desktop = FDesktop;
    }
    if (desktop)
        desktop->StartControl();
}

void TVxXMPPVNCServerThread::StopControl()
{
    std::shared_ptr<rd::TRDDeskTop> desktop;
    {
        std::lock_guard lock(FLock);
        desktop = FDesktop;
    }
    if (desktop)
        desktop->StopControl();
}

bool TVxXMPPVNCServerThread::Controled() const
{
    std::lock_guard lock(FLock);
    return FDesktop && FDesktop->Controled();
}

void TVxXMPPVNCServerThread::ClipboardChanged(const std::string& utf8)
{
    std::lock_guard lock(FLock);
    if (FDesktop)
        FDesktop->ClipboardChanged(utf8); // sent only while the viewer has control
}

void TVxXMPPVNCServerThread::Execute()
{
    ComPtr<TVxXMPPByteStreamSend> stream;
    try {
        stream = MakeCom<TVxXMPPByteStreamSend>(FSession);
        {
            std::lock_guard lock(FLock);
            FByteStream = stream;
        }
        stream->SetSessionID(FStreamID);
        stream->SetTargetJID(FJID);
        stream->DoConnect();
        while (!Terminated() && stream->State() == XMPPbssConnecting)
            stream->WaitWhileConnecting(std::chrono::milliseconds(100));
        if (!Terminated() && stream->State() == XMPPbssConnected)
            Share(*stream);
    } catch (const std::exception& e) {
        DebugMsg(kDebugNormal, "remote assistance: sharing ended: %s", e.what());
    }
    std::shared_ptr<rd::TRDDeskTop> desktop;
    {
        std::lock_guard lock(FLock);
        desktop = std::move(FDesktop);
    }
    desktop.reset(); // stops capturing and waits for it
    Report(kServerMsgState, XMPPsisTerminate);
    if (stream)
        stream->DoDisconnect();
    std::lock_guard lock(FLock);
    FByteStream = nullptr;
}

void TVxXMPPVNCServerThread::Share(TVxXMPPByteStreamSend& stream)
{
    // Text from the viewer goes to the host's clipboard.
    TVxDesktopParts parts = FParts ? FParts(FPlaceText)
                                   : TVxDesktopParts{rd::CreateX11ScreenSource(), rd::CreateX11InputSink(FPlaceText)};
    auto desktop = Thread::Create<rd::TRDDeskTop>(std::move(parts.screen), std::move(parts.input));
    desktop->OnControlRequest = [this](rd::TRDDeskTop&) { Report(kMsgControlRequest); };
    desktop->OnControlChange = [this](rd::TRDDeskTop&, bool controled) { Report(kMsgControlChange, controled); };
    const auto recv = [&stream](void* buffer, std::size_t count) {
        stream.RecvBytes(static_cast<char*>(buffer), count);
    };
    const auto send = [&stream](const void* buffer, std::size_t count) {
        stream.SendBytes(static_cast<const char*>(buffer), count);
    };
    // The desktop's end closes the stream: a send to a viewer that reads
    // nothing fails then instead of holding the sharing threads.
    if (!desktop->InitDesktop(FArea, recv, send, [&stream] { stream.DoDisconnect(); }))
        return;
    // The screen information opens the stream: the host's control calls come
    // after it.
    desktop->SendScreenInfo();
    desktop->Start();
    {
        std::lock_guard lock(FLock);
        FDesktop = desktop;
    }
    Report(kServerMsgState, XMPPsisEstablished);
    while (!Terminated() && stream.State() == XMPPbssConnected && !desktop->IsTerminated()) {
        // A still screen means no request for long: waiting here has no limit,
        // each command once begun has the stream's read limit.
        if (!stream.WaitReadable(kServerCommandPoll) || Terminated())
            continue;
        desktop->ProcessRequest();
    }
    // Ends the session (0x80) on the viewer's side, and with it control; 0x60 0
    // goes before it while control was still granted (not after Terminate,
    // which has ended control without a record).
    if (stream.State() == XMPPbssConnected)
        desktop->SendTerminate();
}

} // namespace vx
