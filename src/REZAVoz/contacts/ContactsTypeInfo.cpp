/*
 * Binds the C++ methods of the contact interfaces to the names and numbers under which automation
 * callers reach them. Each table row pairs a member pointer with a name and a number, and the
 * descriptors at the end join a table to its interface's name and iid. Methods are numbered from
 * the 0x3E9 range and properties from the 0x7D1 range, separately for each interface. Callers may
 * have bound to a number, so a published one must not be moved or reused. Everything is constexpr,
 * so no table depends on start-up order.
 */
#include "REZAVoz/contacts/ContactsTypeInfo.h"

#include "REZAVoz/VxREZAVozrary.h"
#include "platform/disp/MemberTable.h"

namespace vx {

namespace {

// Numbers are written out and do not follow from a row's position: Add starts at 0x3EA here, while
// the other tables with methods start at 0x3E9. Items is a property that takes an argument, an
// address or an index.
constexpr MemberDesc kRoster[] = {
    VxMethod<&IVxXMPPRoster::Add>(u"Add", 0x3EA),
    VxMethod<&IVxXMPPRoster::Remove>(u"Remove", 0x3EB),
    VxPropGet<&IVxXMPPRoster::Get_Items>(u"Items", 0x7D1),
    VxPropGet<&IVxXMPPRoster::Get_Count>(u"Count", 0x7D2),
};

// A writable property takes two rows, a get and a put, which must share name and number, as Name
// does with 0x7D3. A property with a get row alone is read-only to automation callers.
constexpr MemberDesc kRosterItem[] = {
    VxMethod<&IVxXMPPRosterItem::Subscribe>(u"Subscribe", 0x3E9),
    VxMethod<&IVxXMPPRosterItem::UnSubscribe>(u"UnSubscribe", 0x3EA),
    VxMethod<&IVxXMPPRosterItem::ResPresence>(u"ResPresence", 0x3EB),
    VxMethod<&IVxXMPPRosterItem::Authorize>(u"Authorize", 0x3EC),
    VxPropGet<&IVxXMPPRosterItem::Get_JID>(u"JID", 0x7D1),
    VxPropGet<&IVxXMPPRosterItem::Get_ResourceList>(u"ResourceList", 0x7D2),
    VxPropGet<&IVxXMPPRosterItem::Get_Name>(u"Name", 0x7D3),
    VxPropPut<&IVxXMPPRosterItem::Set_Name>(u"Name", 0x7D3),
    VxPropGet<&IVxXMPPRosterItem::Get_Group>(u"Group", 0x7D4),
    VxPropPut<&IVxXMPPRosterItem::Set_Group>(u"Group", 0x7D4),
    VxPropGet<&IVxXMPPRosterItem::Get_SubscriptionState>(u"SubscriptionState", 0x7D5),
    VxPropGet<&IVxXMPPRosterItem::Get_Roster>(u"Roster", 0x7D6),
    VxPropGet<&IVxXMPPRosterItem::Get_Presence>(u"Presence", 0x7D7),
    VxPropGet<&IVxXMPPRosterItem::Get_VCard>(u"VCard", 0x7D8),
    VxPropGet<&IVxXMPPRosterItem::Get_Blocked>(u"Blocked", 0x7D9),
    VxPropPut<&IVxXMPPRosterItem::Set_Blocked>(u"Blocked", 0x7D9),
    VxPropGet<&IVxXMPPRosterItem::Get_FullJID>(u"FullJID", 0x7DA),
    VxPropGet<&IVxXMPPRosterItem::Get_SubGroup>(u"SubGroup", 0x7DB),
};

// JID has a put row here, unlike in kRosterItem. Numbers hold within one interface only: Name is
// 0x7D2 in this table and 0x7D3 in kRosterItem.
constexpr MemberDesc kRosterAddItem[] = {
    VxPropGet<&IVxXMPPRosterAddItem::Get_JID>(u"JID", 0x7D1),
    VxPropPut<&IVxXMPPRosterAddItem::Set_JID>(u"JID", 0x7D1),
    VxPropGet<&IVxXMPPRosterAddItem::Get_Name>(u"Name", 0x7D2),
    VxPropPut<&IVxXMPPRosterAddItem::Set_Name>(u"Name", 0x7D2),
    VxPropGet<&IVxXMPPRosterAddItem::Get_Group>(u"Group", 0x7D3),
    VxPropPut<&IVxXMPPRosterAddItem::Set_Group>(u"Group", 0x7D3),
};

// There are no put rows: status, priority and show are changed together through ChangePresence,
// and the picture through ChangeImage.
constexpr MemberDesc kPresence[] = {
    VxMethod<&IVxXMPPPresence::ChangePresence>(u"ChangePresence", 0x3E9),
    VxMethod<&IVxXMPPPresence::ChangeImage>(u"ChangeImage", 0x3EA),
    VxPropGet<&IVxXMPPPresence::Get_Status>(u"Status", 0x7D1),
    VxPropGet<&IVxXMPPPresence::Get_Priority>(u"Priority", 0x7D2),
    VxPropGet<&IVxXMPPPresence::Get_Show>(u"Show", 0x7D3),
    VxPropGet<&IVxXMPPPresence::Get_Stamp>(u"Stamp", 0x7D4),
    VxPropGet<&IVxXMPPPresence::Get_HeadImage>(u"HeadImage", 0x7D5),
};

// Active and Default are methods here and take the name of the list to choose. In kPrivacyList the
// same two names are read-only properties of one list.
constexpr MemberDesc kPrivacy[] = {
    VxMethod<&IVxXMPPPrivacy::New>(u"New", 0x3E9),
    VxMethod<&IVxXMPPPrivacy::Active>(u"Active", 0x3EA),
    VxMethod<&IVxXMPPPrivacy::Default>(u"Default", 0x3EB),
    VxMethod<&IVxXMPPPrivacy::Remove>(u"Remove", 0x3EC),
    VxMethod<&IVxXMPPPrivacy::Fetch>(u"Fetch", 0x3ED),
    VxPropGet<&IVxXMPPPrivacy::Get_Lists>(u"Lists", 0x7D1),
    VxPropGet<&IVxXMPPPrivacy::Get_Count>(u"Count", 0x7D2),
};

// Name is the only property with a put row. Items takes a plain integer position here, whereas
// Lists in kPrivacy takes a name or an index.
constexpr MemberDesc kPrivacyList[] = {
    VxMethod<&IVxXMPPPrivacyList::Add>(u"Add", 0x3E9),
    VxMethod<&IVxXMPPPrivacyList::Remove>(u"Remove", 0x3EA),
    VxMethod<&IVxXMPPPrivacyList::Update>(u"Update", 0x3EB),
    VxMethod<&IVxXMPPPrivacyList::Clear>(u"Clear", 0x3EC),
    VxPropGet<&IVxXMPPPrivacyList::Get_Name>(u"Name", 0x7D1),
    VxPropPut<&IVxXMPPPrivacyList::Set_Name>(u"Name", 0x7D1),
    VxPropGet<&IVxXMPPPrivacyList::Get_Items>(u"Items", 0x7D2),
    VxPropGet<&IVxXMPPPrivacyList::Get_Count>(u"Count", 0x7D3),
    VxPropGet<&IVxXMPPPrivacyList::Get_Active>(u"Active", 0x7D4),
    VxPropGet<&IVxXMPPPrivacyList::Get_Default>(u"Default", 0x7D5),
};

// The numbering skips 0x7D5: Order is 0x7D4 and OptionMessage 0x7D6. Closing the gap would
// renumber the four options and misdirect callers that already use these numbers.
constexpr MemberDesc kPrivacyItem[] = {
    VxPropGet<&IVxXMPPPrivacyItem::Get_Types>(u"Types", 0x7D1),
    VxPropPut<&IVxXMPPPrivacyItem::Set_Types>(u"Types", 0x7D1),
    VxPropGet<&IVxXMPPPrivacyItem::Get_Value>(u"Value", 0x7D2),
    VxPropPut<&IVxXMPPPrivacyItem::Set_Value>(u"Value", 0x7D2),
    VxPropGet<&IVxXMPPPrivacyItem::Get_Allow>(u"Allow", 0x7D3),
    VxPropPut<&IVxXMPPPrivacyItem::Set_Allow>(u"Allow", 0x7D3),
    VxPropGet<&IVxXMPPPrivacyItem::Get_Order>(u"Order", 0x7D4),
    VxPropPut<&IVxXMPPPrivacyItem::Set_Order>(u"Order", 0x7D4),
    VxPropGet<&IVxXMPPPrivacyItem::Get_OptionMessage>(u"OptionMessage", 0x7D6),
    VxPropPut<&IVxXMPPPrivacyItem::Set_OptionMessage>(u"OptionMessage", 0x7D6),
    VxPropGet<&IVxXMPPPrivacyItem::Get_OptionPresenceIn>(u"OptionPresenceIn", 0x7D7),
    VxPropPut<&IVxXMPPPrivacyItem::Set_OptionPresenceIn>(u"OptionPresenceIn", 0x7D7),
    VxPropGet<&IVxXMPPPrivacyItem::Get_OptionPresenceOut>(u"OptionPresenceOut", 0x7D8),
    VxPropPut<&IVxXMPPPrivacyItem::Set_OptionPresenceOut>(u"OptionPresenceOut", 0x7D8),
    VxPropGet<&IVxXMPPPrivacyItem::Get_OptionIQ>(u"OptionIQ", 0x7D9),
    VxPropPut<&IVxXMPPPrivacyItem::Set_OptionIQ>(u"OptionIQ", 0x7D9),
};

// 0x3EA is unused between AddConference and Remove, and the later methods keep their numbers
// regardless. Remove takes the bookmark object, Delete its index.
constexpr MemberDesc kBookmarkList[] = {
    VxMethod<&IVxXMPPBookmarkList::AddConference>(u"AddConference", 0x3E9),
    VxMethod<&IVxXMPPBookmarkList::Remove>(u"Remove", 0x3EB),
    VxMethod<&IVxXMPPBookmarkList::Delete>(u"Delete", 0x3EC),
    VxMethod<&IVxXMPPBookmarkList::Fetch>(u"Fetch", 0x3ED),
    VxMethod<&IVxXMPPBookmarkList::Save>(u"Save", 0x3EE),
    VxPropGet<&IVxXMPPBookmarkList::Get_Items>(u"Items", 0x7D1),
    VxPropGet<&IVxXMPPBookmarkList::Get_Count>(u"Count", 0x7D2),
};

// JID has no put row: a bookmark gets its address when it is created, and the other properties
// stay editable.
constexpr MemberDesc kBKConference[] = {
    VxPropGet<&IVxXMPPBKConference::Get_JID>(u"JID", 0x7D1),
    VxPropGet<&IVxXMPPBKConference::Get_Name>(u"Name", 0x7D2),
    VxPropPut<&IVxXMPPBKConference::Set_Name>(u"Name", 0x7D2),
    VxPropGet<&IVxXMPPBKConference::Get_NickName>(u"NickName", 0x7D3),
    VxPropPut<&IVxXMPPBKConference::Set_NickName>(u"NickName", 0x7D3),
    VxPropGet<&IVxXMPPBKConference::Get_Password>(u"Password", 0x7D4),
    VxPropPut<&IVxXMPPBKConference::Set_Password>(u"Password", 0x7D4),
    VxPropGet<&IVxXMPPBKConference::Get_AutoJoin>(u"AutoJoin", 0x7D5),
    VxPropPut<&IVxXMPPBKConference::Set_AutoJoin>(u"AutoJoin", 0x7D5),
};

} // namespace

// A constexpr object at namespace scope has internal linkage by default; extern matches the
// header's declarations and lets other source files link to the descriptor.
extern constexpr TypeDesc kTypeIVxXMPPRoster{TypeKind::Dispatch, u"IVxXMPPRoster", IVxXMPPRoster::iid, kRoster, {}};
extern constexpr TypeDesc kTypeIVxXMPPRosterItem{TypeKind::Dispatch, u"IVxXMPPRosterItem", IVxXMPPRosterItem::iid,
                                                 kRosterItem, {}};
// The iid is taken from the interface itself, so it is stated in one place. The name is a separate
// string that the compiler cannot compare with the interface.
extern constexpr TypeDesc kTypeIVxXMPPRosterAddItem{TypeKind::Dispatch, u"IVxXMPPRosterAddItem",
                                                    IVxXMPPRosterAddItem::iid, kRosterAddItem, {}};
extern constexpr TypeDesc kTypeIVxXMPPPresence{TypeKind::Dispatch, u"IVxXMPPPresence", IVxXMPPPresence::iid,
                                               kPresence, {}};
extern constexpr TypeDesc kTypeIVxXMPPPrivacy{TypeKind::Dispatch, u"IVxXMPPPrivacy", IVxXMPPPrivacy::iid, kPrivacy,
                                              {}};
// The tables all have the same element type, so pairing a descriptor with the wrong one, such as
// kPrivacyItem for kPrivacyList, would still compile. Check name, iid and table together when
// adding a descriptor.
extern constexpr TypeDesc kTypeIVxXMPPPrivacyList{TypeKind::Dispatch, u"IVxXMPPPrivacyList", IVxXMPPPrivacyList::iid,
                                                  kPrivacyList, {}};
extern constexpr TypeDesc kTypeIVxXMPPPrivacyItem{TypeKind::Dispatch, u"IVxXMPPPrivacyItem", IVxXMPPPrivacyItem::iid,
                                                  kPrivacyItem, {}};
extern constexpr TypeDesc kTypeIVxXMPPBookmarkList{TypeKind::Dispatch, u"IVxXMPPBookmarkList",
                                                   IVxXMPPBookmarkList::iid, kBookmarkList, {}};
extern constexpr TypeDesc kTypeIVxXMPPBKConference{TypeKind::Dispatch, u"IVxXMPPBKConference",
                                                   IVxXMPPBKConference::iid, kBKConference, {}};

} // namespace vx
