// Publish-subscribe requests over TVxXMPPIQ, the service cache of the login
// and the event bus.
#include "REZAVoz/pubsub/VxXMPPPubSub.h"

#include "REZAVoz/discovery/VxXMPPTransaction.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxServiceManager.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include <algorithm>

namespace vx {

namespace {

// The same text as kPubSubFeature, kept apart by role: this one is the namespace written on
// requests, the other the feature under which InstallPubSubFeature registers the family.
constexpr const char16_t* kPubSubNS = u"http://jabber.org/protocol/pubsub";
constexpr const char16_t* kPubSubOwnerNS = u"http://jabber.org/protocol/pubsub#owner";
constexpr const char16_t* kPubSubFeature = u"http://jabber.org/protocol/pubsub";
// Picks out message stanzas that carry an event element in the event namespace; it does not look
// at the sender, which MessageCallback checks.
constexpr const char* kEventPath = "/packet/message/event[@xmlns=\"http://jabber.org/protocol/pubsub#event\"]";
constexpr int kRetrieveSeconds = 30;

// Reports by raising, so it is called inside the SafeCall body of the methods that take a node
// name, before any request is built.
void RaiseIfEmpty(const WideString& node)
{
    if (node.empty())
        RaiseHResult(E_FAIL);
}

// The service entity of that address and node, asked for its disco#info
// when it gave no form yet (an entity that answers nothing keeps none).
ComPtr<TVxXMPPService> KnownService(const WideString& jid, const WideString& node)
{
    if (!ServiceCatch)
        RaiseHResult(XMPP_E_NOT_CONNECTED);
    ComPtr<TVxXMPPService> service = ServiceCatch->QueryService(jid, node);
    ComPtr<IVxXMPPDataForm> form;
    OleCheck(service->Get_DataForm(form.ReleaseAndGetAddressOf()));
    // The form is not read again here. Get_MetaData asks the returned service for it afterwards,
    // while CreateNode and Subscribe make the call only for its effect on the cached entity.
    if (!form)
        service->DiscoInfo(VARIANT_TRUE);
    return service;
}

Variant AsDispatch(IDispatch* object) { return Variant(object); }

} // namespace

// Exact, case-sensitive lookup of a stanza error's condition name. A name that is not listed, or
// an empty one, becomes E_FAIL; RefreshPubSubNodes relies on the separate code for
// "feature-not-implemented".
HRESULT PubSubErrorCode(WideStringView condition)
{
    static constexpr std::pair<const char16_t*, HRESULT> table[] = {
        {u"conflict", PUBSUB_E_CONFLICT},
        {u"feature-not-implemented", PUBSUB_E_FEATURE_NOT_IMPLEMENTED},
        {u"forbidden", PUBSUB_E_FORBIDDEN},
        {u"item-not-found", PUBSUB_E_ITEM_NOT_FOUND},
        {u"not-allowed", PUBSUB_E_NOT_ALLOWED},
        {u"not-authorized", PUBSUB_E_NOT_AUTHORIZED},
        {u"payment-required", PUBSUB_E_PAYMENT_REQUIRED},
        {u"registration-required", PUBSUB_E_REGISTRATION_REQUIRED},
    };
    for (const auto& [name, code] : table)
        if (condition == name)
            return code;
    return E_FAIL;
}

TVxXMPPPubSubStates StringToSubscribeState(WideStringView text)
{
    static constexpr std::pair<const char16_t*, TVxXMPPPubSubStates> table[] = {
        {u"none", XMPPpssNone},
        {u"pending", XMPPpssPending},
        {u"unconfigured", XMPPpssUnconfigured},
        {u"subscribed", XMPPpssSubscribed},
    };
    for (const auto& [name, state] : table)
        if (text == name)
            return state;
    // Zero is no enumerator, since the states run from 1 to 4. It stands for an unknown word or an
    // empty one, while "pending" gives 2.
    return static_cast<TVxXMPPPubSubStates>(0);
}

// --- the request -----------------------------------------------------------------------

TVxXMPPPubSubIQ::TVxXMPPPubSubIQ()
{
    // Every request starts as a pubsub element in the general namespace; DeleteNode swaps in the
    // owner namespace before it sends.
    SetQueryTag(std::make_unique<TXMLTag>(u"pubsub"));
    SetXMLNS(kPubSubNS);
}

// Sends through the base class and turns an answer of type "error" into a raised code, so callers
// only go on with answers that are not errors. This is why Publish and DeleteItem can ignore the
// returned tag.
TXMLTag* TVxXMPPPubSubIQ::SendSync()
{
    TXMLTag* answer = TVxXMPPIQ::SendSync();
    if (answer->AttributeView(u"type") == u"error") {
        WideStringView condition;
        // The condition is the name of the first child of the error element: an error holding
        // item-not-found first gives PUBSUB_E_ITEM_NOT_FOUND. With no error element, or one
        // without children, the condition stays empty and the code is E_FAIL.
        if (const TXMLTag* error = answer->GetFirstTag(u"error"))
            if (const TXMLTag* first = error->ChildTags().GetTag(0))
                condition = first->Name();
        RaiseHResult(PubSubErrorCode(condition));
    }
    return answer;
}

// --- the node --------------------------------------------------------------------------

TVxXMPPPubSubNode::TVxXMPPPubSubNode(const WideString& jid, const WideString& node,
                                     TVxXMPPPubSubAffiliations affiliations, TVxXMPPPubSubStates states)
    : FJID(jid), FNode(node), FAffiliations(affiliations), FSubStates(states)
{
}

// The id selects the class, but the pointer handed out is the general entry interface, with one
// reference that the caller owns. An id other than these two raises nothing and leaves the result
// null, so the caller has to test the pointer.
HRESULT TVxXMPPPubSubNode::NewEntry(const GUID& valEntryIID, IVxXMPPPubSubEntry** result)
{
    return SafeCall([&] {
        *result = nullptr;
        if (valEntryIID == IVxXMPPPubSubAtomEntry::iid)
            *result = MakeCom<TVxXMPPPubSubAtomEntry>().As<IVxXMPPPubSubEntry>().Detach();
        else if (valEntryIID == IVxXMPPPubSubRss2Entry::iid)
            *result = MakeCom<TVxXMPPPubSubRSS2Entry>().As<IVxXMPPPubSubEntry>().Detach();
    });
}

HRESULT TVxXMPPPubSubNode::Retrieve(std::int32_t valMax, IVxXMPPPubSubItemList** result)
{
    return SafeCall([&] {
        *result = nullptr;
        TVxXMPPPubSubIQ iq;
        iq.SetToJID(FJID);
        iq.SetIQType(XMPPiqGet);
        // Retrieve alone sets a time limit; the other requests here keep the one TVxXMPPIQ starts
        // with.
        iq.SetTimeOut(kRetrieveSeconds);
        TXMLTag* items = iq.QueryTag().AddTag(u"items");
        items->setAttribute(u"node", FNode);
        // Zero means no limit from this side: the attribute is left out and the service decides
        // how many items to send. A value of 5 goes out as max_items="5".
        if (valMax != 0)
            items->setAttribute(u"max_items", Utf8ToWide(std::to_string(valMax)));
        const TXMLTag* answer = iq.SendSync();
        ComPtr<TVxXMPPPubSubItemList> list = MakeCom<TVxXMPPPubSubItemList>();
        // An answer without an items element still yields a list object, but one that is neither
        // filled nor given its source address and node.
        if (const TXMLTag* got = answer->QueryXPTag(u"/iq/pubsub/items")) {
            list->SetSource(FJID, FNode);
            list->Fill(*got);
        }
        *result = list.As<IVxXMPPPubSubItemList>().Detach();
    });
}

HRESULT TVxXMPPPubSubNode::Publish(const WideString& valItemID, IVxXMPPPubSubEntry* ppValXMLEntry)
{
    return SafeCall([&] {
        // The entry is checked and parsed before the request is built, so a refused one sends
        // nothing.
        if (!ppValXMLEntry)
            RaiseHResult(E_INVALIDARG);
        WideString xml;
        OleCheck(ppValXMLEntry->Get_XML(&xml));
        // The entry goes out as the element its text makes; a text that is
        // no element is refused rather than sent as a broken stanza.
        std::unique_ptr<TXMLTag> payload = CreateTagFromXML(xml);
        if (!payload)
            RaiseHResult(E_INVALIDARG);
        TVxXMPPPubSubIQ iq;
        iq.SetToJID(FJID);
        iq.SetIQType(XMPPiqSet);
        TXMLTag* publish = iq.QueryTag().AddTag(u"publish");
        publish->setAttribute(u"node", FNode);
        TXMLTag* item = publish->AddTag(u"item");
        // Without an id from the caller a random one is made. It is not handed back, so a caller
        // who wants to replace or delete the item later should pass its own.
        item->setAttribute(u"id", valItemID.empty() ? RandomString() : valItemID);
        // The request tree takes over the payload; the local pointer is empty from here on.
        item->AddTag(std::move(payload));
        iq.SendSync();
    });
}

HRESULT TVxXMPPPubSubNode::DeleteItem(const WideString& valID)
{
    return SafeCall([&] {
        TVxXMPPPubSubIQ iq;
        iq.SetToJID(FJID);
        iq.SetIQType(XMPPiqSet);
        // Sends a retract element naming the node and holding one item with the id. A refusal by
        // the service comes out of SendSync as an error code.
        TXMLTag* retract = iq.QueryTag().AddTag(u"retract");
        retract->setAttribute(u"node", FNode);
        retract->AddTag(u"item")->setAttribute(u"id", valID);
        iq.SendSync();
    });
}

HRESULT TVxXMPPPubSubNode::Config(IVxXMPPTransaction** result)
{
    return SafeCall([&] {
        *result = nullptr;
        // Uses a transaction object rather than TVxXMPPPubSubIQ, so SendSync's mapping of error
        // conditions does not apply. The request is set up with the owner namespace and a
        // configure element naming the node, then started as a "get", and the caller receives the
        // transaction to carry on with.
        ComPtr<TVxXMPPTransaction> transaction = MakeCom<TVxXMPPTransaction>();
        transaction->JID = FJID;
        transaction->NameSpace = kPubSubOwnerNS;
        transaction->QueryTagName = u"pubsub";
        TXMLTag configure(u"configure");
        configure.setAttribute(u"node", FNode);
        transaction->SetQuerySubTag(configure);
        transaction->StartRequest(u"get", nullptr);
        *result = transaction.As<IVxXMPPTransaction>().Detach();
    });
}

HRESULT TVxXMPPPubSubNode::Get_JID(WideString* result)
{
    return SafeCall([&] { *result = FJID; });
}

HRESULT TVxXMPPPubSubNode::Get_Node(WideString* result)
{
    return SafeCall([&] { *result = FNode; });
}

HRESULT TVxXMPPPubSubNode::Get_Affiliations(TVxXMPPPubSubAffiliations* result)
{
    return SafeCall([&] { *result = FAffiliations; });
}

HRESULT TVxXMPPPubSubNode::Get_SubStates(TVxXMPPPubSubStates* result)
{
    return SafeCall([&] { *result = FSubStates; });
}

HRESULT TVxXMPPPubSubNode::Get_MetaData(IVxXMPPDataForm** result)
{
    return SafeCall([&] {
        *result = nullptr;
        // The login's service cache, not the pub-sub object: a node the host
        // keeps stays usable after its service object is gone.
        if (!FMetaData) {
            // The form is fetched on first use and then kept in FMetaData. A null form is not
            // remembered as an answer, so the next call goes through KnownService again.
            ComPtr<TVxXMPPService> service = KnownService(FJID, FNode);
            OleCheck(service->Get_DataForm(FMetaData.ReleaseAndGetAddressOf()));
        }
        // The temporary pointer adds a reference and Detach passes it to the caller, while
        // FMetaData keeps its own.
        if (FMetaData)
            *result = ComPtr<IVxXMPPDataForm>(FMetaData).Detach();
    });
}

// --- the service -----------------------------------------------------------------------

TVxXMPPPubSub::TVxXMPPPubSub(TVxXMPPService& service) : VxImplements(service)
{
    if (!MainSession)
        throw Exception("The XMPP core session does not exist");
    // The handler holds a bare pointer to this object, so it must be unregistered before the
    // object goes away; Unbind does that.
    FEHMsgCallback = MainSession->RegisterCallback(
        kEventPath, {[this](const std::string&, TXMLTag* tag) {
                         if (tag)
                             MessageCallback(*tag);
                     },
                     "TVxXMPPPubSub", "MessageCallback"});
    try {
        OleCheck(RegisterEvent(EVENT_XMPP_PUBSUB_SUBSCRIBE, &FEHSubscibe));
        OleCheck(RegisterEvent(EVENT_XMPP_PUBSUB_UNSUBSCRIBE, &FEHUnSubscribe));
        OleCheck(RegisterEvent(EVENT_XMPP_PUBSUB_MESSAGE, &FEHMessage));
        // Comes last because it waits for an answer and messages can be handled during the wait;
        // by then the event handles MessageCallback fires with are in place.
        RefreshPubSubNodes();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the registrations
        // made so far are undone by hand before the error goes on.
        Unbind();
        throw;
    }
}

TVxXMPPPubSub::~TVxXMPPPubSub()
{
    FList.clear();
    Unbind();
}

// Works on a partly bound object and can be run twice: an event handle of 0 and a callback id of
// -1 mean not registered, and each is reset after use. Callback id 0 is valid, hence the test for
// >= 0. When the session is already gone only the id is reset.
void TVxXMPPPubSub::Unbind()
{
    for (std::int32_t* handle : {&FEHSubscibe, &FEHUnSubscribe, &FEHMessage})
        if (*handle != 0) {
            RemoveEvent(*handle);
            *handle = 0;
        }
    if (MainSession && FEHMsgCallback >= 0)
        MainSession->UnRegisterCallback(FEHMsgCallback);
    FEHMsgCallback = -1;
}

void TVxXMPPPubSub::RefreshPubSubNodes()
{
    // Emptied before the request, so after a failure the list is empty rather than stale.
    FList.clear();
    TVxXMPPPubSubIQ iq;
    iq.SetToJID(Service().JID());
    iq.SetIQType(XMPPiqGet);
    iq.QueryTag().AddTag(u"subscriptions");
    const TXMLTag* answer = nullptr;
    try {
        answer = iq.SendSync();
    } catch (const EOleSysError& e) {
        // A service that cannot list subscriptions still serves its nodes.
        if (e.ErrorCode() == PUBSUB_E_FEATURE_NOT_IMPLEMENTED)
            return;
        // Any other error leaves this method; from the constructor that means the object is not
        // created.
        throw;
    }
    // Each child becomes a node with its state read from the subscription attribute. The
    // affiliation is set to 0, which is no enumerator, because it is not read from this answer.
    // Without a subscriptions element the list stays empty.
    if (const TXMLTag* subs = answer->QueryXPTag(u"/iq/pubsub/subscriptions"))
        for (const TXMLTag* sub : subs->ChildTags())
            FList.push_back(MakeCom<TVxXMPPPubSubNode>(Service().JID(), sub->GetAttribute(u"node"),
                                                       static_cast<TVxXMPPPubSubAffiliations>(0),
                                                       StringToSubscribeState(sub->AttributeView(u"subscription"))));
}

// Compares names exactly, case included, and gives the first match or end(). The iterator does not
// survive a change to FList, so it must not be held across a SendSync, whose wait can run other
// handlers.
std::vector<ComPtr<TVxXMPPPubSubNode>>::iterator TVxXMPPPubSub::Find(const WideString& node)
{
    return std::find_if(FList.begin(), FList.end(), [&](const auto& n) { return n->Node() == node; });
}

HRESULT TVxXMPPPubSub::CreateNode(const WideString& valNode)
{
    return SafeCall([&] {
        RaiseIfEmpty(valNode);
        // A node already in the list counts as done: the call succeeds without a request or an
        // event.
        if (Find(valNode) != FList.end())
            return;
        TVxXMPPPubSubIQ iq;
        iq.SetToJID(Service().JID());
        iq.SetIQType(XMPPiqSet);
        iq.QueryTag().AddTag(u"create")->setAttribute(u"node", valNode);
        // An empty configure element asks the service for its default node configuration.
        iq.QueryTag().AddTag(u"configure");
        const TXMLTag* answer = iq.SendSync();
        if (!WideSameText(answer->AttributeView(u"type"), u"result"))
            return;
        ComPtr<TVxXMPPPubSubNode> node =
            MakeCom<TVxXMPPPubSubNode>(Service().JID(), valNode, XMPPpsaOwner, XMPPpssSubscribed);
        // Listed before KnownService, which may send a request of its own and raise; the node that
        // now exists on the service is then still in FList.
        FList.push_back(node);
        KnownService(Service().JID(), valNode);
        // The second argument is the COM convention for an omitted optional parameter: this event
        // carries the node object alone.
        FireAsyncNoResultEvent(FEHSubscibe, AsDispatch(node.As<IVxXMPPPubSubNode>().Get()),
                               Variant::FromError(DISP_E_PARAMNOTFOUND));
    });
}

HRESULT TVxXMPPPubSub::DeleteNode(const WideString& valNode)
{
    return SafeCall([&] {
        RaiseIfEmpty(valNode);
        // Unlike UnSubscribe, this does not ask for the node to be in FList first, so a node that
        // is not followed can be deleted as well.
        TVxXMPPPubSubIQ iq;
        iq.SetToJID(Service().JID());
        iq.SetIQType(XMPPiqSet);
        iq.SetXMLNS(kPubSubOwnerNS);
        iq.QueryTag().AddTag(u"delete")->setAttribute(u"node", valNode);
        const TXMLTag* answer = iq.SendSync();
        if (!WideSameText(answer->AttributeView(u"type"), u"result"))
            return;
        // The node is gone: it leaves the list, so that it can be made or followed again.
        if (auto it = Find(valNode); it != FList.end())
            FList.erase(it);
        // The event carries the service address and the node name, not an object, as the node may
        // never have been listed.
        FireAsyncNoResultEvent(FEHUnSubscribe, Variant(Service().JID()), Variant(valNode));
    });
}

HRESULT TVxXMPPPubSub::Subscribe(const WideString& valNode)
{
    return SafeCall([&] {
        RaiseIfEmpty(valNode);
        if (Find(valNode) != FList.end())
            return;
        // Run before the subscription is requested, so a missing service cache or a failed lookup
        // ends the call with nothing changed on the service.
        KnownService(Service().JID(), valNode);
        if (!MainSession)
            RaiseHResult(XMPP_E_NOT_CONNECTED);
        TVxXMPPPubSubIQ iq;
        iq.SetToJID(Service().JID());
        iq.SetIQType(XMPPiqSet);
        TXMLTag* subscribe = iq.QueryTag().AddTag(u"subscribe");
        subscribe->setAttribute(u"node", valNode);
        // The bare address subscribes the account as a whole and not one connected resource;
        // UnSubscribe sends the same form so that the two match.
        subscribe->setAttribute(u"jid", MainSession->GetBareJid());
        const TXMLTag* answer = iq.SendSync();
        const TXMLTag* sub = answer->QueryXPTag(u"/iq/pubsub/subscription");
        // An answer without a subscription element adds no node and fires no event, yet the call
        // does not fail.
        if (!sub)
            return;
        // Name and state come from the answer, not from the argument. A subscription that awaits
        // approval is listed too: "pending" gives XMPPpssPending.
        ComPtr<TVxXMPPPubSubNode> node =
            MakeCom<TVxXMPPPubSubNode>(Service().JID(), sub->GetAttribute(u"node"), static_cast<TVxXMPPPubSubAffiliations>(0),
                                       StringToSubscribeState(sub->AttributeView(u"subscription")));
        FList.push_back(node);
        FireAsyncNoResultEvent(FEHSubscibe, AsDispatch(node.As<IVxXMPPPubSubNode>().Get()),
                               Variant::FromError(DISP_E_PARAMNOTFOUND));
    });
}

HRESULT TVxXMPPPubSub::UnSubscribe(const WideString& valNode)
{
    return SafeCall([&] {
        RaiseIfEmpty(valNode);
        // A node that is not listed is left alone and the call succeeds without a request.
        if (Find(valNode) == FList.end())
            return;
        if (!MainSession)
            RaiseHResult(XMPP_E_NOT_CONNECTED);
        TVxXMPPPubSubIQ iq;
        iq.SetToJID(Service().JID());
        iq.SetIQType(XMPPiqSet);
        TXMLTag* unsubscribe = iq.QueryTag().AddTag(u"unsubscribe");
        unsubscribe->setAttribute(u"node", valNode);
        unsubscribe->setAttribute(u"jid", MainSession->GetBareJid());
        // A refusal raises here, so the node stays in the list and no event is fired.
        iq.SendSync();
        FireAsyncNoResultEvent(FEHUnSubscribe, Variant(Service().JID()), Variant(valNode));
        // The wait pumped messages: look the node up again.
        if (auto it = Find(valNode); it != FList.end())
            FList.erase(it);
    });
}

HRESULT TVxXMPPPubSub::Get_MyNodesCount(std::int32_t* result)
{
    return SafeCall([&] { *result = static_cast<std::int32_t>(FList.size()); });
}

// Accepts a zero-based index or a node name, and the two fail differently. With three nodes, 0 to
// 2 are valid and 3 raises VX_E_INDEX_OUT_OF_BOUND, whereas an unknown name or an empty variant
// gives a null result without an error.
HRESULT TVxXMPPPubSub::Get_MyNodes(const Variant& IndexOrNode, IVxXMPPPubSubNode** result)
{
    return SafeCall([&] {
        *result = nullptr;
        if (IndexOrNode.IsEmpty())
            return;
        TVxXMPPPubSubNode* found = nullptr;
        if (IndexOrNode.IsNumeric()) {
            const std::int64_t index = IndexOrNode.ToInt64();
            // The range is tested in 64 bits, before the cast, so a negative or very large index
            // cannot wrap round to a valid one.
            if (index < 0 || index >= static_cast<std::int64_t>(FList.size()))
                RaiseHResult(VX_E_INDEX_OUT_OF_BOUND);
            found = FList[static_cast<std::size_t>(index)].Get();
        } else if (auto it = Find(IndexOrNode.ToString()); it != FList.end()) {
            found = it->Get();
        }
        // FList keeps its reference; the temporary pointer adds another, which Detach gives to the
        // caller.
        if (found)
            *result = ComPtr<IVxXMPPPubSubNode>(static_cast<IVxXMPPPubSubNode*>(found)).Detach();
    });
}

void TVxXMPPPubSub::MessageCallback(const TXMLTag& message)
{
    // Only the service itself speaks for its nodes: a look-alike sent by
    // anyone else (another account, another service) is no notification.
    if (!SameJID(message.AttributeView(u"from"), Service().JID(), true))
        return;
    const TXMLTag* event = message.GetFirstTag(u"event");
    const TXMLTag* items = event ? event->GetFirstTag(u"items") : nullptr;
    // An event without an items element, such as the notice that a node was deleted or purged, is
    // passed over.
    if (!items)
        return;
    // The items go into a fresh list for the event's receivers; FList is neither consulted nor
    // changed, so a message for a node that is not listed is reported too.
    ComPtr<TVxXMPPPubSubItemList> list = MakeCom<TVxXMPPPubSubItemList>();
    list->SetSource(Service().JID(), items->GetAttribute(u"node"));
    list->Fill(*items);
    FireAsyncNoResultEvent(FEHMessage, AsDispatch(list.As<IVxXMPPPubSubItemList>().Get()),
                           Variant::FromError(DISP_E_PARAMNOTFOUND));
}

void InstallPubSubFeature()
{
    // Registers a factory under the interface id and the feature name. Each run makes a new
    // TVxXMPPPubSub, whose constructor asks for the subscriptions and waits, so the factory can
    // block and can throw.
    AddServiceFeature({IVxXMPPPubSub::iid, {kPubSubFeature}, [](TVxXMPPService& s) {
                           return ComPtr<TVxXMPPBaseService>(MakeCom<TVxXMPPPubSub>(s));
                       }});
}

} // namespace vx
