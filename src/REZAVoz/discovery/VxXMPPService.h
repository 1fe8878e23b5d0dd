// Discovered entities: TVxXMPPService is one address and node with the
// identities, features, extended form and sub-items it reported, asking for
// them with disco#info and disco#items and announcing the answers as host
// events; its feature objects (search, registration, time, and those other
// families add) are made on demand when the entity lists the feature.
// TVxXMPPServiceCatch keeps every entity of a login, so that an address and
// node always map to one object. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "REZAVoz/session/VxModuleObject.h"
#include "VxCommon/VxComObj.h"
#include "VxCommon/VxWideStringList.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vx {

class TXMLTag;
class TVxXMPPService;
class TVxXMPPBaseService;

// Same address and node: the address's domain without regard to letter case,
// everything else exactly.
bool SameServiceKey(const WideString& jidA, const WideString& nodeA, const WideString& jidB,
                    const WideString& nodeB);

class TVxXMPPServiceIdentitySet : public VxImplements<TVxDispatchObject, IVxXMPPServiceIdentitySet> {
public:
    HRESULT Get_Count(std::int32_t* result) override;
    HRESULT Get_Items(std::int32_t valIndex, TVxXMPPServiceIdentity* result) override;

    std::vector<TVxXMPPServiceIdentity>& List() noexcept { return FList; }

private:
    std::vector<TVxXMPPServiceIdentity> FList;
    TVxModuleObject FModuleObject;
};

class TVxXMPPServiceSet : public VxImplements<TVxDispatchObject, IVxXMPPServiceSet> {
public:
    HRESULT Query(const WideString& valJID, const WideString& valNode, IVxXMPPService** result) override;
    HRESULT Get_Count(std::int32_t* result) override;
    HRESULT Get_Items(std::int32_t Index, IVxXMPPService** result) override;

    std::vector<ComPtr<TVxXMPPService>>& List() noexcept { return FList; }

private:
    std::vector<ComPtr<TVxXMPPService>> FList;
    TVxModuleObject FModuleObject;
};

// A protocol an entity may offer: the interface a host asks the entity for,
// the features of which the entity must list one, and how the object is made.
struct TVxXMPPServiceFeature {
    IID iid;
    std::vector<WideString> features;
    std::function<ComPtr<TVxXMPPBaseService>(TVxXMPPService& service)> make;
};
// Families add the protocols they serve (the discovery family adds search,
// registration and time itself). Main thread, at load.
void AddServiceFeature(TVxXMPPServiceFeature feature);

class TVxXMPPService : public VxImplements<TVxDispatchObject, IVxXMPPService> {
public:
    TVxXMPPService(const WideString& jid, const WideString& node);
    ~TVxXMPPService() override;

    // Besides its own interfaces: those of its feature objects, made when
    // the entity lists the feature.
    HRESULT QueryInterface(const IID& riid, void** ppv) override;

    HRESULT DiscoInfo(WordBool valSync) override;
    HRESULT BrowseItem(WordBool valSync) override;
    HRESULT Get_JID(WideString* result) override;
    HRESULT Get_Node(WideString* result) override;
    HRESULT Get_Name(WideString* result) override;
    HRESULT Get_Identities(IVxXMPPServiceIdentitySet** result) override;
    HRESULT Get_Features(IVxWideStringList** result) override;
    HRESULT Get_SubServices(IVxXMPPServiceSet** result) override;
    HRESULT Get_Parent(IVxXMPPService** result) override;
    HRESULT Get_DataForm(IVxXMPPDataForm** result) override;

    // Registers (true) or removes (false) its three host events.
    void SetBound(bool bound);
    // Lets go of sub-items and feature objects and removes its events: what
    // the cache does to each entity at the logout. (A feature object holds
    // its entity, so an entity that made one is freed only once detached.)
    void Detach();

    const WideString& JID() const noexcept { return FJID; }
    const WideString& Node() const noexcept { return FNode; }
    const WideString& Name() const noexcept { return FName; }
    void SetName(const WideString& name) { FName = name; }
    TVxXMPPServiceIdentitySet& IdentitySet() noexcept { return *FIdentitySet; }
    TVxWideStringList& Features() noexcept { return *FFeatures; }
    bool HasFeature(WideStringView feature) const { return FFeatures->Find(feature) >= 0; }
    TVxXMPPServiceSet& ServiceSet() noexcept { return *FServiceSet; }

    // Asks for the entity's disco#info without waiting; `answered` runs
    // after its answer, time-out or disconnect was handled. False when
    // nothing was sent (no connection).
    bool AskInfo(std::function<void()> answered);
    // The answer handlers (no element: time-out or the session went down);
    // disco#info returns the result it announced. A disco#items answer
    // gives at most 1,000 sub-items.
    HRESULT EntityDiscoInfoCallback(TXMLTag* tag);
    void EntityListItemsCallback(TXMLTag* tag);

private:
    void SendDisco(const WideString& ns, int timeout, bool sync);

    WideString FJID;
    WideString FNode;
    WideString FName;
    ComPtr<TVxXMPPServiceIdentitySet> FIdentitySet;
    ComPtr<TVxWideStringList> FFeatures;
    ComPtr<IVxXMPPDataForm> FDataForm;
    ComPtr<TVxXMPPServiceSet> FServiceSet;
    std::vector<ComPtr<TVxXMPPBaseService>> FInterfaceList;
    std::int32_t FEHDiscoInfo = 0;
    std::int32_t FEHListItemsOver = 0;
    std::int32_t FEHListItem = 0;
    bool FDetached = false;
    TVxModuleObject FModuleObject;
};

// Base of the feature objects: an interface it lacks is asked of its entity,
// so a host reaches the entity and its other features from any of them.
class TVxXMPPBaseService : public TVxDispatchObject {
public:
    explicit TVxXMPPBaseService(TVxXMPPService& service) : FXMPPService(&service) {}

    HRESULT QueryInterface(const IID& riid, void** ppv) override;
    // Only the object's own interfaces.
    HRESULT QueryOwnInterface(const IID& riid, void** ppv) { return TVxDispatchObject::QueryInterface(riid, ppv); }

    TVxXMPPService& Service() const noexcept { return *FXMPPService; }

private:
    // Counted: a feature object the host keeps keeps its entity.
    ComPtr<TVxXMPPService> FXMPPService;
    TVxModuleObject FModuleObject;
};

class TVxXMPPSearch : public VxImplements<TVxXMPPBaseService, IVxXMPPSearch> {
public:
    using VxImplements::VxImplements;
    HRESULT Search(IVxXMPPTransaction** result) override;
};

class TVxXMPPRegister : public VxImplements<TVxXMPPBaseService, IVxXMPPRegister> {
public:
    using VxImplements::VxImplements;
    HRESULT Register(IVxXMPPTransaction** result) override;
};

class TVxXMPPServiceCatch {
public:
    TVxXMPPServiceCatch() = default;
    // Clears.
    ~TVxXMPPServiceCatch();
    TVxXMPPServiceCatch(const TVxXMPPServiceCatch&) = delete;
    TVxXMPPServiceCatch& operator=(const TVxXMPPServiceCatch&) = delete;

    // The cached entity of that address and node, or a new one, bound,
    // asked for its disco#info (a few requests at a time, the others in
    // turn) and kept until the logout; past 4,000 entities a new one is
    // neither kept nor asked about.
    ComPtr<TVxXMPPService> QueryService(const WideString& jid, const WideString& node);
    // A new set with every cached entity once per identity of that category
    // and type (exact).
    ComPtr<TVxXMPPServiceSet> QueryServiceSet(const WideString& category, const WideString& type) const;
    // Releases every entity, last first, each detached.
    void Clear();
    std::size_t Count() const noexcept { return FList.size(); }

private:
    // Sends the waiting disco#info requests while fewer than the bound wait for answers.
    void AskNext();

    std::vector<ComPtr<TVxXMPPService>> FList;
    std::deque<ComPtr<TVxXMPPService>> FWaiting;
    int FAsking = 0;
    // Gone with the cache: an answer that comes later asks nothing more.
    std::shared_ptr<const bool> FAlive = std::make_shared<const bool>(true);
};

// The cache of the login, made at the login and freed at the logout by the session object.
extern std::unique_ptr<TVxXMPPServiceCatch> ServiceCatch;

// The addresses of the cached entities with an identity of that category and
// type (one per matching identity); none without a login.
std::vector<WideString> ServiceJIDs(const WideString& category, const WideString& type);

} // namespace vx
