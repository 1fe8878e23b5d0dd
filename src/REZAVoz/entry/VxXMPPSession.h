// The XMPP session service as far as the library is built: its identity, its
// state, its host events and the members that need no XMPP core. A login is
// not possible yet: Connect reports the attempt and its end with E_NOTIMPL.
#pragma once

#include "REZAVoz/entry/VxModuleObject.h"
#include "REZAVoz/entry/VxREZAVozrary.h"
#include "VxCommon/VxInterfaceBaseService.h"

#include <array>
#include <utility>

namespace vx {

class TVxXMPPSession : public VxImplements<TVxInterfaceBaseService, IVxXMPPSession> {
public:
    // Registers the session's host events on the installed resource's bus.
    TVxXMPPSession();
    // Removes them again.
    ~TVxXMPPSession() override;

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

private:
    // The host events with the fields that keep their handles, in the order they are registered.
    using THostEvents = std::array<std::pair<const char16_t*, std::int32_t*>, 11>;
    THostEvents HostEvents();
    // Entering XMPPssDisconnect outside a registration run fires the disconnect event.
    void SetSessionState(TVxXMPPSessionState state);
    void CheckConnected() const;

    TVxXMPPSessionState FSessionState = XMPPssDisconnect;
    HRESULT FDisconnectError = S_OK;
    bool FIsRegister = false;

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

    // Per-login objects; none exist before a login.
    ComPtr<IVxXMPPService> FRootService;
    ComPtr<IVxXMPPBookmarkList> FBookmarks;
    ComPtr<IVxXMPPFileTransfer> FFileTransfer;
    ComPtr<IVxXMPPPrivacy> FPrivacy;
    ComPtr<IVxJingleManager> FVxJingleManager;
    ComPtr<IVxXMPPVNCService> FVNCService;

    TVxModuleObject FModuleObject;
};

} // namespace vx
