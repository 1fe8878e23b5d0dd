// The library's own type library VxREZAVozrary: its interfaces, records,
// enumerations and class ids, as the library's objects implement them and
// hosts call them. Member order is the vtable order; the first own member
// follows the three IUnknown and four IDispatch slots. Declarations only.
#pragma once

#include "REZAVoz/assistance/AssistanceTypes.h"
#include "REZAVoz/contacts/ContactsTypes.h"
#include "REZAVoz/jingle2/JingleTypes.h"
#include "REZAVoz/pubsub/PubSubTypes.h"
#include "REZAVoz/rooms/RoomsTypes.h"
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
    // The status the host will set once logged in (a TVxXMPPPresenceShow):
    // with XMPPswOffline (hidden) nothing but what the server needs leaves
    // from the login's first stanza on. -1: not said, the last choice holds.
    std::int32_t LoginShow = -1;
};

// Interfaces the session hands out; their members come with the objects that
// implement them.
struct IVxXMPPDataForm;
struct IVxXMPPService;

// One identity of a discovered entity.
struct TVxXMPPServiceIdentity {
    WideString Name;
    WideString Category;
    WideString Types;
};

// The identities of a discovered entity; Items hands out a copy.
struct IVxXMPPServiceIdentitySet : IDispatch {
    static constexpr GUID iid = "{A987474B-33DE-4CCE-83EC-7F63906619D2}"_guid;
    virtual HRESULT Get_Count(std::int32_t* result) = 0;
    virtual HRESULT Get_Items(std::int32_t valIndex, TVxXMPPServiceIdentity* result) = 0;
};

// A list of discovered entities.
struct IVxXMPPServiceSet : IDispatch {
    static constexpr GUID iid = "{1E3B4625-EE8E-409A-875B-E67677EEA0D7}"_guid;
    virtual HRESULT Query(const WideString& valJID, const WideString& valNode, IVxXMPPService** result) = 0;
    virtual HRESULT Get_Count(std::int32_t* result) = 0;
    virtual HRESULT Get_Items(std::int32_t Index, IVxXMPPService** result) = 0;
};

// One discovered entity (address and node) with what it said of itself.
struct IVxXMPPService : IDispatch {
    static constexpr GUID iid = "{4986A93D-265A-4282-8F23-22D15CE58B07}"_guid;
    virtual HRESULT DiscoInfo(WordBool valSync) = 0;
    virtual HRESULT BrowseItem(WordBool valSync) = 0;
    virtual HRESULT Get_JID(WideString* result) = 0;
    virtual HRESULT Get_Node(WideString* result) = 0;
    virtual HRESULT Get_Name(WideString* result) = 0;
    virtual HRESULT Get_Identities(IVxXMPPServiceIdentitySet** result) = 0;
    virtual HRESULT Get_Features(IVxWideStringList** result) = 0;
    virtual HRESULT Get_SubServices(IVxXMPPServiceSet** result) = 0;
    virtual HRESULT Get_Parent(IVxXMPPService** result) = 0;
    virtual HRESULT Get_DataForm(IVxXMPPDataForm** result) = 0;
};
struct TVxXMPPVCardName {
    WideString Family;
    WideString Middle;
    WideString Given;
};

struct TVxXMPPVCardOrg {
    WideString OrgName;
    WideString OrgUnit;
};

struct TVxXMPPVCardAddr {
    WideString Street;
    WideString ExtAdr;
    WideString Locality;
    WideString Region;
    WideString PCode;
    WideString Country;
};

// One entity's personal card.
struct IVxXMPPVCard : IDispatch {
    static constexpr GUID iid = "{9B997062-80F6-44F1-8BC9-6D314BCFE049}"_guid;
    virtual HRESULT Update() = 0;
    virtual HRESULT Fetch() = 0;
    virtual HRESULT ChangePhoto(const WideString& valFilePath) = 0;
    virtual HRESULT Get_JID(WideString* result) = 0;
    virtual HRESULT Get_NickName(WideString* result) = 0;
    virtual HRESULT Set_NickName(const WideString& value) = 0;
    virtual HRESULT Get_Url(WideString* result) = 0;
    virtual HRESULT Set_Url(const WideString& value) = 0;
    virtual HRESULT Get_Email(WideString* result) = 0;
    virtual HRESULT Set_Email(const WideString& value) = 0;
    virtual HRESULT Get_Title(WideString* result) = 0;
    virtual HRESULT Set_Title(const WideString& value) = 0;
    virtual HRESULT Get_Role(WideString* result) = 0;
    virtual HRESULT Set_Role(const WideString& value) = 0;
    virtual HRESULT Get_Birthday(WideString* result) = 0;
    virtual HRESULT Set_Birthday(const WideString& value) = 0;
    virtual HRESULT Get_Desc(WideString* result) = 0;
    virtual HRESULT Set_Desc(const WideString& value) = 0;
    virtual HRESULT Get_Name(TVxXMPPVCardName* result) = 0;
    virtual HRESULT Set_Name(const TVxXMPPVCardName& value) = 0;
    virtual HRESULT Get_Organization(TVxXMPPVCardOrg* result) = 0;
    virtual HRESULT Set_Organization(const TVxXMPPVCardOrg& value) = 0;
    virtual HRESULT Get_HomeAddr(TVxXMPPVCardAddr* result) = 0;
    virtual HRESULT Set_HomeAddr(const TVxXMPPVCardAddr& value) = 0;
    virtual HRESULT Get_WorkAddr(TVxXMPPVCardAddr* result) = 0;
    virtual HRESULT Set_WorkAddr(const TVxXMPPVCardAddr& value) = 0;
    virtual HRESULT Get_HomePhone(WideString* result) = 0;
    virtual HRESULT Set_HomePhone(const WideString& value) = 0;
    virtual HRESULT Get_HomeFax(WideString* result) = 0;
    virtual HRESULT Set_HomeFax(const WideString& value) = 0;
    virtual HRESULT Get_WorkPhone(WideString* result) = 0;
    virtual HRESULT Set_WorkPhone(const WideString& value) = 0;
    virtual HRESULT Get_WorkFax(WideString* result) = 0;
    virtual HRESULT Set_WorkFax(const WideString& value) = 0;
    virtual HRESULT Get_Photo(IVxPicture** result) = 0;
    virtual HRESULT Get_XML(WideString* result) = 0;
    virtual HRESULT Set_XML(const WideString& value) = 0;
    virtual HRESULT Get_ShowJID(WideString* result) = 0;
};
// What another client says of itself (or the own client's values).
struct IVxXMPPClientInfo : IDispatch {
    static constexpr GUID iid = "{780C3ED4-D211-4CD2-8FE9-D8606C4C45A4}"_guid;
    virtual HRESULT Fetch() = 0;
    virtual HRESULT Get_Name(WideString* result) = 0;
    virtual HRESULT Get_Version(WideString* result) = 0;
    virtual HRESULT Get_IdleTime(std::int32_t* result) = 0;
    virtual HRESULT Get_LocalTime(WideString* result) = 0;
    virtual HRESULT Get_OS(WideString* result) = 0;
};
// Submits a new account with the plain registration fields.
struct IVxXMPPRegistration : IDispatch {
    static constexpr GUID iid = "{F1B37F1A-EC21-4A4A-A568-98728C12A068}"_guid;
    virtual HRESULT Start(const WideString& valUser, const WideString& valPass, const WideString& valEmail) = 0;
};

enum TVxXMPPMessageType : std::int32_t {
    XMPPmtChat = 0, XMPPmtGroupChat = 1, XMPPmtHeadLine = 2, XMPPmtNormal = 3, XMPPmtError = 4
};

enum TVxXMPPChatStateNotify : std::int32_t {
    XMPPcsnActive = 0, XMPPcsnInactive = 1, XMPPcsnComposing = 2, XMPPcsnPaused = 3, XMPPcsnGone = 4
};

// A message: what the host fills, reads, clones and stores.
struct IVxXMPPMessage : IDispatch {
    static constexpr GUID iid = "{FF260593-067B-4CF5-AA2D-12FF1B4550C4}"_guid;
    virtual HRESULT Clone(IVxXMPPMessage** ppValMessage) = 0;
    virtual HRESULT Get_FromJID(WideString* result) = 0;
    virtual HRESULT Set_FromJID(const WideString& value) = 0;
    virtual HRESULT Get_ToJID(WideString* result) = 0;
    virtual HRESULT Set_ToJID(const WideString& value) = 0;
    virtual HRESULT Get_MessageType(TVxXMPPMessageType* result) = 0;
    virtual HRESULT Set_MessageType(TVxXMPPMessageType value) = 0;
    virtual HRESULT Get_Subject(WideString* result) = 0;
    virtual HRESULT Set_Subject(const WideString& value) = 0;
    virtual HRESULT Get_Body(WideString* result) = 0;
    virtual HRESULT Set_Body(const WideString& value) = 0;
    virtual HRESULT Get_HtmlBody(WideString* result) = 0;
    virtual HRESULT Set_HtmlBody(const WideString& value) = 0;
    virtual HRESULT Get_OtherSubjects(IVxWideStringList** result) = 0;
    virtual HRESULT Get_OtherBodys(IVxWideStringList** result) = 0;
    virtual HRESULT Get_OtherHtmlBodys(IVxWideStringList** result) = 0;
    virtual HRESULT Get_Thread(WideString* result) = 0;
    virtual HRESULT Set_Thread(const WideString& value) = 0;
    virtual HRESULT Get_Stamp(double* result) = 0;
    virtual HRESULT Set_Stamp(double value) = 0;
    virtual HRESULT Get_UrlDesc(WideString* result) = 0;
    virtual HRESULT Set_UrlDesc(const WideString& value) = 0;
    virtual HRESULT Get_Url(WideString* result) = 0;
    virtual HRESULT Set_Url(const WideString& value) = 0;
    virtual HRESULT Get_XML(WideString* result) = 0;
};

// Sends messages and chat-state notices of a login.
struct IVxXMPPChat : IDispatch {
    static constexpr GUID iid = "{B548D0FB-636D-4E6E-A58C-A35F4B0424F8}"_guid;
    virtual HRESULT SendMsg(const WideString& valToJID, const WideString& valSubject, const WideString& valMsg,
                            TVxXMPPMessageType valMsgType) = 0;
    virtual HRESULT SendStructMsg(IVxXMPPMessage* pValMsg) = 0;
    virtual HRESULT NewMessage(IVxXMPPMessage** ppValMsg) = 0;
    virtual HRESULT SendChatNotify(const WideString& valToJID, TVxXMPPChatStateNotify valChatStateNotify) = 0;
};

// A received room invitation; Declines answers it through the room.
struct IVxXMPPConferenceInvite : IDispatch {
    static constexpr GUID iid = "{13C994F8-8399-448A-BE6B-A4374F55A88C}"_guid;
    virtual HRESULT Declines(const WideString& valReason) = 0;
    virtual HRESULT Get_FromID(WideString* result) = 0;
    virtual HRESULT Get_RoomJID(WideString* result) = 0;
    virtual HRESULT Get_Body(WideString* result) = 0;
    virtual HRESULT Get_Password(WideString* result) = 0;
};

enum TVxXMPPDataFormFieldType : std::int32_t {
    XMPPdfftBoolean = 0, XMPPdfftFixed = 1, XMPPdfftHidden = 2, XMPPdfftJidMulti = 3, XMPPdfftJidSingle = 4,
    XMPPdfftListMulti = 5, XMPPdfftListSingle = 6, XMPPdfftTextMulti = 7, XMPPdfftTextPrivate = 8,
    XMPPdfftTextSingle = 9
};

enum TVxXMPPDataFormType : std::int32_t { XMPPdftForm = 0, XMPPdftSubmit = 1, XMPPdftCancel = 2, XMPPdftResult = 3 };

enum TVxXMPPTransactionState : std::int32_t { XMPPrsComplete = 0, XMPPrsWaiting = 1, XMPPrsFaild = 2 };

// One field of a data form; Value and Options are the field's own lists.
struct IVxXMPPDataFormField : IDispatch {
    static constexpr GUID iid = "{6392D537-D548-4326-995E-D2C5B51EDB40}"_guid;
    virtual HRESULT Get_FieldType(TVxXMPPDataFormFieldType* result) = 0;
    virtual HRESULT Set_FieldType(TVxXMPPDataFormFieldType value) = 0;
    virtual HRESULT Get_VarID(WideString* result) = 0;
    virtual HRESULT Set_VarID(const WideString& value) = 0;
    virtual HRESULT Get_Caption(WideString* result) = 0;
    virtual HRESULT Set_Caption(const WideString& value) = 0;
    virtual HRESULT Get_Description(WideString* result) = 0;
    virtual HRESULT Set_Description(const WideString& value) = 0;
    virtual HRESULT Get_Value(IVxWideStringList** result) = 0;
    virtual HRESULT Get_Required(WordBool* result) = 0;
    virtual HRESULT Set_Required(WordBool value) = 0;
    virtual HRESULT Get_Options(IVxWideStringList** result) = 0;
};

// A data form: its fields and, for a result form, its rows.
struct IVxXMPPDataForm : IDispatch {
    static constexpr GUID iid = "{A8260B49-5CD7-4860-8EEC-1F2F82E23A27}"_guid;
    virtual HRESULT FieldByVar(const WideString& valVar, IVxXMPPDataFormField** result) = 0;
    virtual HRESULT Get_FormType(TVxXMPPDataFormType* result) = 0;
    virtual HRESULT Get_Title(WideString* result) = 0;
    virtual HRESULT Get_Instructions(WideString* result) = 0;
    virtual HRESULT Get_Fields(IVxInterfaceSet** result) = 0;
    virtual HRESULT Get_Results(IVxInterfaceSet** result) = 0;
};

// A form fetched from an entity, filled by the host and submitted.
struct IVxXMPPTransaction : IDispatch {
    static constexpr GUID iid = "{2B9C69F8-92E0-4CC6-BB5B-4163EB204B86}"_guid;
    virtual HRESULT Commit() = 0;
    virtual HRESULT Cancel() = 0;
    virtual HRESULT Get_DataForm(IVxXMPPDataForm** result) = 0;
    virtual HRESULT Get_State(TVxXMPPTransactionState* result) = 0;
};

// Search and registration at a discovered entity: each starts a transaction
// whose form the host fills and commits.
struct IVxXMPPSearch : IDispatch {
    static constexpr GUID iid = "{9F9B3C40-6D75-48D7-9187-488AB21EE7FC}"_guid;
    virtual HRESULT Search(IVxXMPPTransaction** result) = 0;
};
struct IVxXMPPRegister : IDispatch {
    static constexpr GUID iid = "{6DC799C7-E666-4629-BDB1-CD12158936C7}"_guid;
    virtual HRESULT Register(IVxXMPPTransaction** result) = 0;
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

// A further interface of the session object: the user's trust decisions for
// connections. AcceptCertificate accepts exactly the certificate whose
// fingerprint a TLS failure reported, for that server, from now on;
// AllowPlainText lets a connection without TLS carry the password (a host
// whose store for the library holds "allow_plain_password" has that value
// take its place at each Connect: the user's setting decides). The
// Refused properties describe the certificate the last connection refused
// (the server it was checked for, its fingerprint, why it failed), for the
// question to the user; empty when that connection refused none.
struct IVxXMPPCertificateTrust : IDispatch {
    static constexpr GUID iid = "{8D749361-A206-4F5F-AAA1-6DAA738C89E8}"_guid;
    virtual HRESULT AcceptCertificate(const WideString& valServer, const WideString& valFingerprint) = 0;
    virtual HRESULT Get_AllowPlainText(WordBool* result) = 0;
    virtual HRESULT Set_AllowPlainText(WordBool value) = 0;
    virtual HRESULT Get_RefusedServer(WideString* result) = 0;
    virtual HRESULT Get_RefusedFingerprint(WideString* result) = 0;
    virtual HRESULT Get_RefusedReason(WideString* result) = 0;
};

// A further interface of the session object, kept for the callers that use
// it: SendByHand sends the XML as Send does and ReachByHand does nothing.
// Whatever reaches the session through its service is judged as the
// program's own doing: held back while the user is hidden. Only the host's
// entry below marks an act as the user's.
struct IVxXMPPByHand : IDispatch {
    static constexpr GUID iid = "{3C0E7A52-9B1D-4F6E-A8C4-5D2B7E91F063}"_guid;
    virtual HRESULT SendByHand(const WideString& valXML) = 0;
    virtual HRESULT ReachByHand(const WideString& valJID) = 0;
};

// The host's own entry to the mark of the user's hand: from Enter to its
// Leave, what the session sends (and the exchanges it starts or accepts) is
// the user's own doing and leaves while the user is hidden. The plugin object
// of the library hands it once per load, through IVxXMPPHandEntrySource, to
// the one who loaded it (the host's plugin manager, before any other plugin
// runs); no service, event or object that plugins reach carries it.
struct IVxXMPPHandEntry : IUnknown {
    static constexpr GUID iid = "{9B5E2C14-7A3D-4E8F-B061-2D4C8A7F3E95}"_guid;
    virtual HRESULT Enter() = 0;
    virtual HRESULT Leave() = 0;
};
struct IVxXMPPHandEntrySource : IUnknown {
    static constexpr GUID iid = "{4F1A8D27-C35B-49E6-9A72-E8B0D5C6F413}"_guid;
    // The entry the first time after a load; E_ACCESSDENIED afterwards.
    virtual HRESULT TakeHandEntry(IVxXMPPHandEntry** result) = 0;
};

// The profile of a Connect as "/event/xmpp/core/beginconnect" hands it to its
// hooks: what they change here is what the session connects with.
struct IVxXMPPConnectProfile : IDispatch {
    static constexpr GUID iid = "{1FBB5F28-DFBF-468A-BB73-D40E78A348A0}"_guid;
    virtual HRESULT Get_JID(WideString* result) = 0;
    virtual HRESULT Set_JID(const WideString& value) = 0;
    virtual HRESULT Get_Password(WideString* result) = 0;
    virtual HRESULT Set_Password(const WideString& value) = 0;
    virtual HRESULT Get_Resource(WideString* result) = 0;
    virtual HRESULT Set_Resource(const WideString& value) = 0;
    virtual HRESULT Get_Email(WideString* result) = 0;
    virtual HRESULT Set_Email(const WideString& value) = 0;
    virtual HRESULT Get_Host(WideString* result) = 0;
    virtual HRESULT Set_Host(const WideString& value) = 0;
    virtual HRESULT Get_Port(std::int32_t* result) = 0;
    virtual HRESULT Set_Port(std::int32_t value) = 0;
    virtual HRESULT Get_ProxyType(std::int32_t* result) = 0;
    virtual HRESULT Set_ProxyType(std::int32_t value) = 0;
    virtual HRESULT Get_ProxyServer(WideString* result) = 0;
    virtual HRESULT Set_ProxyServer(const WideString& value) = 0;
    virtual HRESULT Get_ProxyPort(std::int32_t* result) = 0;
    virtual HRESULT Set_ProxyPort(std::int32_t value) = 0;
    virtual HRESULT Get_ProxyNeedAuth(WordBool* result) = 0;
    virtual HRESULT Set_ProxyNeedAuth(WordBool value) = 0;
    virtual HRESULT Get_ProxyUserName(WideString* result) = 0;
    virtual HRESULT Set_ProxyUserName(const WideString& value) = 0;
    virtual HRESULT Get_ProxyPassword(WideString* result) = 0;
    virtual HRESULT Set_ProxyPassword(const WideString& value) = 0;
    virtual HRESULT Get_Compress(WordBool* result) = 0;
    virtual HRESULT Set_Compress(WordBool value) = 0;
    virtual HRESULT Get_SSL(std::int32_t* result) = 0;
    virtual HRESULT Set_SSL(std::int32_t value) = 0;
};

enum TVxXMPPTimeType : std::int32_t { XMPPttLocal = 0, XMPPttRemote = 1, XMPPttUTC = 2 };

// The clock of an entity (its answer as a date-time).
struct IVxXMPPTime : IDispatch {
    static constexpr GUID iid = "{4E72DA07-5751-46A4-87EF-E02F4CF48DB8}"_guid;
    virtual HRESULT QueryTime(TVxXMPPTimeType valTimeType, double* result) = 0;
};

// What a host other than the program creates to use the library.
struct IVxXMPPApplication : IDispatch {
    static constexpr GUID iid = "{FA8BC61F-38DB-4DDD-B9D7-06CD983B617A}"_guid;
    virtual HRESULT Get_XMPPSession(IVxXMPPSession** result) = 0;
    virtual HRESULT Get_EventDispatch(IVxEventDispatch** result) = 0;
};

// The library's type library, as the module hands it out (library entry).
ITypeLib* VxREZAVozraryTypeLibrary();

} // namespace vx
