// Discovered entities and the login's cache of them, over TVxXMPPIQ.
#include "REZAVoz/discovery/VxXMPPService.h"

#include "REZAVoz/discovery/VxXMPPDataForm.h"
#include "REZAVoz/discovery/VxXMPPTime.h"
#include "REZAVoz/discovery/VxXMPPTransaction.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/oxel/xml/XMLUtils.h"
#include "REZAVoz/session/VxXMPPIQ.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxServiceManager.h"
#include "VxInterface/Events/VxXMPPEvent.h"

namespace vx {

// Empty while there is no login, so code that may run late, such as an answer's callback, must
// test it before each use.
std::unique_ptr<TVxXMPPServiceCatch> ServiceCatch;

namespace {

// This text also decides in SendDisco how an answer is handled, by comparison, so callers must
// pass this constant.
constexpr const char16_t* kDiscoInfoNS = u"http://jabber.org/protocol/disco#info";
constexpr const char16_t* kDiscoItemsNS = u"http://jabber.org/protocol/disco#items";
constexpr int kDiscoInfoSeconds = 15;
constexpr int kDiscoItemsSeconds = 30;
// The items of one answer taken at most; the rest are let go (an answer
// chooses its items' addresses, each one an entity we would ask about).
constexpr std::size_t kMaxItemsPerAnswer = 1000;
// The entities a login keeps at most; past it an entity is made for its
// caller only, neither kept nor asked about.
constexpr std::size_t kMaxEntities = 4000;
// The cache's own disco#info requests waiting for their answers at most.
constexpr int kInfoInFlight = 4;

// Built at the first call, so AddServiceFeature may run during static initialisation and still
// find the library's own entries in front. An entry names an interface, the features of which one
// is enough to offer it, and the function that makes the object.
std::vector<TVxXMPPServiceFeature>& FeatureTable()
{
    static std::vector<TVxXMPPServiceFeature> list = [] {
        std::vector<TVxXMPPServiceFeature> own;
        own.push_back({IVxXMPPSearch::iid, {u"jabber:iq:search"}, [](TVxXMPPService& s) {
                           return ComPtr<TVxXMPPBaseService>(MakeCom<TVxXMPPSearch>(s));
                       }});
        own.push_back({IVxXMPPRegister::iid, {u"jabber:iq:register"}, [](TVxXMPPService& s) {
                           return ComPtr<TVxXMPPBaseService>(MakeCom<TVxXMPPRegister>(s));
                       }});
        own.push_back({IVxXMPPTime::iid, {u"urn:xmpp:time", u"jabber:iq:time"}, [](TVxXMPPService& s) {
                           return ComPtr<TVxXMPPBaseService>(MakeCom<TVxXMPPTime>(s));
                       }});
        return own;
    }();
    return list;
}

// The address split at "@" and "/": (local part with "@", domain, "/" and resource).
struct JIDParts {
    WideStringView local, domain, rest;
};

// The slash is looked for first, because a resource may contain "@" itself: "b/x@y" gives the
// domain "b" and the rest "/x@y", while "a@b/c" gives "a@", "b" and "/c". The parts are views into
// the given text, which must outlive them.
JIDParts Split(WideStringView jid)
{
    JIDParts p;
    const size_t slash = jid.find(u'/');
    const WideStringView bare = jid.substr(0, slash);
    p.rest = slash == WideStringView::npos ? WideStringView() : jid.substr(slash);
    const size_t at = bare.find(u'@');
    if (at == WideStringView::npos) {
        p.domain = bare;
    } else {
        p.local = bare.substr(0, at + 1);
        p.domain = bare.substr(at + 1);
    }
    return p;
}

// A null service gives null and S_OK. Otherwise the caller receives a reference of its own and has
// to release it.
HRESULT CopyOut(const ComPtr<TVxXMPPService>& service, IVxXMPPService** result)
{
    *result = nullptr;
    if (service)
        *result = service.As<IVxXMPPService>().Detach();
    return S_OK;
}

} // namespace

// Only the domain is compared without regard to case: "a@B" and "a@b" are the same entity, "A@b"
// and "a@b" are two. The node and the resource must match exactly.
bool SameServiceKey(const WideString& jidA, const WideString& nodeA, const WideString& jidB, const WideString& nodeB)
{
    if (nodeA != nodeB)
        return false;
    const JIDParts a = Split(jidA);
    const JIDParts b = Split(jidB);
    return a.local == b.local && a.rest == b.rest && WideSameText(a.domain, b.domain);
}

// Added entries come after the library's own. Two entries for one interface may stand side by
// side: QueryInterface goes on to the second when the entity has none of the first one's features.
void AddServiceFeature(TVxXMPPServiceFeature feature) { FeatureTable().push_back(std::move(feature)); }

// --- identity set and service set ----------------------------------------------------

HRESULT TVxXMPPServiceIdentitySet::Get_Count(std::int32_t* result)
{
    return SafeCall([&] { *result = static_cast<std::int32_t>(FList.size()); });
}

HRESULT TVxXMPPServiceIdentitySet::Get_Items(std::int32_t valIndex, TVxXMPPServiceIdentity* result)
{
    return SafeCall([&] {
        // The sign is tested before the cast; as an unsigned number a negative index would be
        // huge.
        if (valIndex < 0 || static_cast<std::size_t>(valIndex) >= FList.size())
            RaiseHResult(VX_E_INDEX_OUT_OF_BOUND);
        *result = FList[static_cast<std::size_t>(valIndex)];
    });
}

// An entity that is not in the set gives null with success, unlike Get_Items, which fails for an
// index outside the set.
HRESULT TVxXMPPServiceSet::Query(const WideString& valJID, const WideString& valNode, IVxXMPPService** result)
{
    return SafeCall([&] {
        *result = nullptr;
        for (const ComPtr<TVxXMPPService>& s : FList)
            if (SameServiceKey(s->JID(), s->Node(), valJID, valNode)) {
                CopyOut(s, result);
                return;
            }
    });
}

HRESULT TVxXMPPServiceSet::Get_Count(std::int32_t* result)
{
    return SafeCall([&] { *result = static_cast<std::int32_t>(FList.size()); });
}

HRESULT TVxXMPPServiceSet::Get_Items(std::int32_t Index, IVxXMPPService** result)
{
    return SafeCall([&] {
        *result = nullptr;
        if (Index < 0 || static_cast<std::size_t>(Index) >= FList.size())
            RaiseHResult(VX_E_INDEX_OUT_OF_BOUND);
        CopyOut(FList[static_cast<std::size_t>(Index)], result);
    });
}

// --- the entity ------------------------------------------------------------------------

TVxXMPPService::TVxXMPPService(const WideString& jid, const WideString& node)
    : FJID(jid), FNode(node), FIdentitySet(MakeCom<TVxXMPPServiceIdentitySet>()),
      FFeatures(MakeCom<TVxWideStringList>()), FServiceSet(MakeCom<TVxXMPPServiceSet>())
{
}

TVxXMPPService::~TVxXMPPService() { SetBound(false); }

// May be called repeatedly: an event with a handle is not registered again, and one without is not
// removed. A handle of 0 means that this event is not sent.
void TVxXMPPService::SetBound(bool bound)
{
    const std::pair<const char16_t*, std::int32_t*> events[] = {
        {EVENT_XMPP_SERVICE_DISCOINFO, &FEHDiscoInfo},
        {EVENT_XMPP_SERVICE_LISTITEMS_OVER, &FEHListItemsOver},
        {EVENT_XMPP_SERVICE_LISTITEMS_ITEM, &FEHListItem},
    };
    for (const auto& [path, handle] : events) {
        if (bound && *handle == 0 && PluginResourceInstalled()) {
            // A failed registration costs only this event; the entity itself stays usable.
            if (Failed(RegisterEvent(path, handle)))
                *handle = 0;
        } else if (!bound && *handle != 0) {
            RemoveEvent(*handle);
            *handle = 0;
        }
    }
}

// Entities may list each other in their service sets and would then keep each other alive by their
// counted references; emptying the lists breaks such circles. The flag is set first, so that no
// new feature object is made from here on.
void TVxXMPPService::Detach()
{
    FDetached = true;
    SetBound(false);
    FServiceSet->List().clear();
    FInterfaceList.clear();
    FDataForm.Reset();
}

HRESULT TVxXMPPService::QueryInterface(const IID& riid, void** ppv)
{
    const HRESULT own = VxImplements::QueryInterface(riid, ppv);
    if (Succeeded(own) || !ppv)
        return own;
    // QueryOwnInterface and not QueryInterface: a feature object passes unknown interfaces on to
    // this entity, so the two would call each other without end.
    for (const ComPtr<TVxXMPPBaseService>& feature : FInterfaceList)
        if (Succeeded(feature->QueryOwnInterface(riid, ppv)))
            return S_OK;
    // A detached entity makes no feature objects any more.
    if (FDetached) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // What the entity offers depends on the features it announced. Before its disco#info answer
    // the same request gives E_NOINTERFACE and may succeed later.
    for (const TVxXMPPServiceFeature& feature : FeatureTable()) {
        if (feature.iid != riid)
            continue;
        for (const WideString& name : feature.features) {
            // One of the names is enough: an entity with only "jabber:iq:time" misses the first
            // name of the time entry and gets its object through the second.
            if (!HasFeature(name))
                continue;
            try {
                ComPtr<TVxXMPPBaseService> made = feature.make(*this);
                // Kept, so that the next request for this interface finds the same object in the
                // loop above instead of making another.
                FInterfaceList.push_back(made);
                return made->QueryOwnInterface(riid, ppv);
            } catch (...) {
                *ppv = nullptr;
                return E_NOINTERFACE;
            }
        }
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

void TVxXMPPService::SendDisco(const WideString& ns, int timeout, bool sync)
{
    TVxXMPPIQ iq;
    iq.SetToJID(FJID);
    iq.SetIQType(XMPPiqGet);
    iq.SetXMLNS(ns);
    iq.SetTimeOut(timeout);
    // An entity is named by address and node together; without the node the answer would describe
    // the address as a whole.
    if (!FNode.empty())
        iq.QueryTag().setAttribute(u"node", FNode);
    const bool info = ns == kDiscoInfoNS;
    if (sync) {
        // The caller's reference keeps the entity through the wait.
        TXMLTag* answer = nullptr;
        try {
            answer = iq.SendSync();
        } catch (const EOleSysError& e) {
            // For disco#info the failure goes to the caller as an exception, and no event is sent.
            // For the items a time-out or a missing connection leaves answer null, and the
            // callback below reports it as a time-out through the event.
            if (info)
                throw;
            if (e.ErrorCode() != XMPP_E_TIMEOUT && e.ErrorCode() != XMPP_E_NOT_CONNECTED)
                throw;
        }
        // A refused disco#info makes the waiting call fail with its code; refused items are told
        // only through the event.
        if (info)
            OleCheck(EntityDiscoInfoCallback(answer));
        else
            EntityListItemsCallback(answer);
        return;
    }
    // The entity keeps itself until the answer, the time-out or the disconnect.
    ComPtr<TVxXMPPService> self(this);
    if (info)
        iq.SendAsync([self](const std::string&, TXMLTag* tag) { self->EntityDiscoInfoCallback(tag); });
    else
        iq.SendAsync([self](const std::string&, TXMLTag* tag) { self->EntityListItemsCallback(tag); });
}

// The cache's way to ask: like the asynchronous SendDisco, with a function to run after the
// answer. False means that the request did not go out, and the caller then has to do its own
// counting.
bool TVxXMPPService::AskInfo(std::function<void()> answered)
{
    TVxXMPPIQ iq;
    iq.SetToJID(FJID);
    iq.SetIQType(XMPPiqGet);
    iq.SetXMLNS(kDiscoInfoNS);
    iq.SetTimeOut(kDiscoInfoSeconds);
    if (!FNode.empty())
        iq.QueryTag().setAttribute(u"node", FNode);
    try {
        ComPtr<TVxXMPPService> self(this);
        iq.SendAsync([self, answered = std::move(answered)](const std::string&, TXMLTag* tag) {
            // The entity takes in the answer first, since answered may start the next request at
            // once.
            self->EntityDiscoInfoCallback(tag);
            answered();
        });
        return true;
    } catch (const std::exception&) {
        return false; // not connected: the information comes with a later DiscoInfo
    }
}

HRESULT TVxXMPPService::DiscoInfo(WordBool valSync)
{
    // With valSync the call returns after the answer was read, and a failure is its result;
    // without it the outcome comes only with the event.
    return SafeCall([&] { SendDisco(kDiscoInfoNS, kDiscoInfoSeconds, valSync != VARIANT_FALSE); });
}

HRESULT TVxXMPPService::BrowseItem(WordBool valSync)
{
    return SafeCall([&] { SendDisco(kDiscoItemsNS, kDiscoItemsSeconds, valSync != VARIANT_FALSE); });
}

HRESULT TVxXMPPService::EntityDiscoInfoCallback(TXMLTag* tag)
{
    HRESULT code = S_OK;
    // A null tag stands for no answer. Like a refusal it changes none of the stored information,
    // but the event is sent all the same.
    if (!tag) {
        code = XMPP_E_TIMEOUT;
    } else if (tag->AttributeView(u"type") == u"error") {
        // A refusal leaves what an earlier answer said.
        code = StandardResultOf(*tag);
    } else if (const TXMLTag* query = tag->GetFirstTag(u"query")) {
        // The answer replaces the identities and features, it does not add to them; a second
        // DiscoInfo would otherwise list everything twice.
        auto& identities = FIdentitySet->List();
        identities.clear();
        for (const TXMLTag* identity : query->QueryTags(u"identity")) {
            identities.push_back(
                {identity->GetAttribute(u"name"), identity->GetAttribute(u"category"), identity->GetAttribute(u"type")});
            // A name that is already known stays, for example one from an items list. Otherwise
            // the first identity with a name gives it: names "" and "Chat" make it "Chat".
            if (FName.empty())
                FName = identities.back().Name;
        }
        OleCheck(FFeatures->Clear());
        for (const TXMLTag* feature : query->QueryTags(u"feature"))
            FFeatures->AddString(feature->GetAttribute(u"var"));
        // Only the first form is taken, and an answer without one leaves the form of an earlier
        // answer in place.
        if (const TXMLTag* x = query->GetFirstTag(u"x")) {
            ComPtr<TVxXMPPDataForm> form = MakeCom<TVxXMPPDataForm>();
            form->SetDataFormTag(*x);
            FDataForm = form.As<IVxXMPPDataForm>();
        }
    }
    // Handlers get success as an 8-bit 0 and a failure as a 32-bit code.
    if (FEHDiscoInfo != 0)
        FireAsyncNoResultEvent(FEHDiscoInfo, Variant(static_cast<IDispatch*>(static_cast<IVxXMPPService*>(this))),
                               code == S_OK ? Variant(std::int8_t{0}) : Variant(static_cast<std::int32_t>(code)));
    return code;
}

void TVxXMPPService::EntityListItemsCallback(TXMLTag* tag)
{
    const Variant me(static_cast<IDispatch*>(static_cast<IVxXMPPService*>(this)));
    HRESULT code = S_OK;
    if (!tag)
        code = XMPP_E_TIMEOUT;
    else if (WideSameText(tag->AttributeView(u"type"), u"error"))
        code = StandardResultOf(*tag);
    // On a failure the list of an earlier answer stays, and the event carries the code.
    if (code != S_OK) {
        if (FEHListItemsOver != 0)
            FireAsyncNoResultEvent(FEHListItemsOver, me, Variant(static_cast<std::int32_t>(code)));
        return;
    }
    auto& items = FServiceSet->List();
    // Emptied before the "query" child is looked for, so a successful answer without items leaves
    // an empty set.
    items.clear();
    if (const TXMLTag* query = tag->GetFirstTag(u"query")) {
        for (const TXMLTag* child : query->ChildTags()) {
            if (!ServiceCatch)
                break; // the login ended while the answer was being read
            // Of 1500 items the first 1000 are taken; the end event is still sent as a success.
            if (items.size() >= kMaxItemsPerAnswer)
                break;
            // The cache gives the one shared entity for this address and node, so an item seen in
            // several lists is the same object. A new one also gets in line there for its own
            // disco#info.
            ComPtr<TVxXMPPService> item =
                ServiceCatch->QueryService(child->GetAttribute(u"jid"), child->GetAttribute(u"node"));
            item->SetName(child->GetAttribute(u"name"));
            items.push_back(item);
            if (FEHListItem != 0)
                FireAsyncNoResultEvent(FEHListItem, me,
                                       Variant(static_cast<IDispatch*>(static_cast<IVxXMPPService*>(item.Get()))));
        }
    }
    // Sent with success for an empty list too, so that a waiting host learns that the listing is
    // over. Unlike the item events it is fired synchronously, and the handler's result is not
    // used.
    if (FEHListItemsOver != 0) {
        Variant result;
        FireSyncEvent(FEHListItemsOver, me, Variant(std::int8_t{0}), &result);
    }
}

HRESULT TVxXMPPService::Get_JID(WideString* result)
{
    return SafeCall([&] { *result = FJID; });
}

HRESULT TVxXMPPService::Get_Node(WideString* result)
{
    return SafeCall([&] { *result = FNode; });
}

HRESULT TVxXMPPService::Get_Name(WideString* result)
{
    return SafeCall([&] { *result = FName; });
}

HRESULT TVxXMPPService::Get_Identities(IVxXMPPServiceIdentitySet** result)
{
    // The caller gets a reference to the entity's own set, not a copy, so a later answer changes
    // what it sees. The features and sub-services are given out the same way.
    return SafeCall([&] { *result = FIdentitySet.As<IVxXMPPServiceIdentitySet>().Detach(); });
}

HRESULT TVxXMPPService::Get_Features(IVxWideStringList** result)
{
    return SafeCall([&] { *result = FFeatures.As<IVxWideStringList>().Detach(); });
}

HRESULT TVxXMPPService::Get_SubServices(IVxXMPPServiceSet** result)
{
    return SafeCall([&] { *result = FServiceSet.As<IVxXMPPServiceSet>().Detach(); });
}

HRESULT TVxXMPPService::Get_Parent(IVxXMPPService** result)
{
    // No parent is kept, since an entity can stand in the lists of several others; the call
    // succeeds with null.
    return SafeCall([&] { *result = nullptr; });
}

HRESULT TVxXMPPService::Get_DataForm(IVxXMPPDataForm** result)
{
    return SafeCall([&] {
        *result = nullptr;
        // Stays null until a disco#info answer has carried a form.
        if (FDataForm)
            OleCheck(FDataForm.CopyTo(result));
    });
}

// --- feature objects ---------------------------------------------------------------------

HRESULT TVxXMPPBaseService::QueryInterface(const IID& riid, void** ppv)
{
    // The object's own interfaces come first, then those of its entity, so the host can go from a
    // feature back to the entity and on to its other features.
    const HRESULT own = TVxDispatchObject::QueryInterface(riid, ppv);
    if (Succeeded(own) || !ppv || !FXMPPService)
        return own;
    return FXMPPService->QueryInterface(riid, ppv);
}

namespace {

// The address and the namespace are set before StartRequest, which sends the first "get" without
// content. If it throws, the transaction is released with its pointer.
ComPtr<IVxXMPPTransaction> StartTransaction(const WideString& jid, const WideString& ns)
{
    ComPtr<TVxXMPPTransaction> transaction = MakeCom<TVxXMPPTransaction>();
    transaction->JID = jid;
    transaction->NameSpace = ns;
    transaction->StartRequest(u"get", nullptr);
    return transaction.As<IVxXMPPTransaction>();
}

} // namespace

HRESULT TVxXMPPSearch::Search(IVxXMPPTransaction** result)
{
    // The result is null before the request starts, so a failure to send leaves no stale pointer
    // with the caller.
    return SafeCall([&] {
        *result = nullptr;
        *result = StartTransaction(Service().JID(), u"jabber:iq:search").Detach();
    });
}

HRESULT TVxXMPPRegister::Register(IVxXMPPTransaction** result)
{
    return SafeCall([&] {
        *result = nullptr;
        *result = StartTransaction(Service().JID(), u"jabber:iq:register").Detach();
    });
}

// --- the cache -----------------------------------------------------------------------------

TVxXMPPServiceCatch::~TVxXMPPServiceCatch() { Clear(); }

ComPtr<TVxXMPPService> TVxXMPPServiceCatch::QueryService(const WideString& jid, const WideString& node)
{
    // A known entity is returned as it is and not asked again; fresh information needs a DiscoInfo
    // call.
    for (const ComPtr<TVxXMPPService>& s : FList)
        if (SameServiceKey(s->JID(), s->Node(), jid, node))
            return s;
    ComPtr<TVxXMPPService> service = MakeCom<TVxXMPPService>(jid, node);
    // Done before the limit is tested, so an entity that is not kept still sends its events when
    // its caller asks it something.
    service->SetBound(true);
    if (FList.size() >= kMaxEntities)
        return service;
    // Kept before it is asked about, so that a query for the same key in the meantime finds this
    // object and sends no second request.
    FList.push_back(service);
    // Asked in turn, a few at a time; without a connection the entity is
    // kept all the same, its information comes with a later DiscoInfo.
    FWaiting.push_back(service);
    AskNext();
    return service;
}

// With ten new entities four requests go out at once and six wait; each answer or time-out frees a
// place and calls this again, until the line is empty.
void TVxXMPPServiceCatch::AskNext()
{
    while (FAsking < kInfoInFlight && !FWaiting.empty()) {
        ComPtr<TVxXMPPService> service = std::move(FWaiting.front());
        FWaiting.pop_front();
        // Counted before sending, so the place is already taken if the callback or another AskNext
        // runs before AskInfo returns.
        ++FAsking;
        // The callback holds the cache by a plain pointer and may outlive it; the weak pointer
        // tells whether that pointer may still be used.
        const bool sent = service->AskInfo([this, alive = std::weak_ptr<const bool>(FAlive)] {
            if (alive.expired())
                return; // the login's cache is gone
            --FAsking;
            AskNext();
        });
        // Nothing will answer, so the place is given back here. The loop goes on, so without a
        // connection the whole line empties instead of getting stuck.
        if (!sent)
            --FAsking;
    }
}

// Searches only what is already known: an entity whose disco#info has not been answered has no
// identities and is not found. Category and type must both match exactly, within one identity.
ComPtr<TVxXMPPServiceSet> TVxXMPPServiceCatch::QueryServiceSet(const WideString& category,
                                                               const WideString& type) const
{
    ComPtr<TVxXMPPServiceSet> set = MakeCom<TVxXMPPServiceSet>();
    for (const ComPtr<TVxXMPPService>& s : FList)
        for (const TVxXMPPServiceIdentity& identity : s->IdentitySet().List())
            if (identity.Category == category && identity.Types == type)
                set->List().push_back(s);
    return set;
}

void TVxXMPPServiceCatch::Clear()
{
    // The waiting entities go first, so that an answer arriving from now on starts no further
    // requests for them.
    FWaiting.clear();
    // Moved out before any entity is touched, so a call that comes back into the cache during the
    // clean-up finds it empty and not half taken down.
    std::vector<ComPtr<TVxXMPPService>> list = std::move(FList);
    FList.clear();
    // All are detached before the first is released; their references to each other are gone by
    // then, and each release frees at most its own entity.
    for (ComPtr<TVxXMPPService>& s : list)
        s->Detach();
    while (!list.empty())
        list.pop_back();
}

std::vector<WideString> ServiceJIDs(const WideString& category, const WideString& type)
{
    std::vector<WideString> jids;
    // Without a login there is nothing to search, and the caller gets an empty list instead of an
    // error.
    if (!ServiceCatch)
        return jids;
    // The set holds references of its own, so the entities stay alive while their addresses are
    // copied.
    const ComPtr<TVxXMPPServiceSet> set = ServiceCatch->QueryServiceSet(category, type);
    for (const ComPtr<TVxXMPPService>& s : set->List())
        jids.push_back(s->JID());
    return jids;
}

} // namespace vx
