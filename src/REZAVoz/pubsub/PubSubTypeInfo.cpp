/*
 * Builds the constant tables that describe the publish-subscribe interfaces for calls by name or
 * number. Each member table ties a name and a dispatch id to a method of the interface, and a
 * TypeDesc at the end joins that table to the interface's name and iid. The tables stay private to
 * this unit, and other code reaches them through the TypeDesc objects. The ids are written out by
 * hand, so a change to an interface has to be carried over here.
 */
#include "REZAVoz/pubsub/PubSubTypeInfo.h"

#include "REZAVoz/VxREZAVozrary.h"
#include "platform/disp/MemberTable.h"

namespace vx {

namespace {

// Ids count only within one table: 0x3EC is Subscribe here but Retrieve in kPubSubNode. Scripts
// and compiled clients may hold on to an id, so a new member needs an unused number and the
// present ones must keep theirs.
constexpr MemberDesc kPubSub[] = {
    VxMethod<&IVxXMPPPubSub::CreateNode>(u"CreateNode", 0x3EA),
    VxMethod<&IVxXMPPPubSub::DeleteNode>(u"DeleteNode", 0x3EB),
    VxMethod<&IVxXMPPPubSub::Subscribe>(u"Subscribe", 0x3EC),
    VxMethod<&IVxXMPPPubSub::UnSubscribe>(u"UnSubscribe", 0x3ED),
    VxPropGet<&IVxXMPPPubSub::Get_MyNodesCount>(u"MyNodesCount", 0x7D1),
    VxPropGet<&IVxXMPPPubSub::Get_MyNodes>(u"MyNodes", 0x7D2),
};

// The method ids jump from 0x3E9 to 0x3EC. They are explicit and do not follow from the position
// in the table, so reordering lines is harmless while renumbering is not.
constexpr MemberDesc kPubSubNode[] = {
    VxMethod<&IVxXMPPPubSubNode::NewEntry>(u"NewEntry", 0x3E9),
    VxMethod<&IVxXMPPPubSubNode::Retrieve>(u"Retrieve", 0x3EC),
    VxMethod<&IVxXMPPPubSubNode::Publish>(u"Publish", 0x3ED),
    VxMethod<&IVxXMPPPubSubNode::DeleteItem>(u"DeleteItem", 0x3EE),
    VxMethod<&IVxXMPPPubSubNode::Config>(u"Config", 0x3EF),
    VxPropGet<&IVxXMPPPubSubNode::Get_JID>(u"JID", 0x7D1),
    VxPropGet<&IVxXMPPPubSubNode::Get_Node>(u"Node", 0x7D2),
    VxPropGet<&IVxXMPPPubSubNode::Get_Affiliations>(u"Affiliations", 0x7D3),
    VxPropGet<&IVxXMPPPubSubNode::Get_SubStates>(u"SubStates", 0x7D4),
    VxPropGet<&IVxXMPPPubSubNode::Get_MetaData>(u"MetaData", 0x7D5),
};

// A readable and writable property takes two rows with the same name and id, one for the getter
// and one for the setter; the kind of access picks the row.
constexpr MemberDesc kPubSubEntry[] = {
    VxPropGet<&IVxXMPPPubSubEntry::Get_XML>(u"XML", 0x7D1),
    VxPropPut<&IVxXMPPPubSubEntry::Set_XML>(u"XML", 0x7D1),
};

// XML is absent here because IVxXMPPPubSubAtomEntry derives from IDispatch directly and not from
// IVxXMPPPubSubEntry. The two time properties carry a double, the others a string.
constexpr MemberDesc kAtomEntry[] = {
    VxPropGet<&IVxXMPPPubSubAtomEntry::Get_Title>(u"Title", 0x7D1),
    VxPropPut<&IVxXMPPPubSubAtomEntry::Set_Title>(u"Title", 0x7D1),
    VxPropGet<&IVxXMPPPubSubAtomEntry::Get_Summary>(u"Summary", 0x7D2),
    VxPropPut<&IVxXMPPPubSubAtomEntry::Set_Summary>(u"Summary", 0x7D2),
    VxPropGet<&IVxXMPPPubSubAtomEntry::Get_Ref>(u"Ref", 0x7D3),
    VxPropPut<&IVxXMPPPubSubAtomEntry::Set_Ref>(u"Ref", 0x7D3),
    VxPropGet<&IVxXMPPPubSubAtomEntry::Get_LinkType>(u"LinkType", 0x7D4),
    VxPropPut<&IVxXMPPPubSubAtomEntry::Set_LinkType>(u"LinkType", 0x7D4),
    VxPropGet<&IVxXMPPPubSubAtomEntry::Get_Href>(u"Href", 0x7D5),
    VxPropPut<&IVxXMPPPubSubAtomEntry::Set_Href>(u"Href", 0x7D5),
    VxPropGet<&IVxXMPPPubSubAtomEntry::Get_ID>(u"ID", 0x7D6),
    VxPropPut<&IVxXMPPPubSubAtomEntry::Set_ID>(u"ID", 0x7D6),
    VxPropGet<&IVxXMPPPubSubAtomEntry::Get_PublishedTime>(u"PublishedTime", 0x7D7),
    VxPropPut<&IVxXMPPPubSubAtomEntry::Set_PublishedTime>(u"PublishedTime", 0x7D7),
    VxPropGet<&IVxXMPPPubSubAtomEntry::Get_UpdatedTime>(u"UpdatedTime", 0x7D8),
    VxPropPut<&IVxXMPPPubSubAtomEntry::Set_UpdatedTime>(u"UpdatedTime", 0x7D8),
};

// As with the Atom table, this covers only the interface's own members; the entry's XML text is
// reached through IVxXMPPPubSubEntry.
constexpr MemberDesc kRss2Entry[] = {
    VxPropGet<&IVxXMPPPubSubRss2Entry::Get_Title>(u"Title", 0x7D1),
    VxPropPut<&IVxXMPPPubSubRss2Entry::Set_Title>(u"Title", 0x7D1),
    VxPropGet<&IVxXMPPPubSubRss2Entry::Get_Description>(u"Description", 0x7D2),
    VxPropPut<&IVxXMPPPubSubRss2Entry::Set_Description>(u"Description", 0x7D2),
    VxPropGet<&IVxXMPPPubSubRss2Entry::Get_Link>(u"Link", 0x7D3),
    VxPropPut<&IVxXMPPPubSubRss2Entry::Set_Link>(u"Link", 0x7D3),
    VxPropGet<&IVxXMPPPubSubRss2Entry::Get_PubDate>(u"PubDate", 0x7D4),
    VxPropPut<&IVxXMPPPubSubRss2Entry::Set_PubDate>(u"PubDate", 0x7D4),
};

// Only ID has a setter row; Entry, JID and Node can be read but not assigned.
constexpr MemberDesc kItem[] = {
    VxPropGet<&IVxXMPPPubSubItem::Get_ID>(u"ID", 0x7D1),
    VxPropPut<&IVxXMPPPubSubItem::Set_ID>(u"ID", 0x7D1),
    VxPropGet<&IVxXMPPPubSubItem::Get_Entry>(u"Entry", 0x7D2),
    VxPropGet<&IVxXMPPPubSubItem::Get_JID>(u"JID", 0x7D3),
    VxPropGet<&IVxXMPPPubSubItem::Get_Node>(u"Node", 0x7D4),
};

// All four are read-only, and Items is a property with an argument, the index or item id.
constexpr MemberDesc kItemList[] = {
    VxPropGet<&IVxXMPPPubSubItemList::Get_Count>(u"Count", 0x7D1),
    VxPropGet<&IVxXMPPPubSubItemList::Get_Items>(u"Items", 0x7D2),
    VxPropGet<&IVxXMPPPubSubItemList::Get_JID>(u"JID", 0x7D3),
    VxPropGet<&IVxXMPPPubSubItemList::Get_Node>(u"Node", 0x7D4),
};

} // namespace

// A constexpr object at namespace scope has internal linkage by default; extern, matching the
// declarations in the header, lets other units refer to these objects.
extern constexpr TypeDesc kTypeIVxXMPPPubSub{TypeKind::Dispatch, u"IVxXMPPPubSub", IVxXMPPPubSub::iid, kPubSub, {}};
extern constexpr TypeDesc kTypeIVxXMPPPubSubNode{TypeKind::Dispatch, u"IVxXMPPPubSubNode", IVxXMPPPubSubNode::iid,
                                                 kPubSubNode, {}};
extern constexpr TypeDesc kTypeIVxXMPPPubSubEntry{TypeKind::Dispatch, u"IVxXMPPPubSubEntry", IVxXMPPPubSubEntry::iid,
                                                  kPubSubEntry, {}};
extern constexpr TypeDesc kTypeIVxXMPPPubSubAtomEntry{TypeKind::Dispatch, u"IVxXMPPPubSubAtomEntry",
                                                      IVxXMPPPubSubAtomEntry::iid, kAtomEntry, {}};
extern constexpr TypeDesc kTypeIVxXMPPPubSubRss2Entry{TypeKind::Dispatch, u"IVxXMPPPubSubRss2Entry",
                                                      IVxXMPPPubSubRss2Entry::iid, kRss2Entry, {}};
extern constexpr TypeDesc kTypeIVxXMPPPubSubItem{TypeKind::Dispatch, u"IVxXMPPPubSubItem", IVxXMPPPubSubItem::iid,
                                                 kItem, {}};
extern constexpr TypeDesc kTypeIVxXMPPPubSubItemList{TypeKind::Dispatch, u"IVxXMPPPubSubItemList",
                                                     IVxXMPPPubSubItemList::iid, kItemList, {}};

} // namespace vx
