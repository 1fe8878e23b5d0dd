// The library's own type library VxREZAVozrary: its interfaces, records,
// enumerations and class ids. Member order is the vtable order; the first own
// member follows the three IUnknown and four IDispatch slots.
#pragma once

#include "REZAVoz/assistance/AssistanceTypes.h"
#include "REZAVoz/jingle2/JingleTypes.h"
#include "REZAVoz/transfer/VxXMPPFileTransfer.h"
#include "REZAVoz/transfer/VxXMPPFileTransferRecv.h"
#include "VxCommon/VxSDK.h"

#include <cstdint>

namespace vx {

inline constexpr GUID LIBID_VxREZAVozrary = "{5696D4EA-1251-4D5B-B2B5-84B7B4D87731}"_guid;
inline constexpr std::uint16_t VxREZAVozrary_MajorVersion = 1;
inline constexpr std::uint16_t VxREZAVozrary_MinorVersion = 0;

inline constexpr CLSID CLSID_CoVxREZAVoz = "{6AC82BD3-C81F-455D-B17B-35D38725C252}"_guid;
inline constexpr CLSID CLSID_CoVxXMPPApplication = "{8ED96928-1556-4198-8200-C6D31B51E63D}"_guid;

enum TVxXMPPSessionState : std::int32_t {
    XMPPssDisconnect = 0, XMPPssConnecting = 1, XMPPssConnected = 2, XMPPssDisconnecting = 3
};

// Copied unchanged into the core profile, where 4 selects an HTTP CONNECT proxy.
enum TVxXMPPProxyType : std::int32_t { XMPPptNone = 0, XMPPptSocks4 = 1, XMPPptSocks4a = 2, XMPPptSocks5 = 3 };

enum TVxXMPPSSLType : std::int32_t { XMPPstAuto = 0, XMPPstAlways = 1, XMPPstNever = 2 };

enum TVxXMPPIQType : std::int32_t { XMPPiqGet = 0, XMPPiqSet = 1, XMPPiqResult = 2, XMPPiqError = 3 };

// What Connect and Register log in with.
struct TVxXMPPProfile {
    WideString JID;
    WideString Password;
    WideString Resource;
    WideString Email;
    WideString Host; // empty: look the server up by DNS SRV
    std::int32_t Port = 0; // 0: 5222
    TVxXMPPProxyType ProxyType = XMPPptNone;
    WideString ProxyServer;
    std::int32_t ProxyPort = 0;
    WordBool ProxyNeedAuth = VARIANT_FALSE;
    WideString ProxyUserName;
    WideString ProxyPassword;
    WordBool Compress = VARIANT_FALSE;
    TVxXMPPSSLType SSL = XMPPstAuto;
};

// Interfaces the session hands out; their members come with the objects that
// implement them.
struct IVxXMPPRosterItem : IDispatch {
    static constexpr GUID iid = "{EC52F13B-F41C-4355-8771-8A70253988FB}"_guid;
};
struct IVxXMPPRoster : IDispatch {
    static constexpr GUID iid = "{CC78A125-9EFD-460B-9E0B-AB561AA740E3}"_guid;
};
struct IVxXMPPChat : IDispatch {
    static constexpr GUID iid = "{B548D0FB-636D-4E6E-A58C-A35F4B0424F8}"_guid;
};
struct IVxXMPPService : IDispatch {
    static constexpr GUID iid = "{4986A93D-265A-4282-8F23-22D15CE58B07}"_guid;
};
struct IVxXMPPVCard : IDispatch {
    static constexpr GUID iid = "{9B997062-80F6-44F1-8BC9-6D314BCFE049}"_guid;
};
struct IVxXMPPClientInfo : IDispatch {
    static constexpr GUID iid = "{780C3ED4-D211-4CD2-8FE9-D8606C4C45A4}"_guid;
};
struct IVxXMPPBookmarkList : IDispatch {
    static constexpr GUID iid = "{7FEB58B2-BB4B-4C67-8876-986351D802E5}"_guid;
};
struct IVxXMPPPrivacy : IDispatch {
    static constexpr GUID iid = "{80D948C0-E6EF-4C79-948D-5679B09C3349}"_guid;
};

// The one object through which a host drives XMPP, registered as the service
// "/service/protocol/xmpp".
struct IVxXMPPSession : IDispatch {
    static constexpr GUID iid = "{29B1C26F-2F13-47D8-91C4-A4A5AC43F4A9}"_guid;
    virtual HRESULT Connect(const TVxXMPPProfile& valProfile) = 0;
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT Register(const TVxXMPPProfile& valProfile) = 0;
    virtual HRESULT UnRegister() = 0;
    virtual HRESULT ChangePass(const WideString& valOldPass, const WideString& valNewPass) = 0;
    virtual HRESULT Send(const WideString& valXML) = 0;
    virtual HRESULT QueryServices(const WideString& valJID, const WideString& valNode,
                                  IVxXMPPService** ppValService) = 0;
    virtual HRESULT QueryVCard(const WideString& valJID, IVxXMPPVCard** ppValVCard) = 0;
    virtual HRESULT QueryClientInfo(const WideString& valJID, IVxXMPPClientInfo** ppValClientInfo) = 0;
    virtual HRESULT SetClientInfo(const WideString& valClientName, const WideString& valVersion,
                                  std::int32_t valIdleTime) = 0;
    virtual HRESULT SendIQ(const WideString& valJID, const WideString& valID, TVxXMPPIQType valMethod,
                           const WideString& valQueryXML, WordBool valSync, WideString* valResult) = 0;
    virtual HRESULT Get_User(IVxXMPPRosterItem** result) = 0;
    virtual HRESULT Get_IsSSL(WordBool* result) = 0;
    virtual HRESULT Get_Roster(IVxXMPPRoster** result) = 0;
    virtual HRESULT Get_Chat(IVxXMPPChat** result) = 0;
    virtual HRESULT Get_Service(IVxXMPPService** result) = 0;
    virtual HRESULT Get_SessionState(TVxXMPPSessionState* result) = 0;
    virtual HRESULT Get_Bookmarks(IVxXMPPBookmarkList** result) = 0;
    virtual HRESULT Get_FileTransfer(IVxXMPPFileTransfer** result) = 0;
    virtual HRESULT Get_Privacy(IVxXMPPPrivacy** result) = 0;
    virtual HRESULT Get_JingleManager(IVxJingleManager** result) = 0;
    virtual HRESULT Get_ServerTime(double* result) = 0;
    virtual HRESULT Get_VNCService(IVxXMPPVNCService** result) = 0;
};

// What a host other than the program creates to use the library.
struct IVxXMPPApplication : IDispatch {
    static constexpr GUID iid = "{FA8BC61F-38DB-4DDD-B9D7-06CD983B617A}"_guid;
    virtual HRESULT Get_XMPPSession(IVxXMPPSession** result) = 0;
    virtual HRESULT Get_EventDispatch(IVxEventDispatch** result) = 0;
};

// The library's type library, as the module hands it out.
ITypeLib* VxREZAVozraryTypeLibrary();

} // namespace vx
