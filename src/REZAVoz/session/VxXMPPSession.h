// TVxXMPPSession: the one object through which a host drives XMPP, registered
// as the service "/service/protocol/xmpp". It owns the library's core session
// (MainSession) and the globals around it from plugin load to unload, logs in
// and registers accounts, makes the per-login objects when the core reports
// authentication and frees them at the disconnect, and reports every outcome
// as a result code in its host events. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "REZAVoz/session/VxModuleObject.h"
#include "VxCommon/VxInterfaceBaseService.h"
#include "platform/loop/Storm.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

namespace vx {

class TXMLTag;

// Result codes of the session's members and events.
inline constexpr HRESULT XMPP_E_NOT_DISCONNECTED = MakeHResult(0x80049D0E);
inline constexpr HRESULT XMPP_E_USER_CANCEL = MakeHResult(0x80049D0F);
inline constexpr HRESULT XMPP_E_SSL = MakeHResult(0x80049D0A);
inline constexpr HRESULT XMPP_E_AUTH = MakeHResult(0x80049DD1);
inline constexpr HRESULT XMPP_E_CONFLICT = MakeHResult(0x80049DD9);
inline constexpr HRESULT XMPP_E_HOST_GONE = MakeHResult(0x80049E05);
inline constexpr HRESULT XMPP_E_POLICY_VIOLATION = MakeHResult(0x80049E0E);
inline constexpr HRESULT XMPP_E_COMM_TIMEOUT = MakeHResult(0x80049E38);
inline constexpr HRESULT XMPP_E_NO_INBAND_REG = MakeHResult(0x80049D11);
inline constexpr HRESULT XMPP_E_REG_FORM_FAILED = MakeHResult(0x80049E35);
inline constexpr HRESULT XMPP_E_NO_CONNECTION = MakeHResult(0x80049E37);
inline constexpr HRESULT XMPP_E_REG_DATA_FORM = MakeHResult(0x80049E9D);
inline constexpr HRESULT XMPP_E_REG_WEB = MakeHResult(0x80049E9E);
inline constexpr HRESULT XMPP_E_REG_FIELDS = MakeHResult(0x80049E9F);

class TVxXMPPSession : public VxImplements<TVxInterfaceBaseService, IVxXMPPCertificateTrust, IVxXMPPByHand, IVxXMPPSession> {
public:
    // Registers the eleven host events on the installed resource's bus, makes
    // the core session, its preferences, the avatar cache (in the host's
    // configuration folder) and the subscription controller, and listens to the core.
    TVxXMPPSession();
    // Disconnects, frees what the constructor made and removes the events.
    ~TVxXMPPSession() override;

    // IVxXMPPSession
    HRESULT Connect(const TVxXMPPProfile& valProfile) override;
    HRESULT Disconnect() override;
    HRESULT Register(const TVxXMPPProfile& valProfile) override;
    HRESULT UnRegister() override;
    HRESULT ChangePass(const WideString& valOldPass, const WideString& valNewPass) override;
    HRESULT Send(const WideString& valXML) override;
    HRESULT QueryServices(const WideString& valJID, const WideString& valNode,
                          IVxXMPPService** ppValService) override;
    HRESULT QueryVCard(const WideString& valJID, IVxXMPPVCard** ppValVCard) override;
    HRESULT QueryClientInfo(const WideString& valJID, IVxXMPPClientInfo** ppValClientInfo) override;
    HRESULT SetClientInfo(const WideString& valClientName, const WideString& valVersion,
                          std::int32_t valIdleTime) override;
    HRESULT SendIQ(const WideString& valJID, const WideString& valID, TVxXMPPIQType valMethod,
                   const WideString& valQueryXML, WordBool valSync, WideString* valResult) override;
    HRESULT Get_User(IVxXMPPRosterItem** result) override;
    HRESULT Get_IsSSL(WordBool* result) override;
    HRESULT Get_Roster(IVxXMPPRoster** result) override;
    HRESULT Get_Chat(IVxXMPPChat** result) override;
    HRESULT Get_Service(IVxXMPPService** result) override;
    HRESULT Get_SessionState(TVxXMPPSessionState* result) override;
    HRESULT Get_Bookmarks(IVxXMPPBookmarkList** result) override;
    HRESULT Get_FileTransfer(IVxXMPPFileTransfer** result) override;
    HRESULT Get_Privacy(IVxXMPPPrivacy** result) override;
    HRESULT Get_JingleManager(IVxJingleManager** result) override;
    HRESULT Get_ServerTime(double* result) override;
    HRESULT Get_VNCService(IVxXMPPVNCService** result) override;

    // IVxXMPPCertificateTrust
    HRESULT AcceptCertificate(const WideString& valServer, const WideString& valFingerprint) override;
    HRESULT Get_AllowPlainText(WordBool* result) override;
    HRESULT Get_RefusedServer(WideString* result) override;
    HRESULT Get_RefusedFingerprint(WideString* result) override;
    HRESULT Get_RefusedReason(WideString* result) override;
    HRESULT Set_AllowPlainText(WordBool value) override;

    // IVxXMPPByHand
    HRESULT SendByHand(const WideString& valXML) override;
    HRESULT ReachByHand(const WideString& valJID) override;

private:
    // Sends the text; while hidden, each of its stanzas passes the session's
    // gate, and a text that is not well-formed throughout is refused
    // (E_INVALIDARG) with nothing sent.
    void SendText(const WideString& xml);
    // The host events with the fields that keep their handles, in the order they are registered.
    using THostEvents = std::array<std::pair<const char16_t*, std::int32_t*>, 11>;
    THostEvents HostEvents();

    void InitMainSession(bool init);
    // Applies the profile to the core and starts the connection or the SRV look-up.
    void StartConnect(const TVxXMPPProfile& profile, bool newAccount);
    // Entering XMPPssConnected makes the per-login objects and fires
    // connectresult; entering XMPPssDisconnect frees them and, outside a
    // registration run, fires disconnect.
    void SetSessionState(TVxXMPPSessionState state);
    void AfterConnected();
    void AfterDisconnected();
    void CheckConnected() const;
    void DisconnectCore() noexcept;
    // Fires the register event; the run has reported something from now on.
    void FireRegister(HRESULT code, const Variant& detail);

    void CallbackDebug(const std::string& event, const WideString& text);
    void CallbackSession(const std::string& event, TXMLTag* tag);
    void CallbackDNS(TXMLTag* tag);
    void CallbackResp(TXMLTag* tag);
    void CallBackFileTransfer(TXMLTag* tag);
    void CallBackRemoteAssistance(TXMLTag* tag);
    void RequestRegistrationForm();
    void CallbackInbandReg(const std::string& event, TXMLTag* tag);
    // A set in jabber:iq:register, waited for; raises the error of an error answer.
    void RegisterRequest(std::unique_ptr<TXMLTag> query);

    TVxXMPPSessionState FSessionState = XMPPssDisconnect;
    HRESULT FDisconnectError = S_OK;
    // The certificate a TLS failure of this connection refused, for the disconnect
    // event and the question to the user: server, fingerprint and reason.
    WideString FRefusedServer;
    WideString FRefusedFingerprint;
    WideString FRefusedReason;
    bool FIsRegister = false;
    // The file offers shown, by sender, packet id and stream id, newest
    // last: a replayed offer is not shown (nor answered) again.
    std::deque<WideString> FOffersShown;
    std::unordered_set<WideString> FOfferKeys;
    // The account was removed on this connection: the end of its stream is the one asked for.
    bool FRemovingAccount = false;

    std::int32_t FEHBeginConnect = 0;
    std::int32_t FEHConnected = 0;
    std::int32_t FEHDisconnect = 0;
    std::int32_t FEHSendXML = 0;
    std::int32_t FEHReceiveXML = 0;
    std::int32_t FEHChangPass = 0;
    std::int32_t FEHRegister = 0;
    std::int32_t FEHInvite = 0;
    std::int32_t FEHOOBFileRecv = 0;
    std::int32_t FEHFileTransferRecv = 0;
    std::int32_t FEHVNCClient = 0;

    std::int32_t FEHCallbackDebug = -1;
    std::int32_t FEHCallbackSession = -1;
    std::int32_t FEHCallbackDNS = -1;
    std::int32_t FEHCallbackResp = -1;
    std::int32_t FEHCallbackFileTransfer = -1;
    std::int32_t FEHCallbackRemoteAssistance = -1;

    // Per-login objects; none exist before a login.
    ComPtr<IVxXMPPRoster> FRoster;
    ComPtr<IVxXMPPRosterItem> FUser;
    ComPtr<IVxXMPPChat> FChat;
    ComPtr<IVxXMPPBookmarkList> FBookmarks;
    ComPtr<IVxXMPPPrivacy> FPrivacy;
    ComPtr<IVxXMPPVNCService> FVNCService;
    ComPtr<IVxXMPPFileTransfer> FFileTransfer;
    ComPtr<IVxJingleManager> FVxJingleManager;
    ComPtr<IVxXMPPService> FRootService;

    // Server time at FStartTime (days); -1 not fetched, -2 a fetch under way.
    double FServerTime = -1;
    // Monotonic milliseconds when FServerTime was taken.
    std::int64_t FStartTime = 0;

    // The host's configuration folder, for the avatar and card caches.
    WideString FConfigFolder;
    // Cleared when the object goes: a late SRV answer finds nobody.
    std::shared_ptr<TVxXMPPSession*> FAlive;
    // Counts the connect attempts: a server look-up's answer is taken only by
    // the attempt that asked for it.
    std::uint64_t FConnectAttempt = 0;
    TVxModuleObject FModuleObject;
    // A test build's storm ends the connection as the user's logout does.
    storm::THook FStormHook{storm::Step::Disconnect,
                            [this] {
                                if (FSessionState == XMPPssConnected || FSessionState == XMPPssConnecting)
                                    (void)Disconnect();
                            },
                            [this] { return FSessionState == XMPPssDisconnect; }};
};

} // namespace vx
