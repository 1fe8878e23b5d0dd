// Member tables of the group-chat family's interfaces.
#include "REZAVoz/rooms/RoomsTypeInfo.h"

#include "REZAVoz/VxREZAVozrary.h"
#include "platform/disp/MemberTable.h"

namespace vx {

namespace {

// Describes the group-chat interfaces as constant tables, each of which goes into one TypeDesc
// together with the interface's name and iid. An entry ties a member name and a number to an
// interface method passed as a template argument, so a removed or renamed method stops the build
// here, while a misspelt name or a wrong number does not. A writable property has two entries, get
// and put, with the same name and number. Methods are numbered from 0x3E9 and properties from
// 0x7D1 wherever a table has them. The arrays are private to this unit; the descriptions have
// external linkage.
constexpr MemberDesc kPPRoomRosterItem[] = {
    VxPropGet<&IVxXMPPRoomRosterItem::Get_NickName>(u"NickName", 0x7D1),
    VxPropPut<&IVxXMPPRoomRosterItem::Set_NickName>(u"NickName", 0x7D1),
    VxPropGet<&IVxXMPPRoomRosterItem::Get_RoomJID>(u"RoomJID", 0x7D2),
    VxPropGet<&IVxXMPPRoomRosterItem::Get_JID>(u"JID", 0x7D3),
    VxPropGet<&IVxXMPPRoomRosterItem::Get_Presence>(u"Presence", 0x7D4),
    VxPropGet<&IVxXMPPRoomRosterItem::Get_Role>(u"Role", 0x7D5),
    VxPropPut<&IVxXMPPRoomRosterItem::Set_Role>(u"Role", 0x7D5),
    VxPropGet<&IVxXMPPRoomRosterItem::Get_Affiliation>(u"Affiliation", 0x7D6),
    VxPropPut<&IVxXMPPRoomRosterItem::Set_Affiliation>(u"Affiliation", 0x7D6),
};

// Both members are read-only. Their numbers are those of NickName and RoomJID in the table above,
// so a number means something only together with its interface.
constexpr MemberDesc kPPRoomRoster[] = {
    VxPropGet<&IVxXMPPRoomRoster::Get_Count>(u"Count", 0x7D1),
    VxPropGet<&IVxXMPPRoomRoster::Get_Items>(u"Items", 0x7D2),
};

// Twenty-one properties take the numbers 0x7D1 to 0x7E5 without a gap, in alphabetical order of
// their names. Changed and State have a get entry only; the other nineteen can be read and
// written. A new property belongs at 0x7E6 even if its name sorts earlier, since shifting the
// existing numbers would break callers of a dispatch interface that were built with them.
constexpr MemberDesc kPPRoomTransaction[] = {
    VxMethod<&IVxXMPPRoomTransaction::Fetch>(u"Fetch", 0x3E9),
    VxMethod<&IVxXMPPRoomTransaction::Update>(u"Update", 0x3EA),
    VxPropGet<&IVxXMPPRoomTransaction::Get_AllowInvite>(u"AllowInvite", 0x7D1),
    VxPropPut<&IVxXMPPRoomTransaction::Set_AllowInvite>(u"AllowInvite", 0x7D1),
    VxPropGet<&IVxXMPPRoomTransaction::Get_BroadcastList>(u"BroadcastList", 0x7D2),
    VxPropPut<&IVxXMPPRoomTransaction::Set_BroadcastList>(u"BroadcastList", 0x7D2),
    VxPropGet<&IVxXMPPRoomTransaction::Get_CanChangeNick>(u"CanChangeNick", 0x7D3),
    VxPropPut<&IVxXMPPRoomTransaction::Set_CanChangeNick>(u"CanChangeNick", 0x7D3),
    VxPropGet<&IVxXMPPRoomTransaction::Get_CanChangeSubject>(u"CanChangeSubject", 0x7D4),
    VxPropPut<&IVxXMPPRoomTransaction::Set_CanChangeSubject>(u"CanChangeSubject", 0x7D4),
    VxPropGet<&IVxXMPPRoomTransaction::Get_CanEnableLogging>(u"CanEnableLogging", 0x7D5),
    VxPropPut<&IVxXMPPRoomTransaction::Set_CanEnableLogging>(u"CanEnableLogging", 0x7D5),
    VxPropGet<&IVxXMPPRoomTransaction::Get_CanRegistration>(u"CanRegistration", 0x7D6),
    VxPropPut<&IVxXMPPRoomTransaction::Set_CanRegistration>(u"CanRegistration", 0x7D6),
    VxPropGet<&IVxXMPPRoomTransaction::Get_Changed>(u"Changed", 0x7D7),
    VxPropGet<&IVxXMPPRoomTransaction::Get_IsMembersOnly>(u"IsMembersOnly", 0x7D8),
    VxPropPut<&IVxXMPPRoomTransaction::Set_IsMembersOnly>(u"IsMembersOnly", 0x7D8),
    VxPropGet<&IVxXMPPRoomTransaction::Get_IsModeratedRoom>(u"IsModeratedRoom", 0x7D9),
    VxPropPut<&IVxXMPPRoomTransaction::Set_IsModeratedRoom>(u"IsModeratedRoom", 0x7D9),
    VxPropGet<&IVxXMPPRoomTransaction::Get_IsPersistentRoom>(u"IsPersistentRoom", 0x7DA),
    VxPropPut<&IVxXMPPRoomTransaction::Set_IsPersistentRoom>(u"IsPersistentRoom", 0x7DA),
    VxPropGet<&IVxXMPPRoomTransaction::Get_IsProtectedRoom>(u"IsProtectedRoom", 0x7DB),
    VxPropPut<&IVxXMPPRoomTransaction::Set_IsProtectedRoom>(u"IsProtectedRoom", 0x7DB),
    VxPropGet<&IVxXMPPRoomTransaction::Get_IsPublicRoom>(u"IsPublicRoom", 0x7DC),
    VxPropPut<&IVxXMPPRoomTransaction::Set_IsPublicRoom>(u"IsPublicRoom", 0x7DC),
    VxPropGet<&IVxXMPPRoomTransaction::Get_IsReservedNick>(u"IsReservedNick", 0x7DD),
    VxPropPut<&IVxXMPPRoomTransaction::Set_IsReservedNick>(u"IsReservedNick", 0x7DD),
    VxPropGet<&IVxXMPPRoomTransaction::Get_MaxUsers>(u"MaxUsers", 0x7DE),
    VxPropPut<&IVxXMPPRoomTransaction::Set_MaxUsers>(u"MaxUsers", 0x7DE),
    VxPropGet<&IVxXMPPRoomTransaction::Get_Password>(u"Password", 0x7DF),
    VxPropPut<&IVxXMPPRoomTransaction::Set_Password>(u"Password", 0x7DF),
    VxPropGet<&IVxXMPPRoomTransaction::Get_RoomAdminList>(u"RoomAdminList", 0x7E0),
    VxPropPut<&IVxXMPPRoomTransaction::Set_RoomAdminList>(u"RoomAdminList", 0x7E0),
    VxPropGet<&IVxXMPPRoomTransaction::Get_RoomDesc>(u"RoomDesc", 0x7E1),
    VxPropPut<&IVxXMPPRoomTransaction::Set_RoomDesc>(u"RoomDesc", 0x7E1),
    VxPropGet<&IVxXMPPRoomTransaction::Get_RoomName>(u"RoomName", 0x7E2),
    VxPropPut<&IVxXMPPRoomTransaction::Set_RoomName>(u"RoomName", 0x7E2),
    VxPropGet<&IVxXMPPRoomTransaction::Get_RoomOwnerList>(u"RoomOwnerList", 0x7E3),
    VxPropPut<&IVxXMPPRoomTransaction::Set_RoomOwnerList>(u"RoomOwnerList", 0x7E3),
    VxPropGet<&IVxXMPPRoomTransaction::Get_State>(u"State", 0x7E4),
    VxPropGet<&IVxXMPPRoomTransaction::Get_WhoConfirmJID>(u"WhoConfirmJID", 0x7E5),
    VxPropPut<&IVxXMPPRoomTransaction::Set_WhoConfirmJID>(u"WhoConfirmJID", 0x7E5),
};

// Each of the six properties, 0x7D1 to 0x7D6, has both a get and a put entry. Update has the
// number 0x3EA here as in kPPRoomTransaction, but 0x3E9 is RegisterRoom in this table and Fetch in
// that one.
constexpr MemberDesc kPPRegisterRoom[] = {
    VxMethod<&IVxXMPPRegisterRoom::RegisterRoom>(u"RegisterRoom", 0x3E9),
    VxMethod<&IVxXMPPRegisterRoom::Update>(u"Update", 0x3EA),
    VxPropGet<&IVxXMPPRegisterRoom::Get_FirstName>(u"FirstName", 0x7D1),
    VxPropPut<&IVxXMPPRegisterRoom::Set_FirstName>(u"FirstName", 0x7D1),
    VxPropGet<&IVxXMPPRegisterRoom::Get_LastName>(u"LastName", 0x7D2),
    VxPropPut<&IVxXMPPRegisterRoom::Set_LastName>(u"LastName", 0x7D2),
    VxPropGet<&IVxXMPPRegisterRoom::Get_RoomNick>(u"RoomNick", 0x7D3),
    VxPropPut<&IVxXMPPRegisterRoom::Set_RoomNick>(u"RoomNick", 0x7D3),
    VxPropGet<&IVxXMPPRegisterRoom::Get_Url>(u"Url", 0x7D4),
    VxPropPut<&IVxXMPPRegisterRoom::Set_Url>(u"Url", 0x7D4),
    VxPropGet<&IVxXMPPRegisterRoom::Get_Email>(u"Email", 0x7D5),
    VxPropPut<&IVxXMPPRegisterRoom::Set_Email>(u"Email", 0x7D5),
    VxPropGet<&IVxXMPPRegisterRoom::Get_Faqentry>(u"Faqentry", 0x7D6),
    VxPropPut<&IVxXMPPRegisterRoom::Set_Faqentry>(u"Faqentry", 0x7D6),
};

// The entries are not in number order: UnBan stands beside Ban but has 0x3F6, the number after
// UpdateItemsWithAffi. The next free method number is therefore 0x3F7, not the one after the last
// method line, and the next free property number is 0x7DE. JID, Roster, Option, Chat, User and
// RoomState are read-only. Option2 is a property of its own beside Option, writable and with its
// own number.
constexpr MemberDesc kPPConferenceRoom[] = {
    VxMethod<&IVxXMPPConferenceRoom::Join>(u"Join", 0x3E9),
    VxMethod<&IVxXMPPConferenceRoom::Command>(u"Command", 0x3EA),
    VxMethod<&IVxXMPPConferenceRoom::Invite>(u"Invite", 0x3EB),
    VxMethod<&IVxXMPPConferenceRoom::Ban>(u"Ban", 0x3EC),
    VxMethod<&IVxXMPPConferenceRoom::UnBan>(u"UnBan", 0x3F6),
    VxMethod<&IVxXMPPConferenceRoom::Kick>(u"Kick", 0x3ED),
    VxMethod<&IVxXMPPConferenceRoom::Leave>(u"Leave", 0x3EE),
    VxMethod<&IVxXMPPConferenceRoom::DropRoom>(u"DropRoom", 0x3EF),
    VxMethod<&IVxXMPPConferenceRoom::RequestVoice>(u"RequestVoice", 0x3F0),
    VxMethod<&IVxXMPPConferenceRoom::Register>(u"Register", 0x3F1),
    VxMethod<&IVxXMPPConferenceRoom::QueryItemsByRole>(u"QueryItemsByRole", 0x3F2),
    VxMethod<&IVxXMPPConferenceRoom::QueryItemsByAffi>(u"QueryItemsByAffi", 0x3F3),
    VxMethod<&IVxXMPPConferenceRoom::UpdateItemsWithRole>(u"UpdateItemsWithRole", 0x3F4),
    VxMethod<&IVxXMPPConferenceRoom::UpdateItemsWithAffi>(u"UpdateItemsWithAffi", 0x3F5),
    VxPropGet<&IVxXMPPConferenceRoom::Get_JID>(u"JID", 0x7D1),
    VxPropGet<&IVxXMPPConferenceRoom::Get_NickName>(u"NickName", 0x7D2),
    VxPropPut<&IVxXMPPConferenceRoom::Set_NickName>(u"NickName", 0x7D2),
    VxPropGet<&IVxXMPPConferenceRoom::Get_Password>(u"Password", 0x7D3),
    VxPropPut<&IVxXMPPConferenceRoom::Set_Password>(u"Password", 0x7D3),
    VxPropGet<&IVxXMPPConferenceRoom::Get_History>(u"History", 0x7D4),
    VxPropPut<&IVxXMPPConferenceRoom::Set_History>(u"History", 0x7D4),
    VxPropGet<&IVxXMPPConferenceRoom::Get_Roster>(u"Roster", 0x7D5),
    VxPropGet<&IVxXMPPConferenceRoom::Get_Subject>(u"Subject", 0x7D6),
    VxPropPut<&IVxXMPPConferenceRoom::Set_Subject>(u"Subject", 0x7D6),
    VxPropGet<&IVxXMPPConferenceRoom::Get_Option>(u"Option", 0x7D7),
    VxPropGet<&IVxXMPPConferenceRoom::Get_Chat>(u"Chat", 0x7D8),
    VxPropGet<&IVxXMPPConferenceRoom::Get_RoomType>(u"RoomType", 0x7D9),
    VxPropPut<&IVxXMPPConferenceRoom::Set_RoomType>(u"RoomType", 0x7D9),
    VxPropGet<&IVxXMPPConferenceRoom::Get_User>(u"User", 0x7DA),
    VxPropGet<&IVxXMPPConferenceRoom::Get_RoomState>(u"RoomState", 0x7DB),
    VxPropGet<&IVxXMPPConferenceRoom::Get_Option2>(u"Option2", 0x7DC),
    VxPropPut<&IVxXMPPConferenceRoom::Set_Option2>(u"Option2", 0x7DC),
    VxPropGet<&IVxXMPPConferenceRoom::Get_RegisterRoom>(u"RegisterRoom", 0x7DD),
    VxPropPut<&IVxXMPPConferenceRoom::Set_RegisterRoom>(u"RegisterRoom", 0x7DD),
};

// Methods only, so no number from the property range is in use here.
constexpr MemberDesc kPPConference[] = {
    VxMethod<&IVxXMPPConference::CreateRoom>(u"CreateRoom", 0x3E9),
    VxMethod<&IVxXMPPConference::QueryTempRoomName>(u"QueryTempRoomName", 0x3EA),
};

} // namespace

// A constexpr object at namespace scope has internal linkage by default; extern lets other units
// that declare these descriptions link to them. The array named in each line must belong to the
// interface named beside it: the arrays share one element type, so the compiler would not notice a
// swapped pair.
extern constexpr TypeDesc kTypeIVxXMPPRoomRosterItem{TypeKind::Dispatch, u"IVxXMPPRoomRosterItem", IVxXMPPRoomRosterItem::iid, kPPRoomRosterItem, {}};
extern constexpr TypeDesc kTypeIVxXMPPRoomRoster{TypeKind::Dispatch, u"IVxXMPPRoomRoster", IVxXMPPRoomRoster::iid, kPPRoomRoster, {}};
extern constexpr TypeDesc kTypeIVxXMPPRoomTransaction{TypeKind::Dispatch, u"IVxXMPPRoomTransaction", IVxXMPPRoomTransaction::iid, kPPRoomTransaction, {}};
// This describes the IVxXMPPRegisterRoom interface itself; the RegisterRoom property of a
// conference room is an entry of kPPConferenceRoom.
extern constexpr TypeDesc kTypeIVxXMPPRegisterRoom{TypeKind::Dispatch, u"IVxXMPPRegisterRoom", IVxXMPPRegisterRoom::iid, kPPRegisterRoom, {}};
extern constexpr TypeDesc kTypeIVxXMPPConferenceRoom{TypeKind::Dispatch, u"IVxXMPPConferenceRoom", IVxXMPPConferenceRoom::iid, kPPConferenceRoom, {}};
// As with the lines above, the initialiser is a constant expression, so the description is
// complete before any code runs at start-up, and the array it is built from lasts as long as the
// program.
extern constexpr TypeDesc kTypeIVxXMPPConference{TypeKind::Dispatch, u"IVxXMPPConference", IVxXMPPConference::iid, kPPConference, {}};

} // namespace vx
