/*
 * Shares one side's screen with the other over a Jingle session's UDT channel. The session object
 * holds the screen size, window handle and control flag, trades the size in the session
 * description and posts control events to the main thread. Once the channel stands, its worker
 * thread builds a desktop engine on the initiator's side or a viewer client on the other, feeds it
 * incoming records round by round, and takes it down at the end. FEngineLock guards the pointers
 * to both, because the host's calls and clipboard changes reach them from outside the worker.
 */
#include "REZAVoz/jingle2/VxJingleVNCSession.h"

#include "REZAVoz/RemoteDesktop/RDClient.h"
#include "REZAVoz/RemoteDesktop/RDClipboardLink.h"
#include "REZAVoz/RemoteDesktop/RDDesktop.h"
#include "REZAVoz/RemoteDesktop/X11Desktop.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "platform/com/Errors.h"
#include "platform/loop/MessageLoop.h"

#include <algorithm>
#include <cstring>

namespace vx {

namespace {

// The largest screen side the desktop engine takes.
constexpr std::int32_t kMaxSide = 8192;
// The largest piece of an engine write sent as one message; far below UDT's
// 1 MiB buffer, which bounds a message.
constexpr std::size_t kMaxMessage = 256 * 1024;

bool SideInRange(std::int32_t v) { return v >= 1 && v <= kMaxSide; }

} // namespace

// --- session ---

TVxJingleVNCSession::TVxJingleVNCSession(TVxJingleManager& manager) : VxImplements(manager)
{
    RegisterEvent(EVENT_XMPP_JINGLE_ASSISTANCE_CONTROL_REQUEST, &FEHRequestControl);
    RegisterEvent(EVENT_XMPP_JINGLE_ASSISTANCE_CONTROL_CHANGE, &FEHControlChange);
}

TVxJingleVNCSession::~TVxJingleVNCSession()
{
    // Events fired just now are delivered first.
    if (MessageLoop::Current()) {
        // The handles are captured by value: this object no longer exists when the posted call
        // runs.
        PostToMainThread([a = FEHRequestControl, b = FEHControlChange] {
            RemoveEvent(a);
            RemoveEvent(b);
        });
    } else {
        RemoveEvent(FEHRequestControl);
        RemoveEvent(FEHControlChange);
    }
}

HRESULT TVxJingleVNCSession::Start()
{
    // Only the side that makes the offer needs a screen to share, so the other side goes straight
    // to the base. Its size must be set before this call: 8192 passes, while 0 or 8193 gives
    // E_INVALIDARG before the base has started anything.
    if (State() == XMPPJssInitiate && IsInitiator()) {
        std::string reason;
        if (!rd::X11SharingAvailable(&reason)) {
            DebugMsg(kDebugNormal, "desktop sharing is not available: %s", reason.c_str());
            return E_NOTIMPL;
        }
        if (!SideInRange(FWidth) || !SideInRange(FHeight))
            return E_INVALIDARG;
    }
    return TVxJingleSession::Start();
}

void TVxJingleVNCSession::FillLocalDescInfo()
{
    std::lock_guard lock(FLock);
    auto desc = std::make_unique<TVxJingleXMLDescInfo>();
    desc->SetNameSapce(kNsJingleDesktop);
    desc->SetMedia(u"screen");
    TVxJingleXMLVNC* vnc = desc->Vnc();
    vnc->SetWidth(FWidth);
    vnc->SetHeight(FHeight);
    FLocalContent->SetDescInfo(std::move(desc));
}

void TVxJingleVNCSession::AcceptRemoteSession(TVxJingleXMLSession& stanza)
{
    TVxJingleSession::AcceptRemoteSession(stanza);
    // The sharer keeps its own size and ignores one in the answer.
    if (IsInitiator())
        return;
    // The sharer's offer names its screen.
    TVxJingleXMLContent* content = stanza.ContentIfAny();
    TVxJingleXMLDescInfo* desc = content ? content->DescInfo() : nullptr;
    // An offer without content, description or VNC part leaves the size as it was.
    if (TVxJingleXMLVNC* vnc = desc ? desc->VncIfAny() : nullptr) {
        FWidth = vnc->Width();
        FHeight = vnc->Height();
    }
}

void TVxJingleVNCSession::StartTransfer() { RunThread(Thread::Create<TVxJingleVNCThread>(*this)); }

void TVxJingleVNCSession::ControlRequested()
{
    const std::int32_t handle = FEHRequestControl;
    // The reference keeps the session alive until the posted call has run, even if the worker ends
    // meanwhile.
    ComPtr<TVxJingleVNCSession> self(this);
    PostToMainThread([handle, self] {
        FireAsyncNoResultEvent(handle, Variant(static_cast<IDispatch*>(self.As<IVxJingleVNCSession>().Get())),
                               Variant());
    });
}

void TVxJingleVNCSession::ControlChanged(bool controled)
{
    // Taken before the event leaves: a host that hears it reads the new value.
    FControled = controled;
    const std::int32_t handle = FEHControlChange;
    ComPtr<TVxJingleVNCSession> self(this);
    // The value travels with the call, so quick changes stay distinct: after on and then off, the
    // first event still carries true, though Get_Controled may already answer false.
    PostToMainThread([handle, self, controled] {
        FireAsyncNoResultEvent(handle, Variant(static_cast<IDispatch*>(self.As<IVxJingleVNCSession>().Get())),
                               Variant(controled));
    });
}

HRESULT TVxJingleVNCSession::Get_Width(std::int32_t* pVal)
{
    return SafeCall([&] { *pVal = FWidth; });
}
HRESULT TVxJingleVNCSession::Set_Width(std::int32_t pVal)
{
    // Takes effect only until the channel stands: Connected passes the size to the engine or
    // client once.
    return SafeCall([&] { FWidth = pVal; });
}
HRESULT TVxJingleVNCSession::Get_Height(std::int32_t* pVal)
{
    return SafeCall([&] { *pVal = FHeight; });
}
HRESULT TVxJingleVNCSession::Set_Height(std::int32_t pVal)
{
    return SafeCall([&] { FHeight = pVal; });
}
HRESULT TVxJingleVNCSession::Get_Controled(WordBool* pVal)
{
    return SafeCall([&] { *pVal = FControled ? VARIANT_TRUE : VARIANT_FALSE; });
}
HRESULT TVxJingleVNCSession::Get_Hwnd(std::int64_t* pVal)
{
    return SafeCall([&] { *pVal = FHwnd; });
}
HRESULT TVxJingleVNCSession::Set_Hwnd(std::int64_t pVal)
{
    // Must be set before the channel stands, since Connected hands the window to the viewer client
    // just once.
    return SafeCall([&] { FHwnd = pVal; });
}
HRESULT TVxJingleVNCSession::StartControl()
{
    return SafeCall([&] {
        // With no worker, or one of another kind, the cast gives null and nothing happens. The
        // shared pointer keeps the worker object alive during the call.
        if (auto thread = std::dynamic_pointer_cast<TVxJingleVNCThread>(WorkerThread()))
            thread->StartControl();
    });
}
HRESULT TVxJingleVNCSession::StopControl()
{
    return SafeCall([&] {
        if (auto thread = std::dynamic_pointer_cast<TVxJingleVNCThread>(WorkerThread()))
            thread->StopControl();
    });
}

// --- thread ---

TVxJingleVNCThread::TVxJingleVNCThread(TVxJingleVNCSession& session)
    : TVxJingleThread(session),
      // Records already received are not handed on once the session or the
      // sharing engine ended: control ends with them.
      FReader([this](std::int32_t ms) { return UDTWaitForData(ms); },
              [this](char* b, std::size_t n) {
                  // In message mode UDT gives one message per call and drops what does not fit
                  // into n; a message from WriteBytes can be 256 KiB long.
                  return static_cast<std::size_t>(UDTRecv(b, static_cast<std::int32_t>(n)));
              },
              [this] { return Ended(); })
{
    // InitUDTSocket reads these options when it creates the socket, so later changes would not
    // reach it. Both ends need the same mode.
    FOPTSockType = 2;
    FOPTMaxPacketSize = 1052;
    FOPTSendBufferSize = 1048576;
    FOPTRecvBufferSize = 1048576;
    // Set on the socket as 180 s of lingering, but CloseUDT turns it off again before closing.
    FOPTLiner = true;
    // A viewer that takes nothing for a minute is gone: the send fails and
    // the session ends.
    FOPTSendTimeout = 60000;
}

TVxJingleVNCThread::~TVxJingleVNCThread() = default;

// Tells the reader when to stop. The engine is asked through a copied pointer, which keeps it
// alive without holding the lock; on the viewer's side only the worker's own end counts.
bool TVxJingleVNCThread::Ended()
{
    std::shared_ptr<rd::TRDDeskTop> desktop;
    {
        std::lock_guard lock(FEngineLock);
        desktop = FDesktop;
    }
    return Terminated() || (desktop && desktop->IsTerminated());
}

// Splits a write into messages in order: 600000 bytes go as 262144, 262144 and 75712. A message is
// taken whole or not at all, so each step advances by n. If UDTSend throws, the earlier pieces
// have already gone.
void TVxJingleVNCThread::WriteBytes(const void* buffer, std::size_t count)
{
    const char* p = static_cast<const char*>(buffer);
    while (count > 0) {
        const std::size_t n = std::min(count, kMaxMessage);
        UDTSend(p, static_cast<std::int32_t>(n));
        p += n;
        count -= n;
    }
}

// Runs on the worker between the UDT connect and the first Run. An exception here skips the data
// loop, but Execute still calls AfterExectue, which removes whatever was built.
void TVxJingleVNCThread::Connected()
{
    TVxJingleThread::Connected();
    TVxJingleVNCSession& session = Desktop();
    auto recv = [this](void* b, std::size_t n) { FReader.Read(b, n); };
    auto send = [this](const void* b, std::size_t n) { WriteBytes(b, n); };
    rd::TRDClipboardLink::TextProc placeText;
    // Synchronize waits for the main thread to finish, which is why locals can be captured by
    // reference.
    Synchronize([&] {
        FClipboard = std::make_unique<rd::TRDClipboardLink>([this](const std::string& utf8) { ClipboardChanged(utf8); });
        placeText = FClipboard->Receiver();
    });
    if (session.IsInitiator()) {
        // Text from the viewer goes to the host's clipboard.
        auto desktop = Thread::Create<rd::TRDDeskTop>(rd::CreateX11ScreenSource(), rd::CreateX11InputSink(placeText));
        // The plain session reference holds because AfterExectue waits for the engine's thread
        // before the worker gives its session reference back.
        desktop->OnControlRequest = [&session](rd::TRDDeskTop&) { session.ControlRequested(); };
        desktop->OnControlChange = [&session](rd::TRDDeskTop&, bool controled) { session.ControlChanged(controled); };
        if (!desktop->InitDesktop({0, 0, session.Width(), session.Height()}, recv, send))
            throw Exception("init desktop faild!");
        // Sent before the engine is published or started, so no clipboard text or engine thread
        // output can overtake it; the viewer reads it before entering its command loop.
        desktop->SendScreenInfo();
        {
            std::lock_guard lock(FEngineLock);
            FDesktop = desktop;
        }
        // If the worker was told to stop before FDesktop was set, TerminatedSet found no engine.
        // It starts all the same, and AfterExectue ends it.
        desktop->Start();
        return;
    }
    Synchronize([&] {
        auto client = std::make_unique<rd::TRDClient>();
        client->OnControlChange = [&session](rd::TRDClient&, bool controled) { session.ControlChanged(controled); };
        // Text from the sharer goes to the host's clipboard.
        client->OnClipboardText = placeText;
        client->SetOfferedSize(session.Width(), session.Height());
        client->InitClient(static_cast<HWND>(session.Hwnd()), recv, send);
        // Published last, so other threads never find a client that is not yet initialised.
        std::lock_guard lock(FEngineLock);
        FClient = std::move(client);
    });
    FClient->ReadServerInfo();
    FClient->SendScreenUpdateRequest(true);
}

void TVxJingleVNCThread::Run()
{
    // Read without the lock: both pointers change only in Connected and AfterExectue, on this
    // thread or while it waits in Synchronize. An exception from either branch ends Execute's
    // loop, and the session with it.
    if (FDesktop) {
        if (FDesktop->IsTerminated()) {
            Terminate(); // the engine ended: so does the session
            return;
        }
        FDesktop->ProcessRequest();
    } else if (FClient) {
        // A terminate record has no further effect here: the sharer's
        // session-terminate ends the session.
        (void)FClient->ReadCommand();
    } else {
        TVxJingleThread::Run();
    }
}

void TVxJingleVNCThread::TerminatedSet()
{
    std::lock_guard lock(FEngineLock);
    if (FDesktop)
        FDesktop->Terminate();
}

void TVxJingleVNCThread::AfterExectue()
{
    // Moving the engine out under the lock makes later control and clipboard calls find nothing.
    // The wait happens after unlocking, so the main thread is not held up in ClipboardChanged
    // meanwhile.
    std::shared_ptr<rd::TRDDeskTop> desktop;
    {
        std::lock_guard lock(FEngineLock);
        desktop = std::move(FDesktop);
    }
    if (desktop) {
        // Needed when the loop ended by an exception, where nobody had told the engine to stop.
        // Execute has already closed the socket, so the engine's further sends fail.
        desktop->Terminate();
        desktop->WaitFor();
        desktop.reset();
    }
    bool viewer;
    {
        std::lock_guard lock(FEngineLock);
        viewer = FClient != nullptr;
    }
    if (viewer || FClipboard) {
        try {
            Synchronize([this] {
                // The clipboard link goes first, so it cannot report a change while the client is
                // being taken down.
                FClipboard.reset();
                std::unique_ptr<rd::TRDClient> client;
                {
                    std::lock_guard lock(FEngineLock);
                    client = std::move(FClient);
                }
                if (client)
                    client->UninitClient();
            });
        } catch (...) {
            FClipboard.reset(); // the loop is gone, and the main thread's messages with it
            // The exception goes no further than Execute, which swallows what AfterExectue throws.
            if (viewer)
                throw;
        }
    }
}

void TVxJingleVNCThread::ClipboardChanged(const std::string& utf8)
{
    // Text copied before the engine or client is published, or after it is gone, is dropped.
    std::lock_guard lock(FEngineLock);
    // Each end sends only while control is with the viewer.
    if (FDesktop)
        FDesktop->ClipboardChanged(utf8);
    else if (FClient)
        FClient->ClipboardChanged(utf8);
}

void TVxJingleVNCThread::StartControl()
{
    // No lock is held over the engine's call: it may wait for a replay.
    std::shared_ptr<rd::TRDDeskTop> desktop;
    {
        std::lock_guard lock(FEngineLock);
        desktop = FDesktop;
        // The client has a single owner, so the lock must be held during its call; the engine's
        // shared pointer can be copied out instead.
        if (!desktop && FClient)
            FClient->RequestControl();
    }
    if (desktop)
        desktop->StartControl();
}

void TVxJingleVNCThread::StopControl()
{
    // No lock is held over the engine's call: it may wait for a replay.
    std::shared_ptr<rd::TRDDeskTop> desktop;
    {
        std::lock_guard lock(FEngineLock);
        desktop = FDesktop;
        // As in StartControl, the client is called under the lock and the engine outside it.
        if (!desktop && FClient)
            FClient->StopControl();
    }
    if (desktop)
        desktop->StopControl();
}

// Returns an empty picture and leaves width and height untouched when there is no client: on the
// sharer's side, before the channel stands and after the end. Either pointer may be null.
std::vector<std::uint32_t> TVxJingleVNCThread::ViewerPicture(std::int32_t* width, std::int32_t* height)
{
    std::lock_guard lock(FEngineLock);
    if (!FClient)
        return {};
    const rd::TRDServerInfo info = FClient->ServerInfo();
    if (width)
        *width = info.Width;
    if (height)
        *height = info.Height;
    return FClient->Bitmap();
}

} // namespace vx
