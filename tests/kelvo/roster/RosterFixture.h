// Roster items for the store's rules without a server: a contact with its
// groups, resources and their presences, and the session's own account.
#pragma once

#include "kelvo/roster/RosterStore.h"
#include "VxCommon/VxInterfaceBaseService.h"
#include "VxCommon/VxServiceManager.h"
#include "VxCommon/VxWideStringList.h"
#include "VxInterface/Events/VxService.h"

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace vx::host::test {

// A presence whose show and status are set once by the constructor, as the two change methods
// refuse with E_NOTIMPL. A different presence therefore takes a new object, which TItem makes
// after SetOnline has emptied its cache.
class TPresence : public VxImplements<TVxDispatchObject, IVxXMPPPresence> {
public:
    TPresence(TVxXMPPPresenceShow show, WideString status) : FShow(show), FStatus(std::move(status)) {}
    HRESULT ChangePresence(const WideString&, std::int32_t, TVxXMPPPresenceShow) override { return E_NOTIMPL; }
    HRESULT ChangeImage(const WideString&) override { return E_NOTIMPL; }
    // The comma operator stores the value first and then returns S_OK; the one-line getters below
    // and in the other classes work the same way. The result pointer is written without a check,
    // so it must not be null.
    HRESULT Get_Status(WideString* result) override { return *result = FStatus, S_OK; }
    // Each resource reports priority 0, so priority can't tell two resources of a contact apart in
    // a test.
    HRESULT Get_Priority(std::int32_t* result) override { return *result = 0, S_OK; }
    HRESULT Get_Show(TVxXMPPPresenceShow* result) override { return *result = FShow, S_OK; }
    HRESULT Get_Stamp(double* result) override { return *result = 0, S_OK; }
    HRESULT Get_HeadImage(IVxPicture** result) override { return *result = nullptr, S_OK; }

private:
    TVxXMPPPresenceShow FShow;
    WideString FStatus;
};

// A contact; its group list is the library's list type, so the store's
// edits land in it as they would go to the server.
class TItem : public VxImplements<TVxDispatchObject, IVxXMPPRosterItem> {
public:
    // Both lists are made in the initialiser list, since the body already adds to FGroups. FShows
    // starts empty, so the item answers as offline until SetOnline names a resource.
    TItem(WideString jid, WideString name, const TVxGroupList& groups)
        : FJID(std::move(jid)), FName(std::move(name)), FGroups(MakeCom<TVxWideStringList>()),
          FResources(MakeCom<TVxWideStringList>())
    {
        for (const WideString& g : groups)
            FGroups->AddString(g);
    }
    // Online with these resources (the first the default), or offline without.
    void SetOnline(const TVxGroupList& resources, TVxXMPPPresenceShow show = XMPPswNone, WideString status = {})
    {
        // The status is kept for the whole contact: ResPresence hands the same text to each
        // presence it builds afterwards.
        FStatus = std::move(status);
        FResources->Clear();
        FShows.clear();
        // Cached presences carry the old show and status, so they have to go here, or ResPresence
        // would go on returning them. A caller that still holds one keeps the old values.
        FPresences.clear();
        for (const WideString& r : resources) {
            FResources->AddString(r);
            FShows[r] = show;
        }
        // The index follows the list just filled: with {home, work} it is 0, so home is the
        // default; with no resources it is -1, meaning none.
        FResources->Set_DefaultIndex(resources.empty() ? -1 : 0);
    }
    void SetGroups(const TVxGroupList& groups)
    {
        // The list is emptied and refilled in place rather than replaced, so a pointer got earlier
        // from Get_SubGroup still refers to this item's groups.
        FGroups->Clear();
        for (const WideString& g : groups)
            FGroups->AddString(g);
    }
    // Reads the same list that Get_SubGroup gives out, so a test sees here what the store's edits
    // have left, such as {B} after a contact of A was dropped on B.
    TVxGroupList Groups() const { return FGroups->List(); }

    HRESULT Subscribe() override { return E_NOTIMPL; }
    HRESULT UnSubscribe() override { return E_NOTIMPL; }
    HRESULT ResPresence(const WideString& resource, IVxXMPPPresence** result) override
    {
        // As the library's presence database: one object a resource, its status not copied a call.
        auto& presence = FPresences[resource];
        // The presence is built on the first request and kept in the map. A resource that
        // SetOnline did not name gets an offline one: after SetOnline({home, work}), asking for pc
        // gives XMPPswOffline with the contact's status text. The call still succeeds, so an
        // unknown resource shows by its presence and not by an error.
        if (!presence) {
            const auto it = FShows.find(resource);
            presence = MakeCom<TPresence>(it == FShows.end() ? XMPPswOffline : it->second, FStatus);
        }
        *result = ComPtr<IVxXMPPPresence>(presence.Get()).Detach();
        return S_OK;
    }
    HRESULT Authorize() override { return E_NOTIMPL; }
    HRESULT Get_JID(WideString* result) override { return *result = FJID, S_OK; }
    HRESULT Get_ResourceList(IVxWideStringList** result) override { return Hand(FResources.Get(), result); }
    HRESULT Get_Name(WideString* result) override { return *result = FName, S_OK; }
    HRESULT Set_Name(const WideString& value) override { return FName = value, S_OK; }
    // The single group is always blank; the item's groups are given by Get_SubGroup alone.
    HRESULT Get_Group(WideString* result) override { return result->clear(), S_OK; }
    HRESULT Set_Group(const WideString&) override { return E_NOTIMPL; }
    HRESULT Get_SubscriptionState(TVxXMPPSubscriptionState* result) override { return *result = XMPPssBoth, S_OK; }
    // Null together with S_OK: a caller has to test the pointer as well as the result. The same
    // goes for the VCard below.
    HRESULT Get_Roster(IVxXMPPRoster** result) override { return *result = nullptr, S_OK; }
    HRESULT Get_Presence(IVxXMPPPresence** result) override
    {
        // The first resource is the default one. With no shows there is no string 0 to read, so
        // the empty name is passed on; it is not in FShows, and ResPresence answers with an
        // offline presence.
        return ResPresence(FShows.empty() ? WideString() : FResources->Strings(0), result);
    }
    HRESULT Get_VCard(IVxXMPPVCard** result) override { return *result = nullptr, S_OK; }
    HRESULT Get_Blocked(WordBool* result) override { return *result = VARIANT_FALSE, S_OK; }
    HRESULT Set_Blocked(WordBool) override { return E_NOTIMPL; }
    // The same text as Get_JID; no resource is appended, even while the contact is online.
    HRESULT Get_FullJID(WideString* result) override { return *result = FJID, S_OK; }
    HRESULT Get_SubGroup(IVxWideStringList** result) override { return Hand(FGroups.Get(), result); }

private:
    static HRESULT Hand(TVxWideStringList* list, IVxWideStringList** result)
    {
        // The caller receives a reference of its own to the live list, not a copy. Without the
        // AddRef its release would take away the reference that the item's ComPtr holds.
        list->AddRef();
        *result = list;
        return S_OK;
    }

    WideString FJID;
    WideString FName;
    ComPtr<TVxWideStringList> FGroups;
    ComPtr<TVxWideStringList> FResources;
    // Filled and cleared by SetOnline along with FResources, which is why Get_Presence can test
    // this map before it reads the first resource.
    std::map<WideString, TVxXMPPPresenceShow> FShows;
    std::map<WideString, ComPtr<TPresence>> FPresences;
    WideString FStatus;
};

// The library's roster of a login without a server: the items by their JID.
class TRoster : public VxImplements<TVxDispatchObject, IVxXMPPRoster> {
public:
    void Put(IVxXMPPRosterItem* item)
    {
        // A second item with a JID already present is ignored and the first stays. The list grows
        // only when the map did, so lookup by place and by JID cover the same items and Get_Count
        // counts no duplicate.
        if (FItems.emplace(ItemJID(item), item).second)
            FList.emplace_back(item);
    }
    HRESULT Add(const WideString&, const WideString&, const WideString&, WordBool) override { return E_NOTIMPL; }
    HRESULT Remove(const WideString&) override { return E_NOTIMPL; }
    // By JID, or by place.
    HRESULT Get_Items(const Variant& key, IVxXMPPRosterItem** result) override
    {
        *result = nullptr;
        // A numeric key is a zero-based place in the order of Put; any other is looked up as JID
        // text. With two items, 0 and 1 find one, while -1, 2 or an unknown JID leave the result
        // null and still return S_OK.
        if (key.IsNumeric()) {
            const std::int64_t at = key.ToInt64();
            if (at >= 0 && at < static_cast<std::int64_t>(FList.size()))
                *result = ComPtr<IVxXMPPRosterItem>(FList[static_cast<std::size_t>(at)]).Detach();
        } else if (const auto found = FItems.find(key.ToString()); found != FItems.end()) {
            *result = ComPtr<IVxXMPPRosterItem>(found->second).Detach();
        }
        return S_OK;
    }
    HRESULT Get_Count(std::int32_t* result) override { return *result = static_cast<std::int32_t>(FList.size()), S_OK; }

private:
    std::unordered_map<WideString, ComPtr<IVxXMPPRosterItem>> FItems;
    std::vector<ComPtr<IVxXMPPRosterItem>> FList;
};

// The XMPP session service, logged in, over that roster: the tree finds a
// presence's contact through it as it does through the library's. It is
// the default session while it lives.
class TSession : public VxImplements<TVxInterfaceBaseService, IVxXMPPSession> {
public:
    TSession() { FID = SERVICE_PROTOCOL_XMPP.Type; }
    // Made with the session and public, so a test fills it through Put; Get_Roster hands out this
    // same object with a reference added for the caller.
    ComPtr<TRoster> Roster = MakeCom<TRoster>();

    HRESULT Connect(const TVxXMPPProfile&) override { return E_NOTIMPL; }
    HRESULT Disconnect() override { return E_NOTIMPL; }
    HRESULT Register(const TVxXMPPProfile&) override { return E_NOTIMPL; }
    HRESULT UnRegister() override { return E_NOTIMPL; }
    HRESULT ChangePass(const WideString&, const WideString&) override { return E_NOTIMPL; }
    HRESULT Send(const WideString&) override { return E_NOTIMPL; }
    HRESULT QueryServices(const WideString&, const WideString&, IVxXMPPService**) override { return E_NOTIMPL; }
    HRESULT QueryVCard(const WideString&, IVxXMPPVCard**) override { return E_NOTIMPL; }
    HRESULT QueryClientInfo(const WideString&, IVxXMPPClientInfo**) override { return E_NOTIMPL; }
    HRESULT SetClientInfo(const WideString&, const WideString&, std::int32_t) override { return E_NOTIMPL; }
    HRESULT SendIQ(const WideString&, const WideString&, TVxXMPPIQType, const WideString&, WordBool,
                   WideString*) override
    {
        return E_NOTIMPL;
    }
    // The session reports itself connected but has no user item, so the account's own JID comes
    // from TContext instead.
    HRESULT Get_User(IVxXMPPRosterItem** result) override { return *result = nullptr, S_OK; }
    HRESULT Get_IsSSL(WordBool* result) override { return *result = VARIANT_TRUE, S_OK; }
    HRESULT Get_Roster(IVxXMPPRoster** result) override { return *result = ComPtr<IVxXMPPRoster>(Roster.Get()).Detach(), S_OK; }
    HRESULT Get_Chat(IVxXMPPChat** result) override { return *result = nullptr, S_OK; }
    HRESULT Get_Service(IVxXMPPService** result) override { return *result = nullptr, S_OK; }
    HRESULT Get_SessionState(TVxXMPPSessionState* result) override { return *result = XMPPssConnected, S_OK; }
    HRESULT Get_Bookmarks(IVxXMPPBookmarkList** result) override { return *result = nullptr, S_OK; }
    HRESULT Get_FileTransfer(IVxXMPPFileTransfer** result) override { return *result = nullptr, S_OK; }
    HRESULT Get_Privacy(IVxXMPPPrivacy** result) override { return *result = nullptr, S_OK; }
    HRESULT Get_JingleManager(IVxJingleManager** result) override { return *result = nullptr, S_OK; }
    HRESULT Get_ServerTime(double* result) override { return *result = 0, S_OK; }
    HRESULT Get_VNCService(IVxXMPPVNCService** result) override { return *result = nullptr, S_OK; }
};

// Registers the session while it lives.
class TSessionRegistration {
public:
    explicit TSessionRegistration(TSession& session)
    {
        OleCheck(ServiceManagerObject()->RegisterService(SERVICE_PROTOCOL_XMPP.Type, &session, &FHandle));
    }
    // Removes the registration by the handle that RegisterService filled in. The result is
    // dropped, since a destructor has no way to return it.
    ~TSessionRegistration() { (void)ServiceManagerObject()->RemoveService(FHandle); }
    // Not copyable, because a copy would hold the same handle and remove the service a second
    // time.
    TSessionRegistration(const TSessionRegistration&) = delete;
    TSessionRegistration& operator=(const TSessionRegistration&) = delete;

private:
    std::int32_t FHandle = 0;
};

inline constexpr char16_t kOwnJID[] = u"me@kelvo.test";
inline constexpr char16_t kOwnResource[] = u"kelvo";

class TContext : public TVxRosterContext {
public:
    // Empty while the session has yet to name the account.
    WideString Own = kOwnJID;
    // Fixed at true and independent of Own, so a test can empty Own to have a connected session
    // whose account is still unnamed.
    bool Connected() override { return true; }
    WideString OwnJID() override { return Own; }
    WideString OwnResource() override { return kOwnResource; }
};

// The tree as text, one node a line: groups in brackets ("[]" General),
// contacts by name, resources after "/"; "~" marks a hidden node.
inline std::string Dump(const TVxRosterNode& node, int depth = 0)
{
    // The node passed in is not printed itself, only what is below it. Group A holding amy with
    // resource pc gives "[A]", then "amy" indented by two spaces, then "/pc" by four, each ending
    // in a newline.
    std::string text;
    for (const auto& child : node.Children()) {
        std::string label;
        switch (child->Data.Kind) {
        case rnkGroup: label = "[" + WideToUtf8(child->Data.GroupName) + "]"; break;
        case rnkContact: label = WideToUtf8(ItemName(child->Data.Item.Get())); break;
        case rnkResource: label = "/" + WideToUtf8(child->Data.Resource); break;
        }
        // The mark comes after the indentation, so a hidden contact at depth 1 reads "  ~amy". A
        // hidden node doesn't stop the walk: its children are printed too, each marked by its own
        // Visible().
        text += std::string(static_cast<std::size_t>(depth) * 2, ' ') + (child->Visible() ? "" : "~") + label + "\n";
        text += Dump(*child, depth + 1);
    }
    return text;
}

} // namespace vx::host::test
