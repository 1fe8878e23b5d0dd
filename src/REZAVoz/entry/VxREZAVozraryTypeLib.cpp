// Member tables of the library's interfaces and the type library they form.
#include "REZAVoz/VxREZAVozrary.h"

#include "REZAVoz/assistance/AssistanceTypeInfo.h"
#include "REZAVoz/contacts/ContactsTypeInfo.h"
#include "REZAVoz/jingle2/JingleTypeInfo.h"
#include "REZAVoz/pubsub/PubSubTypeInfo.h"
#include "REZAVoz/rooms/RoomsTypeInfo.h"
#include "REZAVoz/transfer/TransferTypeInfo.h"

#include "platform/disp/MemberTable.h"
#include "platform/disp/TypeLibrary.h"

#include <array>

namespace vx {

namespace {

// The rows follow the declaration order of IVxXMPPSession, so row 0, Connect, is slot 7 after the
// inherited ones, and row 11, Get_User, is slot 18. The compiler checks the member pointer in each
// row, but not the name or the dispatch id beside it, which late-bound callers depend on. Methods
// count from 0x3E9 (1001) and properties from 0x7D1 (2001). The ids have gaps (0x3ED, 0x7D2,
// 0x7D4, 0x7D5 and 0x7DB are not used here), so an id can't be worked out from a row's position;
// closing a gap would renumber members for clients that stored the old ids.
constexpr MemberDesc kIVxXMPPSession[] = {
    VxMethod<&IVxXMPPSession::Connect>(u"Connect", 0x3E9),
    VxMethod<&IVxXMPPSession::Disconnect>(u"Disconnect", 0x3EA),
    VxMethod<&IVxXMPPSession::Register>(u"Register", 0x3EB),
    VxMethod<&IVxXMPPSession::UnRegister>(u"UnRegister", 0x3EC),
    VxMethod<&IVxXMPPSession::ChangePass>(u"ChangePass", 0x3EE),
    VxMethod<&IVxXMPPSession::Send>(u"Send", 0x3EF),
    VxMethod<&IVxXMPPSession::QueryServices>(u"QueryServices", 0x3F0),
    VxMethod<&IVxXMPPSession::QueryVCard>(u"QueryVCard", 0x3F1),
    VxMethod<&IVxXMPPSession::QueryClientInfo>(u"QueryClientInfo", 0x3F2),
    VxMethod<&IVxXMPPSession::SetClientInfo>(u"SetClientInfo", 0x3F3),
    VxMethod<&IVxXMPPSession::SendIQ>(u"SendIQ", 0x3F4),
    VxPropGet<&IVxXMPPSession::Get_User>(u"User", 0x7D1),
    VxPropGet<&IVxXMPPSession::Get_IsSSL>(u"IsSSL", 0x7D3),
    VxPropGet<&IVxXMPPSession::Get_Roster>(u"Roster", 0x7D6),
    VxPropGet<&IVxXMPPSession::Get_Chat>(u"Chat", 0x7D7),
    VxPropGet<&IVxXMPPSession::Get_Service>(u"Service", 0x7D8),
    VxPropGet<&IVxXMPPSession::Get_SessionState>(u"SessionState", 0x7D9),
    VxPropGet<&IVxXMPPSession::Get_Bookmarks>(u"Bookmarks", 0x7DA),
    VxPropGet<&IVxXMPPSession::Get_FileTransfer>(u"FileTransfer", 0x7DC),
    VxPropGet<&IVxXMPPSession::Get_Privacy>(u"Privacy", 0x7DD),
    VxPropGet<&IVxXMPPSession::Get_JingleManager>(u"JingleManager", 0x7DE),
    VxPropGet<&IVxXMPPSession::Get_ServerTime>(u"ServerTime", 0x7DF),
    VxPropGet<&IVxXMPPSession::Get_VNCService>(u"VNCService", 0x7E0),
};

// The get and put rows of AllowPlainText share id 0x7D1, since in Automation the kind of the call,
// not the id, tells a read from a write. They are still two rows because they are two functions
// with a vtable slot each. The three Refused properties have no put row, so late-bound callers can
// only read them.
constexpr MemberDesc kIVxXMPPCertificateTrust[] = {
    VxMethod<&IVxXMPPCertificateTrust::AcceptCertificate>(u"AcceptCertificate", 0x3E9),
    VxPropGet<&IVxXMPPCertificateTrust::Get_AllowPlainText>(u"AllowPlainText", 0x7D1),
    VxPropPut<&IVxXMPPCertificateTrust::Set_AllowPlainText>(u"AllowPlainText", 0x7D1),
    VxPropGet<&IVxXMPPCertificateTrust::Get_RefusedServer>(u"RefusedServer", 0x7D2),
    VxPropGet<&IVxXMPPCertificateTrust::Get_RefusedFingerprint>(u"RefusedFingerprint", 0x7D3),
    VxPropGet<&IVxXMPPCertificateTrust::Get_RefusedReason>(u"RefusedReason", 0x7D4),
};

// Ids are scoped to their interface: 0x3E9 is SendByHand here and Connect on the session, so a
// cached id is valid only for the interface it was looked up on.
constexpr MemberDesc kIVxXMPPByHand[] = {
    VxMethod<&IVxXMPPByHand::SendByHand>(u"SendByHand", 0x3E9),
    VxMethod<&IVxXMPPByHand::ReachByHand>(u"ReachByHand", 0x3EA),
};

// The fourteen properties carry the names and the order of the fields of TVxXMPPProfile, with ids
// 0x7D1 to 0x7DE, and each has both a get and a put row, 28 in all. A field added to the record is
// not visible here until it gets its own pair of rows and accessors; nothing in this table ties
// the two together.
constexpr MemberDesc kIVxXMPPConnectProfile[] = {
    VxPropGet<&IVxXMPPConnectProfile::Get_JID>(u"JID", 0x7D1),
    VxPropPut<&IVxXMPPConnectProfile::Set_JID>(u"JID", 0x7D1),
    VxPropGet<&IVxXMPPConnectProfile::Get_Password>(u"Password", 0x7D2),
    VxPropPut<&IVxXMPPConnectProfile::Set_Password>(u"Password", 0x7D2),
    VxPropGet<&IVxXMPPConnectProfile::Get_Resource>(u"Resource", 0x7D3),
    VxPropPut<&IVxXMPPConnectProfile::Set_Resource>(u"Resource", 0x7D3),
    VxPropGet<&IVxXMPPConnectProfile::Get_Email>(u"Email", 0x7D4),
    VxPropPut<&IVxXMPPConnectProfile::Set_Email>(u"Email", 0x7D4),
    VxPropGet<&IVxXMPPConnectProfile::Get_Host>(u"Host", 0x7D5),
    VxPropPut<&IVxXMPPConnectProfile::Set_Host>(u"Host", 0x7D5),
    VxPropGet<&IVxXMPPConnectProfile::Get_Port>(u"Port", 0x7D6),
    VxPropPut<&IVxXMPPConnectProfile::Set_Port>(u"Port", 0x7D6),
    VxPropGet<&IVxXMPPConnectProfile::Get_ProxyType>(u"ProxyType", 0x7D7),
    VxPropPut<&IVxXMPPConnectProfile::Set_ProxyType>(u"ProxyType", 0x7D7),
    VxPropGet<&IVxXMPPConnectProfile::Get_ProxyServer>(u"ProxyServer", 0x7D8),
    VxPropPut<&IVxXMPPConnectProfile::Set_ProxyServer>(u"ProxyServer", 0x7D8),
    VxPropGet<&IVxXMPPConnectProfile::Get_ProxyPort>(u"ProxyPort", 0x7D9),
    VxPropPut<&IVxXMPPConnectProfile::Set_ProxyPort>(u"ProxyPort", 0x7D9),
    VxPropGet<&IVxXMPPConnectProfile::Get_ProxyNeedAuth>(u"ProxyNeedAuth", 0x7DA),
    VxPropPut<&IVxXMPPConnectProfile::Set_ProxyNeedAuth>(u"ProxyNeedAuth", 0x7DA),
    VxPropGet<&IVxXMPPConnectProfile::Get_ProxyUserName>(u"ProxyUserName", 0x7DB),
    VxPropPut<&IVxXMPPConnectProfile::Set_ProxyUserName>(u"ProxyUserName", 0x7DB),
    VxPropGet<&IVxXMPPConnectProfile::Get_ProxyPassword>(u"ProxyPassword", 0x7DC),
    VxPropPut<&IVxXMPPConnectProfile::Set_ProxyPassword>(u"ProxyPassword", 0x7DC),
    VxPropGet<&IVxXMPPConnectProfile::Get_Compress>(u"Compress", 0x7DD),
    VxPropPut<&IVxXMPPConnectProfile::Set_Compress>(u"Compress", 0x7DD),
    VxPropGet<&IVxXMPPConnectProfile::Get_SSL>(u"SSL", 0x7DE),
    VxPropPut<&IVxXMPPConnectProfile::Set_SSL>(u"SSL", 0x7DE),
};

// An invitation is read-only to late-bound callers: four properties without put rows, and Declines
// as the one method.
constexpr MemberDesc kIVxXMPPConferenceInvite[] = {
    VxMethod<&IVxXMPPConferenceInvite::Declines>(u"Declines", 0x3E9),
    VxPropGet<&IVxXMPPConferenceInvite::Get_FromID>(u"FromID", 0x7D1),
    VxPropGet<&IVxXMPPConferenceInvite::Get_RoomJID>(u"RoomJID", 0x7D2),
    VxPropGet<&IVxXMPPConferenceInvite::Get_Body>(u"Body", 0x7D3),
    VxPropGet<&IVxXMPPConferenceInvite::Get_Password>(u"Password", 0x7D4),
};

// Ten of the fourteen properties can be written. OtherSubjects, OtherBodys, OtherHtmlBodys and XML
// have get rows only, so assigning to them by name finds no put member. A read-only property takes
// one row and a writable one two, which is why row positions and ids drift apart: Thread has id
// 0x7DA, the tenth property, but its get row is the seventeenth.
constexpr MemberDesc kIVxXMPPMessage[] = {
    VxMethod<&IVxXMPPMessage::Clone>(u"Clone", 0x3E9),
    VxPropGet<&IVxXMPPMessage::Get_FromJID>(u"FromJID", 0x7D1),
    VxPropPut<&IVxXMPPMessage::Set_FromJID>(u"FromJID", 0x7D1),
    VxPropGet<&IVxXMPPMessage::Get_ToJID>(u"ToJID", 0x7D2),
    VxPropPut<&IVxXMPPMessage::Set_ToJID>(u"ToJID", 0x7D2),
    VxPropGet<&IVxXMPPMessage::Get_MessageType>(u"MessageType", 0x7D3),
    VxPropPut<&IVxXMPPMessage::Set_MessageType>(u"MessageType", 0x7D3),
    VxPropGet<&IVxXMPPMessage::Get_Subject>(u"Subject", 0x7D4),
    VxPropPut<&IVxXMPPMessage::Set_Subject>(u"Subject", 0x7D4),
    VxPropGet<&IVxXMPPMessage::Get_Body>(u"Body", 0x7D5),
    VxPropPut<&IVxXMPPMessage::Set_Body>(u"Body", 0x7D5),
    VxPropGet<&IVxXMPPMessage::Get_HtmlBody>(u"HtmlBody", 0x7D6),
    VxPropPut<&IVxXMPPMessage::Set_HtmlBody>(u"HtmlBody", 0x7D6),
    VxPropGet<&IVxXMPPMessage::Get_OtherSubjects>(u"OtherSubjects", 0x7D7),
    VxPropGet<&IVxXMPPMessage::Get_OtherBodys>(u"OtherBodys", 0x7D8),
    VxPropGet<&IVxXMPPMessage::Get_OtherHtmlBodys>(u"OtherHtmlBodys", 0x7D9),
    VxPropGet<&IVxXMPPMessage::Get_Thread>(u"Thread", 0x7DA),
    VxPropPut<&IVxXMPPMessage::Set_Thread>(u"Thread", 0x7DA),
    VxPropGet<&IVxXMPPMessage::Get_Stamp>(u"Stamp", 0x7DB),
    VxPropPut<&IVxXMPPMessage::Set_Stamp>(u"Stamp", 0x7DB),
    VxPropGet<&IVxXMPPMessage::Get_UrlDesc>(u"UrlDesc", 0x7DC),
    VxPropPut<&IVxXMPPMessage::Set_UrlDesc>(u"UrlDesc", 0x7DC),
    VxPropGet<&IVxXMPPMessage::Get_Url>(u"Url", 0x7DD),
    VxPropPut<&IVxXMPPMessage::Set_Url>(u"Url", 0x7DD),
    VxPropGet<&IVxXMPPMessage::Get_XML>(u"XML", 0x7DE),
};

// Methods only, numbered 1001 to 1004 without a gap.
constexpr MemberDesc kIVxXMPPChat[] = {
    VxMethod<&IVxXMPPChat::SendMsg>(u"SendMsg", 0x3E9),
    VxMethod<&IVxXMPPChat::SendStructMsg>(u"SendStructMsg", 0x3EA),
    VxMethod<&IVxXMPPChat::NewMessage>(u"NewMessage", 0x3EB),
    VxMethod<&IVxXMPPChat::SendChatNotify>(u"SendChatNotify", 0x3EC),
};

// Value and Options have no put rows although the other five properties do, so neither can be
// replaced by assignment through this interface.
constexpr MemberDesc kIVxXMPPDataFormField[] = {
    VxPropGet<&IVxXMPPDataFormField::Get_FieldType>(u"FieldType", 0x7D1),
    VxPropPut<&IVxXMPPDataFormField::Set_FieldType>(u"FieldType", 0x7D1),
    VxPropGet<&IVxXMPPDataFormField::Get_VarID>(u"VarID", 0x7D2),
    VxPropPut<&IVxXMPPDataFormField::Set_VarID>(u"VarID", 0x7D2),
    VxPropGet<&IVxXMPPDataFormField::Get_Caption>(u"Caption", 0x7D3),
    VxPropPut<&IVxXMPPDataFormField::Set_Caption>(u"Caption", 0x7D3),
    VxPropGet<&IVxXMPPDataFormField::Get_Description>(u"Description", 0x7D4),
    VxPropPut<&IVxXMPPDataFormField::Set_Description>(u"Description", 0x7D4),
    VxPropGet<&IVxXMPPDataFormField::Get_Value>(u"Value", 0x7D5),
    VxPropGet<&IVxXMPPDataFormField::Get_Required>(u"Required", 0x7D6),
    VxPropPut<&IVxXMPPDataFormField::Set_Required>(u"Required", 0x7D6),
    VxPropGet<&IVxXMPPDataFormField::Get_Options>(u"Options", 0x7D7),
};

// Property ids start at 0x7D3 here, not at 0x7D1 as in the other tables with properties. The first
// property row is therefore not id 2001, and the ids must be kept as written.
constexpr MemberDesc kIVxXMPPDataForm[] = {
    VxMethod<&IVxXMPPDataForm::FieldByVar>(u"FieldByVar", 0x3E9),
    VxPropGet<&IVxXMPPDataForm::Get_FormType>(u"FormType", 0x7D3),
    VxPropGet<&IVxXMPPDataForm::Get_Title>(u"Title", 0x7D4),
    VxPropGet<&IVxXMPPDataForm::Get_Instructions>(u"Instructions", 0x7D5),
    VxPropGet<&IVxXMPPDataForm::Get_Fields>(u"Fields", 0x7D6),
    VxPropGet<&IVxXMPPDataForm::Get_Results>(u"Results", 0x7D7),
};

// DataForm is id 0x7D1 here but 0x7D8 on IVxXMPPService: the same property name on two interfaces
// does not imply the same id.
constexpr MemberDesc kIVxXMPPTransaction[] = {
    VxMethod<&IVxXMPPTransaction::Commit>(u"Commit", 0x3E9),
    VxMethod<&IVxXMPPTransaction::Cancel>(u"Cancel", 0x3EA),
    VxPropGet<&IVxXMPPTransaction::Get_DataForm>(u"DataForm", 0x7D1),
    VxPropGet<&IVxXMPPTransaction::Get_State>(u"State", 0x7D2),
};

// The ids jump from 0x7D9 (Name) to 0x7DC (Organization) and then to 0x7DF (HomeAddr), leaving
// 2010, 2011, 2013 and 2014 unused. JID, Photo and ShowJID have no put row; for the photo there is
// the method ChangePhoto instead of an assignment. XML can be written here, unlike the XML
// property of IVxXMPPMessage.
constexpr MemberDesc kIVxXMPPVCard[] = {
    VxMethod<&IVxXMPPVCard::Update>(u"Update", 0x3E9),
    VxMethod<&IVxXMPPVCard::Fetch>(u"Fetch", 0x3EA),
    VxMethod<&IVxXMPPVCard::ChangePhoto>(u"ChangePhoto", 0x3EB),
    VxPropGet<&IVxXMPPVCard::Get_JID>(u"JID", 0x7D1),
    VxPropGet<&IVxXMPPVCard::Get_NickName>(u"NickName", 0x7D2),
    VxPropPut<&IVxXMPPVCard::Set_NickName>(u"NickName", 0x7D2),
    VxPropGet<&IVxXMPPVCard::Get_Url>(u"Url", 0x7D3),
    VxPropPut<&IVxXMPPVCard::Set_Url>(u"Url", 0x7D3),
    VxPropGet<&IVxXMPPVCard::Get_Email>(u"Email", 0x7D4),
    VxPropPut<&IVxXMPPVCard::Set_Email>(u"Email", 0x7D4),
    VxPropGet<&IVxXMPPVCard::Get_Title>(u"Title", 0x7D5),
    VxPropPut<&IVxXMPPVCard::Set_Title>(u"Title", 0x7D5),
    VxPropGet<&IVxXMPPVCard::Get_Role>(u"Role", 0x7D6),
    VxPropPut<&IVxXMPPVCard::Set_Role>(u"Role", 0x7D6),
    VxPropGet<&IVxXMPPVCard::Get_Birthday>(u"Birthday", 0x7D7),
    VxPropPut<&IVxXMPPVCard::Set_Birthday>(u"Birthday", 0x7D7),
    VxPropGet<&IVxXMPPVCard::Get_Desc>(u"Desc", 0x7D8),
    VxPropPut<&IVxXMPPVCard::Set_Desc>(u"Desc", 0x7D8),
    VxPropGet<&IVxXMPPVCard::Get_Name>(u"Name", 0x7D9),
    VxPropPut<&IVxXMPPVCard::Set_Name>(u"Name", 0x7D9),
    VxPropGet<&IVxXMPPVCard::Get_Organization>(u"Organization", 0x7DC),
    VxPropPut<&IVxXMPPVCard::Set_Organization>(u"Organization", 0x7DC),
    VxPropGet<&IVxXMPPVCard::Get_HomeAddr>(u"HomeAddr", 0x7DF),
    VxPropPut<&IVxXMPPVCard::Set_HomeAddr>(u"HomeAddr", 0x7DF),
    VxPropGet<&IVxXMPPVCard::Get_WorkAddr>(u"WorkAddr", 0x7E0),
    VxPropPut<&IVxXMPPVCard::Set_WorkAddr>(u"WorkAddr", 0x7E0),
    VxPropGet<&IVxXMPPVCard::Get_HomePhone>(u"HomePhone", 0x7E1),
    VxPropPut<&IVxXMPPVCard::Set_HomePhone>(u"HomePhone", 0x7E1),
    VxPropGet<&IVxXMPPVCard::Get_HomeFax>(u"HomeFax", 0x7E2),
    VxPropPut<&IVxXMPPVCard::Set_HomeFax>(u"HomeFax", 0x7E2),
    VxPropGet<&IVxXMPPVCard::Get_WorkPhone>(u"WorkPhone", 0x7E3),
    VxPropPut<&IVxXMPPVCard::Set_WorkPhone>(u"WorkPhone", 0x7E3),
    VxPropGet<&IVxXMPPVCard::Get_WorkFax>(u"WorkFax", 0x7E4),
    VxPropPut<&IVxXMPPVCard::Set_WorkFax>(u"WorkFax", 0x7E4),
    VxPropGet<&IVxXMPPVCard::Get_Photo>(u"Photo", 0x7E5),
    VxPropGet<&IVxXMPPVCard::Get_XML>(u"XML", 0x7E6),
    VxPropPut<&IVxXMPPVCard::Set_XML>(u"XML", 0x7E6),
    VxPropGet<&IVxXMPPVCard::Get_ShowJID>(u"ShowJID", 0x7E7),
};

// Items has an ordinary id, not the Automation default member id 0, and there is no enumerator row
// (id -4). Script callers therefore have to name Items and go by Count instead of relying on
// default indexing or a for-each loop.
constexpr MemberDesc kIVxXMPPServiceIdentitySet[] = {
    VxPropGet<&IVxXMPPServiceIdentitySet::Get_Count>(u"Count", 0x7D1),
    VxPropGet<&IVxXMPPServiceIdentitySet::Get_Items>(u"Items", 0x7D2),
};

// Count and Items keep the ids they have in the identity set, 0x7D1 and 0x7D2; Query is the one
// addition.
constexpr MemberDesc kIVxXMPPServiceSet[] = {
    VxMethod<&IVxXMPPServiceSet::Query>(u"Query", 0x3E9),
    VxPropGet<&IVxXMPPServiceSet::Get_Count>(u"Count", 0x7D1),
    VxPropGet<&IVxXMPPServiceSet::Get_Items>(u"Items", 0x7D2),
};

// All eight properties are read-only. SubServices and Parent give both directions of a tree of
// services, while DiscoInfo and BrowseItem are methods, separate from the property reads.
constexpr MemberDesc kIVxXMPPService[] = {
    VxMethod<&IVxXMPPService::DiscoInfo>(u"DiscoInfo", 0x3E9),
    VxMethod<&IVxXMPPService::BrowseItem>(u"BrowseItem", 0x3EA),
    VxPropGet<&IVxXMPPService::Get_JID>(u"JID", 0x7D1),
    VxPropGet<&IVxXMPPService::Get_Node>(u"Node", 0x7D2),
    VxPropGet<&IVxXMPPService::Get_Name>(u"Name", 0x7D3),
    VxPropGet<&IVxXMPPService::Get_Identities>(u"Identities", 0x7D4),
    VxPropGet<&IVxXMPPService::Get_Features>(u"Features", 0x7D5),
    VxPropGet<&IVxXMPPService::Get_SubServices>(u"SubServices", 0x7D6),
    VxPropGet<&IVxXMPPService::Get_Parent>(u"Parent", 0x7D7),
    VxPropGet<&IVxXMPPService::Get_DataForm>(u"DataForm", 0x7D8),
};

// A single-member interface still needs its own table, because its TypeDesc in kTypes takes the
// member list from here.
constexpr MemberDesc kIVxXMPPSearch[] = {
    VxMethod<&IVxXMPPSearch::Search>(u"Search", 0x3E9),
};

// Register is 0x3E9 on this interface and 0x3EB on IVxXMPPSession, so the two are not
// interchangeable for a caller that holds only the number.
constexpr MemberDesc kIVxXMPPRegister[] = {
    VxMethod<&IVxXMPPRegister::Register>(u"Register", 0x3E9),
};

// Five read-only properties and a Fetch method; a late-bound caller has no way to assign any of
// the values.
constexpr MemberDesc kIVxXMPPClientInfo[] = {
    VxMethod<&IVxXMPPClientInfo::Fetch>(u"Fetch", 0x3E9),
    VxPropGet<&IVxXMPPClientInfo::Get_Name>(u"Name", 0x7D1),
    VxPropGet<&IVxXMPPClientInfo::Get_Version>(u"Version", 0x7D2),
    VxPropGet<&IVxXMPPClientInfo::Get_IdleTime>(u"IdleTime", 0x7D3),
    VxPropGet<&IVxXMPPClientInfo::Get_LocalTime>(u"LocalTime", 0x7D4),
    VxPropGet<&IVxXMPPClientInfo::Get_OS>(u"OS", 0x7D5),
};

// Start takes the first method id, as the first method row of the other tables does.
constexpr MemberDesc kIVxXMPPRegistration[] = {
    VxMethod<&IVxXMPPRegistration::Start>(u"Start", 0x3E9),
};

// 1001 is 0x3E9 written in decimal, so the numbering is the same as in the hexadecimal tables.
constexpr MemberDesc kIVxXMPPTime[] = {
    VxMethod<&IVxXMPPTime::QueryTime>(u"QueryTime", 1001),
};

// 2001 and 2002 are 0x7D1 and 0x7D2. With no methods in front, XMPPSession takes slot 7 and
// EventDispatch slot 8, in the order the interface declares them.
constexpr MemberDesc kIVxXMPPApplication[] = {
    VxPropGet<&IVxXMPPApplication::Get_XMPPSession>(u"XMPPSession", 2001),
    VxPropGet<&IVxXMPPApplication::Get_EventDispatch>(u"EventDispatch", 2002),
};

// Only IVxPlugin is listed for the class. TVxREZAVoz implements IVxXMPPHandEntrySource as well,
// but a client reading the type library does not learn of it and has to ask the object. IVxPlugin
// is named by its iid alone; neither kTypes nor kFamilyTypes holds a description of it.
constexpr ImplTypeDesc kCoVxREZAVoz[] = {{IVxPlugin::iid, true, false}};
// Unlike IVxPlugin above, this interface is described in the same library, as the second entry of
// kTypes.
constexpr ImplTypeDesc kCoVxXMPPApplication[] = {{IVxXMPPApplication::iid, true, false}};

// An entry joins a kind, a name, a GUID and two lists: dispatch interfaces fill the member list
// and leave the last one empty, classes do the reverse. There are 20 interfaces and 2 classes. A
// member table that is not entered here compiles but does not become part of the library, and an
// entry paired with the wrong table also compiles, since all tables have the same element type.
constexpr TypeDesc kTypes[] = {
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPSession", IVxXMPPSession::iid, kIVxXMPPSession, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPApplication", IVxXMPPApplication::iid, kIVxXMPPApplication, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPCertificateTrust", IVxXMPPCertificateTrust::iid, kIVxXMPPCertificateTrust, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPByHand", IVxXMPPByHand::iid, kIVxXMPPByHand, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPConnectProfile", IVxXMPPConnectProfile::iid, kIVxXMPPConnectProfile, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPConferenceInvite", IVxXMPPConferenceInvite::iid, kIVxXMPPConferenceInvite,
             {}},
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPTime", IVxXMPPTime::iid, kIVxXMPPTime, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPServiceIdentitySet", IVxXMPPServiceIdentitySet::iid,
             kIVxXMPPServiceIdentitySet, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPServiceSet", IVxXMPPServiceSet::iid, kIVxXMPPServiceSet, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPService", IVxXMPPService::iid, kIVxXMPPService, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPSearch", IVxXMPPSearch::iid, kIVxXMPPSearch, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPRegister", IVxXMPPRegister::iid, kIVxXMPPRegister, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPClientInfo", IVxXMPPClientInfo::iid, kIVxXMPPClientInfo, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPRegistration", IVxXMPPRegistration::iid, kIVxXMPPRegistration, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPVCard", IVxXMPPVCard::iid, kIVxXMPPVCard, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPMessage", IVxXMPPMessage::iid, kIVxXMPPMessage, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPChat", IVxXMPPChat::iid, kIVxXMPPChat, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPDataFormField", IVxXMPPDataFormField::iid, kIVxXMPPDataFormField, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPDataForm", IVxXMPPDataForm::iid, kIVxXMPPDataForm, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPTransaction", IVxXMPPTransaction::iid, kIVxXMPPTransaction, {}},
    TypeDesc{TypeKind::CoClass, u"CoVxREZAVoz", CLSID_CoVxREZAVoz, {}, kCoVxREZAVoz},
    TypeDesc{TypeKind::CoClass, u"CoVxXMPPApplication", CLSID_CoVxXMPPApplication, {}, kCoVxXMPPApplication},
};

// The library's own descriptions, then those the contact, media, transfer,
// assistance and group-chat objects keep of their interfaces.
constexpr const TypeDesc* kFamilyTypes[] = {
    &kTypeIVxXMPPRoster, &kTypeIVxXMPPRosterItem, &kTypeIVxXMPPRosterAddItem, &kTypeIVxXMPPPresence,
    &kTypeIVxXMPPPrivacy, &kTypeIVxXMPPPrivacyList, &kTypeIVxXMPPPrivacyItem,
    &kTypeIVxXMPPBookmarkList, &kTypeIVxXMPPBKConference,
    &kTypeIVxXMPPFileTransfer, &kTypeIVxXMPPFileTransferRecv, &kTypeIVxXMPPByteStreamSend,
    &kTypeIVxXMPPVNCService, &kTypeIVxXMPPVNCServer, &kTypeIVxXMPPVNCClient,
    &kTypeIVxJingleManager, &kTypeIVxJingleSession, &kTypeIVxJingleAudioSession, &kTypeIVxJingleVideoSession,
    &kTypeIVxJingleFileSession, &kTypeIVxJingleVNCSession,
    &kTypeIVxXMPPPubSub, &kTypeIVxXMPPPubSubNode, &kTypeIVxXMPPPubSubEntry, &kTypeIVxXMPPPubSubAtomEntry,
    &kTypeIVxXMPPPubSubRss2Entry, &kTypeIVxXMPPPubSubItem, &kTypeIVxXMPPPubSubItemList,
    &kTypeIVxXMPPConference, &kTypeIVxXMPPConferenceRoom, &kTypeIVxXMPPRoomRoster, &kTypeIVxXMPPRoomRosterItem,
    &kTypeIVxXMPPRoomTransaction, &kTypeIVxXMPPRegisterRoom,
};

// Joins both lists into one array of pointers while compiling. That matters at load: the
// initialiser in the exports file asks for the type library during static initialisation, when the
// order between source files is not fixed, and constant data is ready by then in any case.
constexpr auto kTypeList = [] {
    // The length comes from the two source lists, now 22 + 34 = 56, so a new entry in either needs
    // no change here. The braces start all slots as null, giving the array a defined value before
    // the loops fill it.
    std::array<const TypeDesc*, std::size(kTypes) + std::size(kFamilyTypes)> list{};
    // One index runs through both loops: it is 22 after the first and 56 after the second.
    std::size_t n = 0;
    // The reference is essential, because the address stored must be that of the element in
    // kTypes. A copy would live for one pass only and leave a dangling pointer.
    for (const TypeDesc& type : kTypes)
        list[n++] = &type;
    // These elements are already pointers to descriptions defined elsewhere, so copying them is
    // enough. They land in slots 22 to 55, behind the library's own types.
    for (const TypeDesc* type : kFamilyTypes)
        list[n++] = type;
    // Both loops together write exactly as many slots as the array has, so no null is left. The
    // array is returned by value, and its pointers stay valid because they refer to objects with
    // static storage, not to locals.
    return list;
}();

// The name, GUID and version 1.0 identify the library to its clients, and registration and
// unregistration both receive the library built from this one description. The GUID and the
// version numbers come from the header, so they are changed there.
constexpr TypeLibDesc kVxREZAVozrary{u"VxREZAVozrary", LIBID_VxREZAVozrary, VxREZAVozrary_MajorVersion,
                                     VxREZAVozrary_MinorVersion, kTypeList};

} // namespace

// Builds nothing at namespace scope: StaticTypeLib runs when a caller asks, which lets the
// load-time initialiser, the registration functions and VxGetTypeLibrary share this one way in.
// They pass the pointer on as they get it, without a null test.
ITypeLib* VxREZAVozraryTypeLibrary() { return StaticTypeLib(kVxREZAVozrary); }

} // namespace vx
