#include "REZAVoz/session/VxXMPPSession.h"

#include "REZAVoz/oxel/signals/JabberIQ.h"

#include "REZAVoz/oxel/jid/JabberID.h"
#include "REZAVoz/oxel/prefs/JabberProfile.h"
#include "REZAVoz/oxel/signals/JabberIQ.h"
#include "REZAVoz/oxel/session/AvatarCache.h"
#include "REZAVoz/oxel/session/HiddenGate.h"
#include "REZAVoz/oxel/session/JabberRoster.h"
#include "REZAVoz/oxel/session/JabberRosterItem.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/session/SubController.h"
#include "REZAVoz/oxel/stream/DNSResolver.h"
#include "REZAVoz/oxel/stream/XMLStream.h"
#include "REZAVoz/oxel/xml/XMLDateTime.h"
#include "REZAVoz/oxel/xml/XMLTagParser.h"
#include "REZAVoz/oxel/xml/XMLUtils.h"
#include "REZAVoz/oxel/xml/XmlChars.h"
#include "REZAVoz/session/RawStanzas.h"
#include "REZAVoz/session/VxXMPPClientIdentity.h"
#include "REZAVoz/session/VxXMPPConnectProfile.h"
#include "REZAVoz/session/VxXMPPIQ.h"
#include "REZAVoz/session/VxXMPPSessionParts.h"
#include "REZAVoz/session/VxXMPPVCardCatch.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxService.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <chrono>

namespace vx {

namespace {

constexpr const char16_t* kRegisterNS = u"jabber:iq:register";

std::int64_t MonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string LowerCaseAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A decimal 64-bit size; `def` when the text is not one.
std::int64_t ReadInt64(const WideString& text, std::int64_t def)
{
    const std::string digits = WideToUtf8(Trimmed(text));
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() ? value : def;
}

bool IsBlank(const WideString& text)
{
    for (const char16_t c : text)
        if (c > u' ')
            return false;
    return true;
}

} // namespace

TVxXMPPSessionParts& SessionParts()
{
    static TVxXMPPSessionParts parts;
    return parts;
}

bool PresenceHiddenFrom(const WideString& jid)
{
    if (const auto& ask = SessionParts().PresenceHiddenFrom)
        return ask(jid);
    // Without the contacts family: the core's own invisibility and the
    // addresses it sends directed presence to (by full or bare address).
    if (!MainSession || !MainSession->Invisible())
        return false;
    const WideString bare = TJabberID(jid).jid();
    const auto& avails = MainSession->AvailJids();
    return std::none_of(avails.begin(), avails.end(), [&](const WideString& a) {
        return WideSameText(a, jid) || WideSameText(a, bare);
    });
}

bool SenderBlocked(const WideString& jid)
{
    if (!MainSession)
        return false;
    if (MainSession->IsBlocked(jid))
        return true;
    // The user's block group: the program's way of blocking a contact.
    const TJabberRosterItem* item = MainSession->Roster().Find(TJabberID(jid).jid());
    return item && item->IsInGroup(u"block");
}

bool AnswersWithheldFrom(const WideString& jid) { return SenderBlocked(jid) || PresenceHiddenFrom(jid); }

void AnswerAsUnavailable(const TXMLTag& stanza)
{
    if (!MainSession || !MainSession->GetActive() || stanza.Name() != u"iq")
        return;
    const WideStringView type = stanza.AttributeView(u"type");
    if (type == u"get" || type == u"set")
        MainSession->AnswerAbsent(stanza);
}

TVxXMPPSession::THostEvents TVxXMPPSession::HostEvents()
{
    return {{
        {EVENT_XMPP_CORE_BEGINCONNECT, &FEHBeginConnect},
        {EVENT_XMPP_CORE_CONNECTRESULT, &FEHConnected},
        {EVENT_XMPP_CORE_DISCONNECT, &FEHDisconnect},
        {EVENT_XMPP_SENDXML, &FEHSendXML},
        {EVENT_XMPP_RECEIVEXML, &FEHReceiveXML},
        {EVENT_XMPP_CORE_CHANGEPASS, &FEHChangPass},
        {EVENT_XMPP_CORE_REGISTER, &FEHRegister},
        {EVENT_XMPP_CONFERENCE_INVITE, &FEHInvite},
        {EVENT_XMPP_IQOOB_RECEIVE, &FEHOOBFileRecv},
        {EVENT_XMPP_FILETRANSFER_RECEIVE, &FEHFileTransferRecv},
        {EVENT_XMPP_REMOTEASSISTANCE_CLIENT, &FEHVNCClient},
    }};
}

TVxXMPPSession::TVxXMPPSession()
    : VxImplements(SERVICE_PROTOCOL_XMPP.Type, SERVICE_PROTOCOL_XMPP.Name, SERVICE_PROTOCOL_XMPP.Description),
      FAlive(std::make_shared<TVxXMPPSession*>(this))
{
    const THostEvents events = HostEvents();
    try {
        for (const auto& [path, handle] : events)
            OleCheck(RegisterEvent(path, handle));
        InitMainSession(true);
    } catch (...) {
        // No destructor runs for a failed construction: give back what was made.
        InitMainSession(false);
        for (const auto& [path, handle] : events)
            if (*handle != 0)
                RemoveEvent(*handle);
        throw;
    }
}

TVxXMPPSession::~TVxXMPPSession()
{
    *FAlive = nullptr;
    AfterDisconnected();
    InitMainSession(false);
    const THostEvents events = HostEvents();
    for (const auto& [path, handle] : events)
        if (*handle != 0)
            RemoveEvent(*handle);
}

void TVxXMPPSession::InitMainSession(bool init)
{
    if (init) {
        MainSession = new TJabberSession();
        // A request nobody handles gets, from a sender we withhold answers
        // from, the server's answer as for a resource that is not there.
        MainSession->Withholds = [](const WideString& jid) { return AnswersWithheldFrom(jid); };
        TPrefController& prefs = MainSession->Prefs();
        if (prefs.ProfileCount() == 0)
            prefs.CreateProfile(u"Default Profile");
        MainSession->ActivateProfile(0);
        prefs.setInt("s10n_auto_accept", 0);
        prefs.setBool("client_caps", true);
        prefs.setBool("roster_avatars", true);
        prefs.setBool("chat_avatars", true);
        prefs.setBool("brand_profile_srv", true);

        if (PluginResourceInstalled())
            OleCheck(PluginResource()->Get_PathInfo(VxptConfigData, &FConfigFolder));
        Avatars = std::make_unique<TAvatarCache>(std::filesystem::path(WideToUtf8(FConfigFolder) + "HeadImages"));
        Avatars->setSession(MainSession, &prefs);
        SubController = new TSubController(*MainSession);

        FEHCallbackDebug = MainSession->RegisterDataCallback(
            {[this](const std::string& event, TXMLTag*, const WideString& text) { CallbackDebug(event, text); },
             "TVxXMPPSession", "CallbackDebug"});
        FEHCallbackSession = MainSession->RegisterCallback(
            "/session", {[this](const std::string& event, TXMLTag* tag) { CallbackSession(event, tag); },
                         "TVxXMPPSession", "CallbackSession"});
        FEHCallbackDNS = MainSession->RegisterCallback(
            "/session/dns",
            {[this](const std::string&, TXMLTag* tag) { CallbackDNS(tag); }, "TVxXMPPSession", "CallbackDNS"});
        FEHCallbackResp = MainSession->RegisterCallback(
            "/pre/message/x[@xmlns=\"http://jabber.org/protocol/muc#user\"]/invite",
            {[this](const std::string&, TXMLTag* tag) { CallbackResp(tag); }, "TVxXMPPSession", "CallbackResp"});
        FEHCallbackFileTransfer = MainSession->RegisterCallback(
            "/packet/iq[@type=\"set\"]/si[@profile=\"http://jabber.org/protocol/si/profile/file-transfer\"]",
            {[this](const std::string&, TXMLTag* tag) { CallBackFileTransfer(tag); }, "TVxXMPPSession",
             "CallBackFileTransfer"});
        FEHCallbackRemoteAssistance = MainSession->RegisterCallback(
            "/packet/iq[@type=\"set\"]/si[@profile=\"http://jabber.org/protocol/si/profile/remote-assistance\"]",
            {[this](const std::string&, TXMLTag* tag) { CallBackRemoteAssistance(tag); }, "TVxXMPPSession",
             "CallBackRemoteAssistance"});
        if (const auto& responders = SessionParts().Responders)
            responders(true);
        return;
    }
    if (!MainSession)
        return;
    DisconnectCore();
    if (const auto& responders = SessionParts().Responders)
        responders(false);
    delete SubController;
    SubController = nullptr;
    if (Avatars) {
        Avatars->setSession(nullptr, nullptr);
        Avatars.reset();
    }
    for (std::int32_t* id : {&FEHCallbackDebug, &FEHCallbackSession, &FEHCallbackDNS, &FEHCallbackResp,
                             &FEHCallbackFileTransfer, &FEHCallbackRemoteAssistance}) {
        MainSession->UnRegisterCallback(*id);
        *id = -1;
    }
    delete MainSession;
    MainSession = nullptr;
}

// --- state -------------------------------------------------------------------

void TVxXMPPSession::SetSessionState(TVxXMPPSessionState state)
{
    if (state == FSessionState)
        return;
    FSessionState = state;
    if (state == XMPPssConnected) {
        AfterConnected();
        FireAsyncNoResultEvent(FEHConnected, Variant(true), Variant());
    } else if (state == XMPPssDisconnect) {
        AfterDisconnected();
        if (!FIsRegister) {
            DebugMsg(kDebugNormal, "TVxXMPPSession 触发了Disconnect事件，断开错误为：%08X",
                     static_cast<unsigned>(FDisconnectError));
            // A refused certificate travels with its fingerprint, so the host can ask the user.
            const Variant detail = FDisconnectError == XMPP_E_SSL && !FRefusedFingerprint.empty()
                                       ? Variant(FRefusedFingerprint)
                                       : Variant();
            FireAsyncNoResultEvent(FEHDisconnect, Variant(static_cast<std::int32_t>(FDisconnectError)), detail);
        }
    }
}

void TVxXMPPSession::AfterConnected()
{
    TVxXMPPSessionParts& parts = SessionParts();
    FServerTime = -1;
    VCardCatch.reset();
    VCardCatch = std::make_unique<TVxXMPPVCardCatch>(FConfigFolder);
    // The service cache, and the entry of the own server in it.
    if (parts.ResetServiceCatch)
        parts.ResetServiceCatch(true);
    if (parts.QueryService)
        FRootService = parts.QueryService(CoreSession().GetServer(), WideString());
    // The roster (its contacts arrive with the fetch) and the own item in it.
    ReleaseAndNil(FUser);
    ReleaseAndNil(FRoster);
    FRoster = parts.NewRoster ? parts.NewRoster() : nullptr;
    CoreSession().Roster().Fetch();
    if (FRoster && parts.NewSelfRosterItem)
        FUser = parts.NewSelfRosterItem(FRoster.Get());
    // The chat object, and the objects of transfers, remote assistance and
    // Jingle; each replaces the one of an earlier login.
    FChat = parts.NewChat ? parts.NewChat() : nullptr;
    ReleaseAndNil(FBookmarks);
    FBookmarks = parts.NewBookmarks ? parts.NewBookmarks() : nullptr;
    if (FBookmarks)
        OleCheck(FBookmarks->Fetch());
    ReleaseAndNil(FPrivacy);
    FPrivacy = parts.NewPrivacy ? parts.NewPrivacy() : nullptr;
    if (FPrivacy)
        OleCheck(FPrivacy->Fetch());
    FVNCService = parts.NewVNCService ? parts.NewVNCService() : nullptr;
    // What the own server offers, asked without waiting.
    if (FRootService) {
        (void)FRootService->DiscoInfo(VARIANT_FALSE);
        (void)FRootService->BrowseItem(VARIANT_FALSE);
    }
    FFileTransfer = parts.NewFileTransfer ? parts.NewFileTransfer() : nullptr;
    FVxJingleManager = parts.NewJingleManager ? parts.NewJingleManager() : nullptr;
}

void TVxXMPPSession::AfterDisconnected()
{
    FRemovingAccount = false;
    DebugMsg("清理XMPPSession");
    DebugMsg("清理JingleManager");
    ReleaseAndNil(FVxJingleManager);
    DebugMsg("清理Roster");
    ReleaseAndNil(FRoster);
    DebugMsg("清理User");
    ReleaseAndNil(FUser);
    DebugMsg("清理Chat");
    ReleaseAndNil(FChat);
    DebugMsg("清理Privacy");
    ReleaseAndNil(FPrivacy);
    DebugMsg("清理VNCService");
    ReleaseAndNil(FVNCService);
    DebugMsg("清理Bookmarks");
    ReleaseAndNil(FBookmarks);
    DebugMsg("清理FileTransfer");
    ReleaseAndNil(FFileTransfer);
    DebugMsg("清理ServiceCatch");
    if (const auto& reset = SessionParts().ResetServiceCatch)
        reset(false);
    DebugMsg("清理VCardCatch");
    VCardCatch.reset();
    DebugMsg("清理StreamHost");
    if (const auto& clear = SessionParts().ClearStreamHost)
        clear();
    DebugMsg("清理XMPPSession完毕");
}

void TVxXMPPSession::CheckConnected() const
{
    if (FSessionState != XMPPssConnected)
        RaiseHResult(XMPP_E_NOT_CONNECTED);
}

void TVxXMPPSession::DisconnectCore() noexcept
{
    try {
        if (MainSession && MainSession->GetActive())
            MainSession->Disconnect();
    } catch (...) {
        // The connection is ending either way.
    }
}

void TVxXMPPSession::FireRegister(HRESULT code, const Variant& detail)
{
    if (FDisconnectError == XMPP_E_NO_CONNECTION)
        FDisconnectError = S_OK;
    FireAsyncNoResultEvent(FEHRegister, Variant(static_cast<std::int32_t>(code)), detail);
}

// --- connecting ----------------------------------------------------------------

namespace {

// The host's word on a password over an unencrypted connection, from the
// library's store ("allow_plain_password", which the program fills from its
// own setting); none without a store or without that key.
std::optional<bool> StoredAllowPlain()
{
    if (!PluginResourceInstalled())
        return std::nullopt;
    ComPtr<IVxConfigData> store;
    if (Failed(PluginResource()->Get_ConfigData(store.ReleaseAndGetAddressOf())) || !store)
        return std::nullopt;
    std::int32_t count = 0;
    if (Failed(store->Get_ChildItems(&count)))
        return std::nullopt;
    // Looked up by walking the children: asking for a missing key by name would create it.
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IVxConfigData> child;
        WideString name;
        if (Failed(store->GetChildItem(Variant(i), child.ReleaseAndGetAddressOf())) || !child ||
            Failed(child->Get_Name(&name)) || name != u"allow_plain_password")
            continue;
        std::int32_t value = 0;
        if (Failed(child->Get_LongValue(&value)))
            return std::nullopt;
        return value != 0;
    }
    return std::nullopt;
}

} // namespace

void TVxXMPPSession::StartConnect(const TVxXMPPProfile& profile, bool newAccount)
{
    TJabberSession& core = CoreSession();
    // Off unless the user allowed it; a host without a store sets it itself.
    if (const std::optional<bool> allowPlain = StoredAllowPlain())
        core.Prefs().setBool("allow_plain_password", *allowPlain);
    TJabberProfile& p = *core.Profile();
    p.Avatar.clear();
    p.AvatarHash.clear();
    p.AvatarMime.clear();
    p.SocksType = profile.ProxyType;
    p.SocksHost = profile.ProxyServer;
    p.SocksPort = profile.ProxyPort;
    p.SocksAuth = profile.ProxyNeedAuth != 0;
    p.SocksUsername = WideToUtf8(profile.ProxyUserName);
    p.SocksPassword = WideToUtf8(profile.ProxyPassword);
    // The resource of the address is not used; the profile's is.
    p.setServer(WideLowerCase(JIDServer(profile.JID)));
    p.setUsername(JIDName(profile.JID));
    p.setResource(profile.Resource);
    p.setPassword(profile.Password);
    p.ResolvedIP = profile.Host;
    p.ResolvedPort = profile.Port == 0 ? 5222 : profile.Port;
    core.FEmail = profile.Email;
    // Always: TLS or no login. Otherwise TLS whenever the server offers it;
    // without it the core sends no password unless the user allowed plain text.
    p.ssl = profile.SSL == XMPPstAlways ? ssl_only_tls : ssl_tls;
    p.NewAccount = newAccount;
    FRefusedServer.clear();
    FRefusedFingerprint.clear();
    FRefusedReason.clear();

    if (!p.ResolvedIP.empty()) {
        core.Connect();
        return;
    }
    const WideString server = p.getServer();
    // An answer that comes after this attempt ended (a disconnect, then a
    // connect to another server) is dropped: it would send the new login to
    // the old server.
    GetSRVAsync(
        [alive = FAlive, attempt = ++FConnectAttempt](const std::string& event, TXMLTag* tag) {
            if (*alive && (*alive)->FConnectAttempt == attempt && MainSession)
                MainSession->FireEvent(event, tag);
        },
        "_xmpp-client._tcp." + WideToUtf8(server), server);
}

HRESULT TVxXMPPSession::Connect(const TVxXMPPProfile& valProfile)
{
    return SafeCall([&] {
        if (FSessionState != XMPPssDisconnect)
            RaiseHResult(XMPP_E_NOT_DISCONNECTED);
        FSessionState = XMPPssConnecting;
        try {
            // Hooks see the profile as an object and may change it.
            const ComPtr<TVxXMPPConnectProfile> profile = MakeCom<TVxXMPPConnectProfile>(valProfile);
            Variant result(std::int32_t{0});
            FireSyncEvent(FEHBeginConnect, Variant(profile.As<IDispatch>()), Variant(), &result);
            const std::int32_t verdict = result.ToInt32();
            if (verdict < 0)
                RaiseHResult(verdict); // vetoed: nothing was started
            FDisconnectError = S_OK;
            FIsRegister = false;
            // The user's choice holds before the stream logs in: what the
            // library sends of itself before the host sets the login's
            // presence (an answer to the roster's fetch) passes the gate too.
            if (const std::int32_t show = profile->Profile().LoginShow; show >= 0)
                CoreSession().ChooseHidden(show == XMPPswOffline);
            StartConnect(profile->Profile(), false);
        } catch (...) {
            // Nothing runs: back to where the call began, without an event.
            FSessionState = XMPPssDisconnect;
            throw;
        }
        DebugMsg("开始登陆");
    });
}

HRESULT TVxXMPPSession::Register(const TVxXMPPProfile& valProfile)
{
    return SafeCall([&] {
        if (FSessionState != XMPPssDisconnect)
            RaiseHResult(XMPP_E_NOT_DISCONNECTED);
        FSessionState = XMPPssConnecting;
        try {
            FIsRegister = true;
            // Until the run reports something: a run that ends without a
            // word reports that the server could not be reached.
            FDisconnectError = XMPP_E_NO_CONNECTION;
            StartConnect(valProfile, true);
        } catch (...) {
            FSessionState = XMPPssDisconnect;
            FIsRegister = false;
            throw;
        }
    });
}

HRESULT TVxXMPPSession::Disconnect()
{
    return SafeCall([&] {
        if (FSessionState != XMPPssConnecting && FSessionState != XMPPssConnected)
            RaiseHResult(XMPP_E_NOT_CONNECTED);
        if (FSessionState == XMPPssConnecting) {
            // A registration the host ends reports nothing more.
            FDisconnectError = FIsRegister ? S_OK : XMPP_E_USER_CANCEL;
            if (!MainSession || !MainSession->GetActive()) {
                // Still looking up the server: nothing will report the end,
                // and the look-up's answer belongs to no attempt any more.
                ++FConnectAttempt;
                FIsRegister = false;
                SetSessionState(XMPPssDisconnect);
                return;
            }
        }
        DisconnectCore();
    });
}

// --- core events -------------------------------------------------------------------

void TVxXMPPSession::CallbackDebug(const std::string& event, const WideString& text)
{
    if (IsBlank(text))
        return;
    FireAsyncNoResultEvent(event == "/data/send" ? FEHSendXML : FEHReceiveXML, Variant(text),
                           Variant(std::int32_t{0}));
}

void TVxXMPPSession::CallbackDNS(TXMLTag* tag)
{
    if (FSessionState != XMPPssConnecting || !MainSession || MainSession->GetActive())
        return; // the attempt ended meanwhile
    TJabberProfile& p = *MainSession->Profile();
    const WideString server = p.getServer();
    if (!tag || tag->AttributeView(u"type") == u"failed") {
        WideString prepared;
        p.ResolvedIP = xmpp_nameprep(server, prepared) ? prepared : server;
        p.ResolvedPort = p.ssl == ssl_port ? 5223 : 5222;
        DebugMsg("Direct DNS failed.. Using server: " + WideToUtf8(server));
    } else {
        const WideString ip = Trimmed(tag->GetAttribute(u"ip"));
        p.ResolvedIP = ip.empty() ? server : ip;
        const std::int32_t port = VxTryStrToInt(tag->GetAttribute(u"port"), 0);
        if (port > 0 && port <= 0xFFFF)
            p.ResolvedPort = port;
        if (p.ResolvedPort == 5222 && p.ssl == ssl_port)
            p.ResolvedPort = 5223;
    }
    MainSession->Connect();
}

void TVxXMPPSession::CallbackSession(const std::string& eventName, TXMLTag* tag)
{
    const std::string event = LowerCaseAscii(eventName);
    if (event == "/session/authenticated") {
        SetSessionState(XMPPssConnected);
    } else if (event == "/session/gui/no-inband-reg") {
        if (FIsRegister) {
            FireRegister(XMPP_E_NO_INBAND_REG, Variant());
            FDisconnectError = S_OK;
            DisconnectCore();
        }
    } else if (event == "/session/gui/inband-reg") {
        if (FIsRegister)
            RequestRegistrationForm();
    } else if (event == "/session/disconnected") {
        if (FIsRegister) {
            AfterDisconnected();
            FSessionState = XMPPssDisconnect;
            FIsRegister = false;
            if (FDisconnectError != S_OK)
                FireAsyncNoResultEvent(FEHRegister, Variant(static_cast<std::int32_t>(FDisconnectError)), Variant());
        } else {
            SetSessionState(XMPPssDisconnect);
        }
    } else if (event == "/session/error/auth") {
        FDisconnectError = XMPP_E_AUTH;
        DisconnectCore();
    } else if (event == "/session/error/bind") {
        // The server logged us in as another account: the core ends the
        // connection; the login counts as refused.
        FDisconnectError = XMPP_E_AUTH;
    } else if (event == "/session/error/stream") {
        // One we sent ourselves (the server's text broke the stream) counts
        // as a lost connection, which is logged in again: its condition is
        // not the server's reason.
        if (FRemovingAccount)
            FDisconnectError = S_OK;
        else if (!tag)
            FDisconnectError = XMPP_E_NOT_CONNECTED;
        else if (TXMLStream::IsOwnStreamError(*tag))
            return;
        else if (tag->TagExists(u"conflict"))
            FDisconnectError = XMPP_E_CONFLICT;
        else if (tag->TagExists(u"host-gone"))
            FDisconnectError = XMPP_E_HOST_GONE;
        else if (tag->TagExists(u"policy-violation"))
            FDisconnectError = XMPP_E_POLICY_VIOLATION;
    } else if (event == "/session/error/tls" || event == "/session/error/ssl") {
        // No TLS where it is required, or a certificate the user did not
        // accept: the core ends the connection; its end carries this code.
        FDisconnectError = XMPP_E_SSL;
        if (tag) {
            FRefusedFingerprint = tag->GetAttribute(u"fingerprint");
            FRefusedReason = tag->Data();
            // The name acceptances are kept under (the login's domain).
            FRefusedServer = WideLowerCase(CoreSession().Profile()->getServer());
        }
    } else if (event == "/session/commtimeout") {
        FDisconnectError = XMPP_E_COMM_TIMEOUT;
    } else if (event == "/session/regok") {
        FireAsyncNoResultEvent(FEHRegister, Variant(std::int8_t{0}), Variant(WideString()));
        FDisconnectError = S_OK;
        DisconnectCore();
    } else if (event == "/session/error/reg") {
        FDisconnectError = S_OK;
        HRESULT code = E_FAIL;
        if (tag)
            if (const TXMLTag* error = tag->GetFirstTag(u"error")) {
                std::int32_t number = VxTryStrToInt(error->GetAttribute(u"code"), 0);
                // A server that names only the condition (no legacy code): the name is taken.
                if (number == 0 && error->GetFirstTag(u"conflict"))
                    number = 409;
                code = OxelErrorCodeToHResult(number);
            }
        if (code == OxelErrorCodeToHResult(0))
            code = E_FAIL;
        FireAsyncNoResultEvent(FEHRegister, Variant(static_cast<std::int32_t>(code)), Variant());
        DisconnectCore();
        FIsRegister = false;
    }
}

// --- registration ------------------------------------------------------------------

void TVxXMPPSession::RequestRegistrationForm()
{
    TVxXMPPIQ iq;
    iq.SetIQType(XMPPiqGet);
    iq.SetXMLNS(kRegisterNS);
    iq.SendAsync([alive = FAlive](const std::string& event, TXMLTag* tag) {
        if (*alive)
            (*alive)->CallbackInbandReg(event, tag);
    });
}

void TVxXMPPSession::CallbackInbandReg(const std::string& event, TXMLTag* tag)
{
    if (!FIsRegister)
        return;
    if (event != "xml" || !tag || WideSameText(tag->AttributeView(u"type"), u"error")) {
        FireRegister(XMPP_E_REG_FORM_FAILED, Variant());
        return;
    }
    if (const TXMLTag* form = tag->QueryXPTag(u"/iq/query/x[@xmlns=\"jabber:x:data\"]")) {
        const auto& make = SessionParts().NewFormTransaction;
        if (!make) {
            FireRegister(XMPP_E_REG_FORM_FAILED, Variant());
            return;
        }
        ComPtr<IDispatch> transaction = make(tag->GetAttribute(u"from"), kRegisterNS, *form);
        FireRegister(XMPP_E_REG_DATA_FORM, Variant(transaction));
        return;
    }
    if (const TXMLTag* oob = tag->QueryXPTag(u"/iq/query/x[@xmlns=\"jabber:x:oob\"]")) {
        FireRegister(XMPP_E_REG_WEB, Variant(oob->GetBasicText(u"url")));
        FDisconnectError = S_OK;
        DisconnectCore();
        return;
    }
    // Plain fields: the core creates the account from the profile's name,
    // password and e-mail; "/session/regok" or "/session/error/reg" follows.
    CoreSession().CreateAccount();
}

void TVxXMPPSession::RegisterRequest(std::unique_ptr<TXMLTag> query)
{
    TVxXMPPIQ iq;
    iq.SetIQType(XMPPiqSet);
    iq.SetQueryTag(std::move(query));
    iq.SetXMLNS(kRegisterNS);
    const TXMLTag* reply = iq.SendSync();
    if (WideSameText(reply->AttributeView(u"type"), u"error"))
        RaiseStandardResult(*reply);
}

HRESULT TVxXMPPSession::UnRegister()
{
    return SafeCall([&] {
        CheckConnected();
        auto query = std::make_unique<TXMLTag>(u"query");
        query->AddTag(u"remove");
        // A server may end the stream instead of answering a removal (with
        // "conflict"): that end is the answer, and the disconnect it brings
        // is the one the host asked for.
        // The mark lasts until this connection ends (the server may answer
        // first and end the stream right after).
        FRemovingAccount = true;
        try {
            RegisterRequest(std::move(query));
        } catch (const EOleSysError& e) {
            if (e.ErrorCode() != XMPP_E_NOT_CONNECTED) {
                FRemovingAccount = false;
                throw;
            }
        }
    });
}

HRESULT TVxXMPPSession::ChangePass(const WideString&, const WideString& valNewPass)
{
    return SafeCall([&] {
        CheckConnected();
        auto query = std::make_unique<TXMLTag>(u"query");
        query->AddBasicTag(u"username", CoreSession().GetUsername());
        query->AddBasicTag(u"password", valNewPass);
        RegisterRequest(std::move(query));
        // The next login of this profile uses the new password.
        if (MainSession && MainSession->Profile())
            MainSession->Profile()->setPassword(valNewPass);
    });
}

// --- offers and invitations ------------------------------------------------------------

void TVxXMPPSession::CallbackResp(TXMLTag* tag)
{
    if (!tag || WideSameText(tag->AttributeView(u"type"), u"error"))
        return;
    const auto& make = SessionParts().NewConferenceInvite;
    if (!make)
        return;
    // None when the message is no room's invitation (see the maker).
    ComPtr<IVxXMPPConferenceInvite> invite = make(*tag);
    if (!invite)
        return;
    WideString from;
    OleCheck(invite->Get_FromID(&from));
    if (SameJID(from, CoreSession().GetFullJid(), true))
        return;
    // A blocked sender's invitation, or one naming a blocked inviter, is
    // dropped as its messages are; it asks for no answer.
    if (SenderBlocked(tag->GetAttribute(u"from")) || (!from.empty() && SenderBlocked(from)))
        return;
    FireAsyncNoResultEvent(FEHInvite, Variant(invite.As<IDispatch>()), Variant());
}

void TVxXMPPSession::CallBackFileTransfer(TXMLTag* tag)
{
    const auto& make = SessionParts().NewFileTransferRecv;
    if (!tag || !make)
        return;
    // Blocked or hidden from: answered as the server answers for an
    // account that is not online, and never shown.
    if (AnswersWithheldFrom(tag->GetAttribute(u"from"))) {
        AnswerAsUnavailable(*tag);
        return;
    }
    TVxXMPPFileOffer offer;
    offer.FromJID = tag->GetAttribute(u"from");
    offer.PacketID = tag->GetAttribute(u"id");
    if (const TXMLTag* si = tag->GetFirstTag(u"si")) {
        offer.MimeType = si->GetBasicText(u"mime-type");
        offer.SessionID = si->GetAttribute(u"id");
        offer.Comment = si->GetBasicText(u"desc");
        if (const TXMLTag* file = si->GetFirstTag(u"file")) {
            offer.FileName = file->GetAttribute(u"name");
            offer.FileSize = ReadInt64(file->GetAttribute(u"size"), 0);
            if (offer.FileSize < 0) {
                // No file has a negative size: a bad offer, never shown.
                if (MainSession)
                    MainSession->SendElement(IqErrorAnswer(*tag, u"modify", u"bad-request"));
                return;
            }
            if (const WideString date = file->GetAttribute(u"date"); !date.empty())
                offer.ModifyDate = JabberToDateTime(date);
            offer.HashCode = file->GetAttribute(u"hash");
            offer.Ranged = file->GetFirstTag(u"range") != nullptr;
        }
    }
    // The same offer again (a peer's or a server's replay) was answered, or
    // waits for the user's answer, already.
    WideString key = offer.FromJID + u'\n' + offer.PacketID + u'\n' + offer.SessionID;
    if (!FOfferKeys.insert(key).second)
        return;
    FOffersShown.push_back(std::move(key));
    constexpr std::size_t kOffersKept = 1024;
    if (FOffersShown.size() > kOffersKept) {
        FOfferKeys.erase(FOffersShown.front());
        FOffersShown.pop_front();
    }
    ComPtr<IDispatch> receiver = make(offer);
    if (receiver)
        FireAsyncNoResultEvent(FEHFileTransferRecv, Variant(offer.FromJID), Variant(receiver));
}

void TVxXMPPSession::CallBackRemoteAssistance(TXMLTag* tag)
{
    const auto& make = SessionParts().NewVNCClient;
    if (!tag || !make)
        return;
    if (AnswersWithheldFrom(tag->GetAttribute(u"from"))) {
        AnswerAsUnavailable(*tag);
        return;
    }
    ComPtr<IDispatch> client = make(*tag);
    if (client)
        FireAsyncNoResultEvent(FEHVNCClient, Variant(tag->GetAttribute(u"from")), Variant(client));
}

// --- members ----------------------------------------------------------------------

void TVxXMPPSession::SendText(const WideString& xml)
{
    CheckConnected();
    TJabberSession& core = CoreSession();
    TXMLStream* stream = core.Stream();
    if (!stream)
        RaiseHResult(XMPP_E_NOT_CONNECTED);
    if (!core.HiddenChosen()) {
        // A text that is not well-formed would make the server end the
        // stream: it is refused whole before anything of it goes.
        (void)CutRawStanzas(xml);
        // Unread text may carry an available presence: its leaving is told.
        core.MayHaveShownUser();
        stream->Send(xml);
        return;
    }
    // Hidden: the text's stanzas pass the session's gate one by one, as
    // every other stanza does. The gate judges what it reads, so the text
    // must read as written: a text with a fault anywhere is refused whole
    // before anything of it goes. One stanza's tree lives at a time. They
    // are the user's own only when the host's entry marks them so.
    const std::vector<WideStringView> stanzas = CutRawStanzas(xml);
    TXMLTagParser parser;
    for (const WideStringView stanza : stanzas) {
        parser.ParseString(stanza, {});
        const std::unique_ptr<TXMLTag> tag = parser.popTag();
        if (!tag)
            throw EOleSysError("The text to send could not be read as a stanza", E_INVALIDARG);
        core.SendRaw(*tag);
    }
}

HRESULT TVxXMPPSession::Send(const WideString& valXML)
{
    return SafeCall([&] { SendText(valXML); });
}

// Reachable by plugins through the service: neither marks anything as the
// user's doing.
HRESULT TVxXMPPSession::SendByHand(const WideString& valXML)
{
    return SafeCall([&] { SendText(valXML); });
}

HRESULT TVxXMPPSession::ReachByHand(const WideString& valJID)
{
    return SafeCall([&] {
        (void)valJID;
        CheckConnected();
    });
}

HRESULT TVxXMPPSession::QueryServices(const WideString& valJID, const WideString& valNode,
                                      IVxXMPPService** ppValService)
{
    return SafeCall([&] {
        *ppValService = nullptr;
        CheckConnected();
        const auto& query = SessionParts().QueryService;
        if (!query)
            RaiseHResult(E_NOTIMPL);
        *ppValService = query(valJID, valNode).Detach();
    });
}

HRESULT TVxXMPPSession::QueryVCard(const WideString& valJID, IVxXMPPVCard** ppValVCard)
{
    return SafeCall([&] {
        *ppValVCard = nullptr;
        // The cards exist only during a login.
        if (!VCardCatch)
            RaiseHResult(XMPP_E_NOT_CONNECTED);
        *ppValVCard = VCardCatch->QueryVCard(valJID).As<IVxXMPPVCard>().Detach();
    });
}

HRESULT TVxXMPPSession::QueryClientInfo(const WideString& valJID, IVxXMPPClientInfo** ppValClientInfo)
{
    return SafeCall([&] {
        *ppValClientInfo = nullptr;
        CheckConnected();
        const auto& make = SessionParts().NewClientInfo;
        if (!make)
            RaiseHResult(E_NOTIMPL);
        *ppValClientInfo = make(valJID, WideSameText(valJID, CoreSession().GetFullJid())).Detach();
    });
}

HRESULT TVxXMPPSession::SetClientInfo(const WideString& valClientName, const WideString& valVersion,
                                      std::int32_t valIdleTime)
{
    return SafeCall([&] {
        g_AppName = valClientName;
        g_AppVersion = valVersion;
        g_IdleTime = valIdleTime;
    });
}

HRESULT TVxXMPPSession::SendIQ(const WideString& valJID, const WideString& valID, TVxXMPPIQType valMethod,
                               const WideString& valQueryXML, WordBool valSync, WideString* valResult)
{
    return SafeCall([&] {
        valResult->clear();
        std::unique_ptr<TXMLTag> query = CreateTagFromXML(valQueryXML);
        if (!query)
            RaiseHResult(E_INVALIDARG);
        TVxXMPPIQ iq;
        iq.SetToJID(valJID);
        iq.SetID(valID);
        iq.SetIQType(valMethod);
        iq.SetQueryTag(std::move(query));
        if (valSync == VARIANT_FALSE) {
            // The answer reaches the host as received XML.
            if (!MainSession || !MainSession->GetActive())
                RaiseHResult(XMPP_E_NOT_CONNECTED);
            iq.SendAsync([](const std::string&, TXMLTag*) {});
            return;
        }
        *valResult = iq.SendSync()->XML();
    });
}

HRESULT TVxXMPPSession::Get_User(IVxXMPPRosterItem** result)
{
    return SafeCall([&] {
        *result = nullptr;
        CheckConnected();
        OleCheck(FUser.CopyTo(result));
    });
}

HRESULT TVxXMPPSession::Get_IsSSL(WordBool* result)
{
    return SafeCall([&] { *result = MainSession && MainSession->SSLEnabled() ? VARIANT_TRUE : VARIANT_FALSE; });
}

HRESULT TVxXMPPSession::Get_Roster(IVxXMPPRoster** result)
{
    return SafeCall([&] {
        *result = nullptr;
        CheckConnected();
        OleCheck(FRoster.CopyTo(result));
    });
}

HRESULT TVxXMPPSession::Get_Chat(IVxXMPPChat** result)
{
    return SafeCall([&] {
        *result = nullptr;
        CheckConnected();
        OleCheck(FChat.CopyTo(result));
    });
}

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

HRESULT TVxXMPPSession::Get_VNCService(IVxXMPPVNCService** result)
{
    return SafeCall([&] { OleCheck(FVNCService.CopyTo(result)); });
}

HRESULT TVxXMPPSession::Get_ServerTime(double* result)
{
    return SafeCall([&] {
        *result = NowLocal();
        if (FServerTime == -2)
            return; // a fetch is under way (re-entered from its wait)
        if (FServerTime == -1) {
            if (!FRootService)
                return;
            const ComPtr<IVxXMPPTime> clock = FRootService.As<IVxXMPPTime>();
            if (!clock)
                return;
            FServerTime = -2;
            double answer = 0;
            if (Failed(clock->QueryTime(XMPPttLocal, &answer)))
                answer = 0;
            FServerTime = answer == 0 ? NowLocal() : answer;
            FStartTime = MonotonicMs();
        }
        *result = FServerTime + static_cast<double>(MonotonicMs() - FStartTime) / 86400000.0;
    });
}

// --- trust ------------------------------------------------------------------------------

HRESULT TVxXMPPSession::AcceptCertificate(const WideString& valServer, const WideString& valFingerprint)
{
    return SafeCall([&] {
        if (Trimmed(valServer).empty() || Trimmed(valFingerprint).empty())
            RaiseHResult(E_INVALIDARG);
        CoreSession().AcceptCertificate(Trimmed(valServer), Trimmed(valFingerprint));
    });
}

HRESULT TVxXMPPSession::Get_AllowPlainText(WordBool* result)
{
    return SafeCall(
        [&] { *result = CoreSession().Prefs().getBool("allow_plain_password") ? VARIANT_TRUE : VARIANT_FALSE; });
}

HRESULT TVxXMPPSession::Get_RefusedServer(WideString* result)
{
    return SafeCall([&] { *result = FRefusedServer; });
}

HRESULT TVxXMPPSession::Get_RefusedFingerprint(WideString* result)
{
    return SafeCall([&] { *result = FRefusedFingerprint; });
}

HRESULT TVxXMPPSession::Get_RefusedReason(WideString* result)
{
    return SafeCall([&] { *result = FRefusedReason; });
}

HRESULT TVxXMPPSession::Set_AllowPlainText(WordBool value)
{
    return SafeCall([&] { CoreSession().Prefs().setBool("allow_plain_password", value != VARIANT_FALSE); });
}

} // namespace vx
