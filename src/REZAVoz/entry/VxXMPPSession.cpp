/*
 * Implements the session service as a small state machine with a set of host events around it.
 * Construction registers the events and keeps their handles in fields; destruction gives them
 * back. The interface methods do their work inside SafeCall, so an error raised in a helper such
 * as CheckConnected ends the method and comes out as its HRESULT. Connect moves the state from
 * disconnected to connecting, lets hooks change or veto the profile, and ends in the disconnected
 * state again. It does not reach XMPPssConnected, so methods that start with CheckConnected stop
 * there with XMPP_E_NOT_CONNECTED.
 */
#include "REZAVoz/entry/VxXMPPSession.h"

#include "REZAVoz/entry/VxXMPPClientIdentity.h"
#include "REZAVoz/oxel/xml/XMLDateTime.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxInterface/Events/VxService.h"

namespace vx {

namespace {

// Result codes of the session.
constexpr HRESULT XMPP_E_NOT_DISCONNECTED = MakeHResult(0x80049D0E);
// Raised both by CheckConnected and by Disconnect, so a caller sees the same code for a call that
// needs a login and for a disconnect with nothing to end.
constexpr HRESULT XMPP_E_NOT_CONNECTED = MakeHResult(0x80049E3E);
// Recorded as a cause, not raised: Disconnect stores it in FDisconnectError and still succeeds.
constexpr HRESULT XMPP_E_DISCONNECT_WHILE_CONNECTING = MakeHResult(0x80049D0F);

} // namespace

// Pairs each path with the address of a handle field, not its value, so registration can write the
// handle and the cleanup loops can read it later. The array size in the header has to match this
// list: a longer list does not compile, while a shorter one leaves entries with null pointers that
// those loops would dereference. A path is the name an event is registered under, so another
// spelling is another event.
TVxXMPPSession::THostEvents TVxXMPPSession::HostEvents()
{
    return {{
        {u"/event/xmpp/core/beginconnect", &FEHBeginConnect},
        {u"/event/xmpp/core/connectresult", &FEHConnected},
        {u"/event/xmpp/core/disconnect", &FEHDisconnect},
        {u"/event/xmpp/sendxml", &FEHSendXML},
        {u"/event/xmpp/receviexml", &FEHReceiveXML},
        {u"/event/xmpp/core/changpass", &FEHChangPass},
        {u"/event/xmpp/core/register", &FEHRegister},
        {u"/event/xmpp/conference/invite", &FEHInvite},
        {u"/event/xmpp/iqoob/receive", &FEHOOBFileRecv},
        {u"/event/xmpp/filetransfer/receive", &FEHFileTransferRecv},
        {u"/event/xmpp/remoteassistance/client", &FEHVNCClient},
    }};
}

TVxXMPPSession::TVxXMPPSession()
    : VxImplements(SERVICE_PROTOCOL_XMPP.Type, SERVICE_PROTOCOL_XMPP.Name, SERVICE_PROTOCOL_XMPP.Description)
{
    // Built before the try so that the catch block can walk the same list.
    const THostEvents events = HostEvents();
    try {
        // Handle fields start at zero, and zero means not registered. If the fourth registration
        // fails, the first three fields hold handles that are removed, while the fifth and later
        // ones are still zero and are skipped.
        for (const auto& [path, handle] : events)
            OleCheck(RegisterEvent(path, handle));
    } catch (...) {
        // No destructor runs for a failed construction: give back what was registered.
        for (const auto& [path, handle] : events)
            if (*handle != 0)
                RemoveEvent(*handle);
        // Passing the error on makes the creation itself fail, so nobody gets a session with only
        // part of its events.
        throw;
    }
}

TVxXMPPSession::~TVxXMPPSession()
{
    const THostEvents events = HostEvents();
    for (const auto& [path, handle] : events)
        if (*handle != 0)
            RemoveEvent(*handle);
}

// Setting the state it already has does nothing, so a second move to disconnected fires no second
// event. The new state is stored before the event is fired. Callers must set FDisconnectError and
// FIsRegister beforehand, because both are read here.
void TVxXMPPSession::SetSessionState(TVxXMPPSessionState state)
{
    if (state == FSessionState)
        return;
    FSessionState = state;
    if (state == XMPPssDisconnect && !FIsRegister) {
        DebugMsg(kDebugNormal, "TVxXMPPSession 触发了Disconnect事件，断开错误为：%08X",
                 static_cast<unsigned>(FDisconnectError));
        // The error travels as a signed 32-bit integer: E_NOTIMPL shows as 80004001 in the log
        // line above but arrives in the event as -2147467263.
        FireAsyncNoResultEvent(FEHDisconnect, Variant(static_cast<std::int32_t>(FDisconnectError)), Variant());
    }
}

// Connecting does not count as connected. The error is raised, so call this only inside SafeCall.
void TVxXMPPSession::CheckConnected() const
{
    if (FSessionState != XMPPssConnected)
        RaiseHResult(XMPP_E_NOT_CONNECTED);
}

HRESULT TVxXMPPSession::Connect(const TVxXMPPProfile& valProfile)
{
    return SafeCall([&] {
        if (FSessionState != XMPPssDisconnect)
            RaiseHResult(XMPP_E_NOT_DISCONNECTED);
        // Entered before the hooks run, so a hook that calls Connect again is refused with
        // XMPP_E_NOT_DISCONNECTED.
        SetSessionState(XMPPssConnecting);
        // Hooks may change the fields of this copy through its address.
        TVxXMPPProfile profile = valProfile;
        std::int32_t verdict = 0;
        // The conversion of the hooks' answer is inside the try as well, so a failure there also
        // restores the state. Both early exits assign FSessionState directly, because
        // SetSessionState would fire the disconnect event.
        try {
            // The address points to a local variable, so it is valid only during this call. The
            // event has to stay synchronous, and a hook must not keep the address.
            const auto address = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&profile));
            Variant result(std::int32_t{0});
            FireSyncEvent(FEHBeginConnect, Variant(address), Variant(), &result);
            verdict = result.ToInt32();
        } catch (...) {
            // Nothing was started: back to where the call began, without an event.
            FSessionState = XMPPssDisconnect;
            throw;
        }
        // The answer starts at 0, which lets the attempt go on, as does a positive value such as
        // 1. A negative value is a failure HRESULT and is returned to the caller of Connect as it
        // stands.
        if (verdict < 0) {
            // Vetoed by a hook: nothing was started either.
            FSessionState = XMPPssDisconnect;
            RaiseHResult(verdict);
        }
        // There is no XMPP core to log in with yet: the attempt ends here, as a
        // failed login does, with its cause in the disconnect event.
        FIsRegister = false;
        // The cause and the cleared register flag must be in place before SetSessionState: the
        // event carries the first and is suppressed by the second.
        FDisconnectError = E_NOTIMPL;
        SetSessionState(XMPPssDisconnect);
        RaiseHResult(E_NOTIMPL);
    });
}

HRESULT TVxXMPPSession::Disconnect()
{
    return SafeCall([&] {
        if (FSessionState != XMPPssConnecting && FSessionState != XMPPssConnected)
            RaiseHResult(XMPP_E_NOT_CONNECTED);
        // The cause is noted only for a login that is still under way; in the connected state or
        // during a registration FDisconnectError keeps its value.
        if (FSessionState == XMPPssConnecting && !FIsRegister)
            FDisconnectError = XMPP_E_DISCONNECT_WHILE_CONNECTING;
        // No core session is ever active yet; the state changes when the core reports the disconnect.
    });
}

// The state is tested first, so a call during a login gets XMPP_E_NOT_DISCONNECTED and not
// E_NOTIMPL.
HRESULT TVxXMPPSession::Register(const TVxXMPPProfile&)
{
    return SafeCall([&] {
        if (FSessionState != XMPPssDisconnect)
            RaiseHResult(XMPP_E_NOT_DISCONNECTED);
        RaiseHResult(E_NOTIMPL);
    });
}

HRESULT TVxXMPPSession::UnRegister()
{
    return SafeCall([&] { CheckConnected(); });
}

HRESULT TVxXMPPSession::ChangePass(const WideString&, const WideString&)
{
    return SafeCall([&] {
        CheckConnected();
        RaiseHResult(E_NOTIMPL);
    });
}

HRESULT TVxXMPPSession::Send(const WideString&)
{
    return SafeCall([&] {
        CheckConnected();
        RaiseHResult(E_NOTIMPL);
    });
}

// The result pointer is cleared before anything can raise, so after a failure the caller holds
// null and not a stale pointer. The other methods that clear their result first follow the same
// rule.
HRESULT TVxXMPPSession::QueryServices(const WideString&, const WideString&, IVxXMPPService** ppValService)
{
    return SafeCall([&] {
        *ppValService = nullptr;
        CheckConnected();
        RaiseHResult(E_NOTIMPL);
    });
}

// Has no connection check, so unlike QueryServices the answer does not depend on the session
// state.
HRESULT TVxXMPPSession::QueryVCard(const WideString&, IVxXMPPVCard** ppValVCard)
{
    return SafeCall([&] {
        *ppValVCard = nullptr;
        RaiseHResult(E_NOTIMPL);
    });
}

HRESULT TVxXMPPSession::QueryClientInfo(const WideString&, IVxXMPPClientInfo** ppValClientInfo)
{
    return SafeCall([&] {
        *ppValClientInfo = nullptr;
        RaiseHResult(E_NOTIMPL);
    });
}

// Works in any state. The values go into globals, not into this object, so they hold for the whole
// module and outlast the session.
HRESULT TVxXMPPSession::SetClientInfo(const WideString& valClientName, const WideString& valVersion,
                                      std::int32_t valIdleTime)
{
    return SafeCall([&] {
        g_AppName = valClientName;
        g_AppVersion = valVersion;
        g_IdleTime = valIdleTime;
    });
}

HRESULT TVxXMPPSession::SendIQ(const WideString&, const WideString&, TVxXMPPIQType, const WideString&, WordBool,
                               WideString* valResult)
{
    return SafeCall([&] {
        valResult->clear();
        // Without a connection an IQ cannot be sent.
        CheckConnected();
        RaiseHResult(E_NOTIMPL);
    });
}

HRESULT TVxXMPPSession::Get_User(IVxXMPPRosterItem** result)
{
    return SafeCall([&] {
        *result = nullptr;
        CheckConnected();
        RaiseHResult(E_NOTIMPL);
    });
}

HRESULT TVxXMPPSession::Get_IsSSL(WordBool* result)
{
    return SafeCall([&] { *result = VARIANT_FALSE; }); // no stream, so no TLS
}

HRESULT TVxXMPPSession::Get_Roster(IVxXMPPRoster** result)
{
    return SafeCall([&] {
        *result = nullptr;
        CheckConnected();
        RaiseHResult(E_NOTIMPL);
    });
}

HRESULT TVxXMPPSession::Get_Chat(IVxXMPPChat** result)
{
    return SafeCall([&] {
        *result = nullptr;
        CheckConnected();
        RaiseHResult(E_NOTIMPL);
    });
}

// Reads the stored pointer without CheckConnected, unlike Get_Roster and Get_Chat. The getters for
// bookmarks, file transfer, privacy, Jingle and VNC work the same way, so they do not report
// XMPP_E_NOT_CONNECTED themselves.
HRESULT TVxXMPPSession::Get_Service(IVxXMPPService** result)
{
    return SafeCall([&] { OleCheck(FRootService.CopyTo(result)); });
}

HRESULT TVxXMPPSession::Get_SessionState(TVxXMPPSessionState* result)
{
    return SafeCall([&] { *result = FSessionState; });
}

HRESULT TVxXMPPSession::Get_Bookmarks(IVxXMPPBookmarkList** result)
{
    return SafeCall([&] { OleCheck(FBookmarks.CopyTo(result)); });
}

HRESULT TVxXMPPSession::Get_FileTransfer(IVxXMPPFileTransfer** result)
{
    return SafeCall([&] { OleCheck(FFileTransfer.CopyTo(result)); });
}

HRESULT TVxXMPPSession::Get_Privacy(IVxXMPPPrivacy** result)
{
    return SafeCall([&] { OleCheck(FPrivacy.CopyTo(result)); });
}

HRESULT TVxXMPPSession::Get_JingleManager(IVxJingleManager** result)
{
    return SafeCall([&] { OleCheck(FVxJingleManager.CopyTo(result)); });
}

HRESULT TVxXMPPSession::Get_ServerTime(double* result)
{
    // No login has fetched the server's clock (there is no root service): local time.
    return SafeCall([&] { *result = NowLocal(); });
}

HRESULT TVxXMPPSession::Get_VNCService(IVxXMPPVNCService** result)
{
    return SafeCall([&] { OleCheck(FVNCService.CopyTo(result)); });
}

} // namespace vx
