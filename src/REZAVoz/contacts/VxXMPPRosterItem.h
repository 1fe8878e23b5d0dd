// The roster's items: TVxXMPPCustomRosterItem (what contacts and the own
// account share), TVxXMPPOtherRosterItem (a contact over a core roster item),
// TVxXMPPSelfRosterItem (the own account) and TVxSubGroupList (a contact's
// groups, whose edits go straight back to the server). Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "REZAVoz/session/VxModuleObject.h"
#include "VxCommon/VxWideStringList.h"

#include <functional>

namespace vx {

class TJabberRosterItem;
class TVxXMPPPresence;
class TVxXMPPRoster;

// The group whose contacts are blocked.
inline constexpr char16_t kBlockGroup[] = u"block";

// A contact's groups. The host's edits (Add, Insert, Delete, Strings, Clear)
// replace the contact's groups on the server; without a core item (the own
// account, a detached contact) the list is read-only.
class TVxSubGroupList : public TVxWideStringList {
public:
    TVxSubGroupList();
    // Binds the list to the core item that the function finds (none: read-only).
    void Bind(std::function<TJabberRosterItem*()> core);
    // Refills the list from the core item: its pending groups while an edit
    // is unsent, else its groups; empty group names are left out.
    void Refresh();

protected:
    void DoClear() override;
    void DoDelete(std::int32_t index) override;
    void DoInsert(std::int32_t index, const WideString& text) override;
    void DoSetStrings(std::int32_t index, const WideString& text) override;

private:
    // Sends the whole list as the contact's groups.
    void UpdateSubGroup();
    TJabberRosterItem* Core() const;

    std::function<TJabberRosterItem*()> FCore;
    bool FChanging = false;
};

class TVxXMPPCustomRosterItem : public VxImplements<TVxDispatchObject, IVxXMPPRosterItem> {
public:
    explicit TVxXMPPCustomRosterItem(TVxXMPPRoster* roster);
    ~TVxXMPPCustomRosterItem() override;

    HRESULT Subscribe() override;
    HRESULT UnSubscribe() override;
    HRESULT ResPresence(const WideString& valResource, IVxXMPPPresence** result) override;
    HRESULT Authorize() override;
    HRESULT Get_JID(WideString* result) override;
    HRESULT Get_ResourceList(IVxWideStringList** result) override;
    HRESULT Get_Name(WideString* result) override;
    HRESULT Set_Name(const WideString& value) override;
    HRESULT Get_Group(WideString* result) override;
    HRESULT Set_Group(const WideString& value) override;
    HRESULT Get_SubscriptionState(TVxXMPPSubscriptionState* result) override;
    HRESULT Get_Roster(IVxXMPPRoster** result) override;
    HRESULT Get_Presence(IVxXMPPPresence** result) override;
    HRESULT Get_VCard(IVxXMPPVCard** result) override;
    HRESULT Get_Blocked(WordBool* result) override;
    HRESULT Set_Blocked(WordBool value) override;
    HRESULT Get_FullJID(WideString* result) override;
    HRESULT Get_SubGroup(IVxWideStringList** result) override;

    // Raising forms for the roster and the session.
    virtual WideString JID() const = 0;
    virtual WideString Group() const = 0;
    virtual TVxXMPPSubscriptionState SubscriptionState() const = 0;
    virtual bool IsSelf() const noexcept { return false; }
    WideString FullJID() const;
    void AddResource(const WideString& resource);
    void RemoveResource(const WideString& resource);
    TVxWideStringList& ResourceList() noexcept { return *FResourceList; }
    TVxSubGroupList& SubGroup() noexcept { return *FSubGroup; }
    // The roster went: the item stays readable but is bound to nothing.
    virtual void Detach();

    // A removal was sent; the server's confirmation is awaited.
    bool FRemoved = false;

protected:
    virtual void DoSubscribe() {}
    virtual void DoUnSubscribe() {}
    virtual void DoAuthorize() {}
    virtual WideString Name() const;
    virtual void SetName(const WideString&) {}
    virtual void SetGroup(const WideString&) {}
    virtual ComPtr<IVxXMPPPresence> Presence(const WideString& resource);
    // The nickname of the address's card, else its given, middle and family names.
    WideString CardName() const;

    TVxXMPPRoster* FRoster = nullptr; // not counted
    ComPtr<TVxWideStringList> FResourceList;
    ComPtr<TVxSubGroupList> FSubGroup;
    TVxModuleObject FModuleObject;
};

class TVxXMPPOtherRosterItem final : public TVxXMPPCustomRosterItem {
public:
    // A contact over the core item filed under that key.
    TVxXMPPOtherRosterItem(TVxXMPPRoster* roster, const WideString& coreKey);

    WideString JID() const override;
    WideString Group() const override;
    TVxXMPPSubscriptionState SubscriptionState() const override;
    // The core item, or none (removed, disconnected, detached).
    TJabberRosterItem* Core() const;
    // Binds the contact to the core item filed under that key.
    void Rebind(const WideString& coreKey);
    void Detach() override;

protected:
    void DoSubscribe() override;
    void DoUnSubscribe() override;
    void DoAuthorize() override;
    WideString Name() const override;
    void SetName(const WideString& value) override;
    void SetGroup(const WideString& value) override;

private:
    WideString FCoreKey;
    WideString FBareJID; // kept for a detached item
    bool FDetached = false;
};

class TVxXMPPSelfRosterItem final : public TVxXMPPCustomRosterItem {
public:
    // The own account of the core session; its resource list starts with the
    // own resource and its presence object is made with it.
    explicit TVxXMPPSelfRosterItem(TVxXMPPRoster* roster);

    WideString JID() const override;
    WideString Group() const override { return {}; }
    TVxXMPPSubscriptionState SubscriptionState() const override { return XMPPssBoth; }
    bool IsSelf() const noexcept override { return true; }
    TVxXMPPPresence& SelfPresence() const noexcept { return *FSelfPresence; }

protected:
    WideString Name() const override;
    ComPtr<IVxXMPPPresence> Presence(const WideString& resource) override;

private:
    WideString FBareJID;
    ComPtr<TVxXMPPPresence> FSelfPresence;
};

} // namespace vx
