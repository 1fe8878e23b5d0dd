// The publish-subscribe service of a discovered entity: TVxXMPPPubSub keeps
// the nodes the user created or follows, creates, deletes, subscribes and
// unsubscribes, and turns the service's notifications into host events;
// TVxXMPPPubSubNode retrieves, publishes and retracts items and hands out the
// node's metadata and configuration. Every request waits for its answer in a
// nested pump of the main thread's loop. Main thread only.
#pragma once

#include "REZAVoz/discovery/VxXMPPService.h"
#include "REZAVoz/pubsub/VxXMPPPubSubItem.h"
#include "REZAVoz/session/VxXMPPIQ.h"

#include <vector>

namespace vx {

// Error conditions of the service's answers.
inline constexpr HRESULT PUBSUB_E_CONFLICT = MakeHResult(0x8004A349);
inline constexpr HRESULT PUBSUB_E_FEATURE_NOT_IMPLEMENTED = MakeHResult(0x8004A34A);
inline constexpr HRESULT PUBSUB_E_FORBIDDEN = MakeHResult(0x8004A34B);
inline constexpr HRESULT PUBSUB_E_ITEM_NOT_FOUND = MakeHResult(0x8004A34C);
inline constexpr HRESULT PUBSUB_E_NOT_ALLOWED = MakeHResult(0x8004A34D);
inline constexpr HRESULT PUBSUB_E_NOT_AUTHORIZED = MakeHResult(0x8004A34E);
inline constexpr HRESULT PUBSUB_E_PAYMENT_REQUIRED = MakeHResult(0x8004A34F);
inline constexpr HRESULT PUBSUB_E_REGISTRATION_REQUIRED = MakeHResult(0x8004A350);

// The result code of an error condition's name; E_FAIL for any other.
HRESULT PubSubErrorCode(WideStringView condition);
// The subscription text as its state ("subscribed" exactly...); 0 for any other text.
TVxXMPPPubSubStates StringToSubscribeState(WideStringView text);

// A "pubsub" request; SendSync raises the code of an error answer.
class TVxXMPPPubSubIQ : public TVxXMPPIQ {
public:
    TVxXMPPPubSubIQ();
    TXMLTag* SendSync() override;
};

class TVxXMPPPubSubNode : public VxImplements<TVxDispatchObject, IVxXMPPPubSubNode> {
public:
    TVxXMPPPubSubNode(const WideString& jid, const WideString& node, TVxXMPPPubSubAffiliations affiliations,
                      TVxXMPPPubSubStates states);

    HRESULT NewEntry(const GUID& valEntryIID, IVxXMPPPubSubEntry** result) override;
    HRESULT Retrieve(std::int32_t valMax, IVxXMPPPubSubItemList** result) override;
    HRESULT Publish(const WideString& valItemID, IVxXMPPPubSubEntry* ppValXMLEntry) override;
    HRESULT DeleteItem(const WideString& valID) override;
    HRESULT Config(IVxXMPPTransaction** result) override;
    HRESULT Get_JID(WideString* result) override;
    HRESULT Get_Node(WideString* result) override;
    HRESULT Get_Affiliations(TVxXMPPPubSubAffiliations* result) override;
    HRESULT Get_SubStates(TVxXMPPPubSubStates* result) override;
    HRESULT Get_MetaData(IVxXMPPDataForm** result) override;

    const WideString& Node() const noexcept { return FNode; }

private:
    WideString FJID;
    WideString FNode;
    TVxXMPPPubSubAffiliations FAffiliations;
    TVxXMPPPubSubStates FSubStates;
    ComPtr<IVxXMPPDataForm> FMetaData;
    TVxModuleObject FModuleObject;
};

class TVxXMPPPubSub : public VxImplements<TVxXMPPBaseService, IVxXMPPPubSub> {
public:
    // Listens for notifications, registers its events and loads the node
    // list; raises when the list request fails (a service that cannot list
    // subscriptions gives an empty list).
    explicit TVxXMPPPubSub(TVxXMPPService& service);
    ~TVxXMPPPubSub() override;

    HRESULT CreateNode(const WideString& valNode) override;
    HRESULT DeleteNode(const WideString& valNode) override;
    HRESULT Subscribe(const WideString& valNode) override;
    HRESULT UnSubscribe(const WideString& valNode) override;
    HRESULT Get_MyNodesCount(std::int32_t* result) override;
    HRESULT Get_MyNodes(const Variant& IndexOrNode, IVxXMPPPubSubNode** result) override;

    // A notification message of the session (only the service's own count).
    void MessageCallback(const TXMLTag& message);

private:
    void RefreshPubSubNodes();
    std::vector<ComPtr<TVxXMPPPubSubNode>>::iterator Find(const WideString& node);
    void Unbind();

    std::vector<ComPtr<TVxXMPPPubSubNode>> FList;
    int FEHMsgCallback = -1;
    std::int32_t FEHSubscibe = 0;
    std::int32_t FEHUnSubscribe = 0;
    std::int32_t FEHMessage = 0;
};

// Makes discovered entities that list the pub-sub feature hand out IVxXMPPPubSub. Main thread, at load.
void InstallPubSubFeature();

} // namespace vx
