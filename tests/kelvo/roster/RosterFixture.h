// Roster items for the store's rules without a server: a contact with its
// groups, resources and their presences, and the session's own account.
#pragma once

#include "kelvo/roster/RosterStore.h"
#include "VxCommon/VxWideStringList.h"

#include <map>
#include <string>

namespace vx::host::test {

class TPresence : public VxImplements<TVxDispatchObject, IVxXMPPPresence> {
public:
    TPresence(TVxXMPPPresenceShow show, WideString status) : FShow(show), FStatus(std::move(status)) {}
    HRESULT ChangePresence(const WideString&, std::int32_t, TVxXMPPPresenceShow) override { return E_NOTIMPL; }
    HRESULT ChangeImage(const WideString&) override { return E_NOTIMPL; }
    HRESULT Get_Status(WideString* result) override { return *result = FStatus, S_OK; }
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
        FStatus = std::move(status);
        FResources->Clear();
        FShows.clear();
        FPresences.clear();
        for (const WideString& r : resources) {
            FResources->AddString(r);
            FShows[r] = show;
        }
        FResources->Set_DefaultIndex(resources.empty() ? -1 : 0);
    }
    void SetGroups(const TVxGroupList& groups)
    {
        FGroups->Clear();
        for (const WideString& g : groups)
            FGroups->AddString(g);
    }
    TVxGroupList Groups() const { return FGroups->List(); }

    HRESULT Subscribe() override { return E_NOTIMPL; }
    HRESULT UnSubscribe() override { return E_NOTIMPL; }
    HRESULT ResPresence(const WideString& resource, IVxXMPPPresence** result) override
    {
        // As the library's presence database: one object a resource, its status not copied a call.
        auto& presence = FPresences[resource];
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
    HRESULT Get_Group(WideString* result) override { return result->clear(), S_OK; }
    HRESULT Set_Group(const WideString&) override { return E_NOTIMPL; }
    HRESULT Get_SubscriptionState(TVxXMPPSubscriptionState* result) override { return *result = XMPPssBoth, S_OK; }
    HRESULT Get_Roster(IVxXMPPRoster** result) override { return *result = nullptr, S_OK; }
    HRESULT Get_Presence(IVxXMPPPresence** result) override
    {
        return ResPresence(FShows.empty() ? WideString() : FResources->Strings(0), result);
    }
    HRESULT Get_VCard(IVxXMPPVCard** result) override { return *result = nullptr, S_OK; }
    HRESULT Get_Blocked(WordBool* result) override { return *result = VARIANT_FALSE, S_OK; }
    HRESULT Set_Blocked(WordBool) override { return E_NOTIMPL; }
    HRESULT Get_FullJID(WideString* result) override { return *result = FJID, S_OK; }
    HRESULT Get_SubGroup(IVxWideStringList** result) override { return Hand(FGroups.Get(), result); }

private:
    static HRESULT Hand(TVxWideStringList* list, IVxWideStringList** result)
    {
        list->AddRef();
        *result = list;
        return S_OK;
    }

    WideString FJID;
    WideString FName;
    ComPtr<TVxWideStringList> FGroups;
    ComPtr<TVxWideStringList> FResources;
    std::map<WideString, TVxXMPPPresenceShow> FShows;
    std::map<WideString, ComPtr<TPresence>> FPresences;
    WideString FStatus;
};

inline constexpr char16_t kOwnJID[] = u"me@kelvo.test";
inline constexpr char16_t kOwnResource[] = u"kelvo";

class TContext : public TVxRosterContext {
public:
    bool Connected() override { return true; }
    WideString OwnJID() override { return kOwnJID; }
    WideString OwnResource() override { return kOwnResource; }
};

// The tree as text, one node a line: groups in brackets ("[]" General),
// contacts by name, resources after "/"; "~" marks a hidden node.
inline std::string Dump(const TVxRosterNode& node, int depth = 0)
{
    std::string text;
    for (const auto& child : node.Children()) {
        std::string label;
        switch (child->Data.Kind) {
        case rnkGroup: label = "[" + WideToUtf8(child->Data.GroupName) + "]"; break;
        case rnkContact: label = WideToUtf8(ItemName(child->Data.Item.Get())); break;
        case rnkResource: label = "/" + WideToUtf8(child->Data.Resource); break;
        }
        text += std::string(static_cast<std::size_t>(depth) * 2, ' ') + (child->Visible() ? "" : "~") + label + "\n";
        text += Dump(*child, depth + 1);
    }
    return text;
}

} // namespace vx::host::test
