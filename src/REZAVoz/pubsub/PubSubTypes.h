// The interfaces and enumerations of the publish-subscribe family: the
// service's node list, its nodes, the items they hold and the Atom and RSS
// entries inside them. Declarations only.
#pragma once

#include "VxCommon/VxSDK.h"

#include <cstdint>

namespace vx {

struct IVxXMPPDataForm;
struct IVxXMPPTransaction;

enum TVxXMPPPubSubAffiliations : std::int32_t {
    XMPPpsaOwner = 1, XMPPpsaPublisher = 2, XMPPpsaMember = 3, XMPPpsaNone = 4, XMPPpsaOutcast = 5
};

enum TVxXMPPPubSubStates : std::int32_t {
    XMPPpssNone = 1, XMPPpssPending = 2, XMPPpssUnconfigured = 3, XMPPpssSubscribed = 4
};

inline constexpr GUID TYPEID_TVxXMPPPubSubAffiliations = "{75A39D5D-556D-42C4-9793-CBF853311E0F}"_guid;
inline constexpr GUID TYPEID_TVxXMPPPubSubStates = "{0F7703E3-D282-460F-9BB7-68E11BDD941A}"_guid;

// The payload of an item; its XML text is the element as published.
struct IVxXMPPPubSubEntry : IDispatch {
    static constexpr GUID iid = "{610842AB-447E-406A-B571-42324D12176E}"_guid;
    virtual HRESULT Get_XML(WideString* result) = 0;
    virtual HRESULT Set_XML(const WideString& value) = 0;
};

// An Atom entry; the times are local OLE dates.
struct IVxXMPPPubSubAtomEntry : IDispatch {
    static constexpr GUID iid = "{B76AB3AE-AA44-4D02-80EA-1ADA39070125}"_guid;
    virtual HRESULT Get_Title(WideString* result) = 0;
    virtual HRESULT Set_Title(const WideString& value) = 0;
    virtual HRESULT Get_Summary(WideString* result) = 0;
    virtual HRESULT Set_Summary(const WideString& value) = 0;
    virtual HRESULT Get_Ref(WideString* result) = 0;
    virtual HRESULT Set_Ref(const WideString& value) = 0;
    virtual HRESULT Get_LinkType(WideString* result) = 0;
    virtual HRESULT Set_LinkType(const WideString& value) = 0;
    virtual HRESULT Get_Href(WideString* result) = 0;
    virtual HRESULT Set_Href(const WideString& value) = 0;
    virtual HRESULT Get_ID(WideString* result) = 0;
    virtual HRESULT Set_ID(const WideString& value) = 0;
    virtual HRESULT Get_PublishedTime(double* result) = 0;
    virtual HRESULT Set_PublishedTime(double value) = 0;
    virtual HRESULT Get_UpdatedTime(double* result) = 0;
    virtual HRESULT Set_UpdatedTime(double value) = 0;
};

// The organisation's RSS-like entry; the date is a local OLE date.
struct IVxXMPPPubSubRss2Entry : IDispatch {
    static constexpr GUID iid = "{86B24752-12B6-4D82-B11A-E66A8BF38ADA}"_guid;
    virtual HRESULT Get_Title(WideString* result) = 0;
    virtual HRESULT Set_Title(const WideString& value) = 0;
    virtual HRESULT Get_Description(WideString* result) = 0;
    virtual HRESULT Set_Description(const WideString& value) = 0;
    virtual HRESULT Get_Link(WideString* result) = 0;
    virtual HRESULT Set_Link(const WideString& value) = 0;
    virtual HRESULT Get_PubDate(double* result) = 0;
    virtual HRESULT Set_PubDate(double value) = 0;
};

// One item of a node: its id, its entry (none for another payload or a
// retraction) and where it came from.
struct IVxXMPPPubSubItem : IDispatch {
    static constexpr GUID iid = "{D75688DA-E34C-48F9-B46A-A3B04889018F}"_guid;
    virtual HRESULT Get_ID(WideString* result) = 0;
    virtual HRESULT Set_ID(const WideString& value) = 0;
    virtual HRESULT Get_Entry(IVxXMPPPubSubEntry** result) = 0;
    virtual HRESULT Get_JID(WideString* result) = 0;
    virtual HRESULT Get_Node(WideString* result) = 0;
};

// Items of a node, in the order the service sent them; Items takes an index or an item id.
struct IVxXMPPPubSubItemList : IDispatch {
    static constexpr GUID iid = "{E14BB248-B7C9-445A-A3F0-75702C1FC45F}"_guid;
    virtual HRESULT Get_Count(std::int32_t* result) = 0;
    virtual HRESULT Get_Items(const Variant& valIndexOrID, IVxXMPPPubSubItem** result) = 0;
    virtual HRESULT Get_JID(WideString* result) = 0;
    virtual HRESULT Get_Node(WideString* result) = 0;
};

// One node of a publish-subscribe service.
struct IVxXMPPPubSubNode : IDispatch {
    static constexpr GUID iid = "{19835B44-AA9E-4BB6-B377-DCD35533DF2D}"_guid;
    virtual HRESULT NewEntry(const GUID& valEntryIID, IVxXMPPPubSubEntry** result) = 0;
    virtual HRESULT Retrieve(std::int32_t valMax, IVxXMPPPubSubItemList** result) = 0;
    virtual HRESULT Publish(const WideString& valItemID, IVxXMPPPubSubEntry* ppValXMLEntry) = 0;
    virtual HRESULT DeleteItem(const WideString& valID) = 0;
    virtual HRESULT Config(IVxXMPPTransaction** result) = 0;
    virtual HRESULT Get_JID(WideString* result) = 0;
    virtual HRESULT Get_Node(WideString* result) = 0;
    virtual HRESULT Get_Affiliations(TVxXMPPPubSubAffiliations* result) = 0;
    virtual HRESULT Get_SubStates(TVxXMPPPubSubStates* result) = 0;
    virtual HRESULT Get_MetaData(IVxXMPPDataForm** result) = 0;
};

// A publish-subscribe service: the nodes the user created or follows.
struct IVxXMPPPubSub : IDispatch {
    static constexpr GUID iid = "{A5F527F0-3398-4BBD-A82C-E2443B7CF4B5}"_guid;
    virtual HRESULT CreateNode(const WideString& valNode) = 0;
    virtual HRESULT DeleteNode(const WideString& valNode) = 0;
    virtual HRESULT Subscribe(const WideString& valNode) = 0;
    virtual HRESULT UnSubscribe(const WideString& valNode) = 0;
    virtual HRESULT Get_MyNodesCount(std::int32_t* result) = 0;
    virtual HRESULT Get_MyNodes(const Variant& IndexOrNode, IVxXMPPPubSubNode** result) = 0;
};

} // namespace vx
