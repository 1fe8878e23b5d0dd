/*
 * Gives the host a COM view of contacts and of the own account, reading most values live from the
 * core session. A contact keeps a key and its bare address and looks the core item up on each use,
 * so once that item is gone its group reads as empty and its subscription state as none. The COM
 * methods wrap virtual raising forms in SafeCall; the contact and own-account classes override
 * those forms. A contact edit changes the core item and then calls its Update, after checking that
 * the stream is active. The sub-group list mirrors the core item's groups and sends the whole set
 * back when an entry is inserted, deleted or replaced.
 */
#include "REZAVoz/contacts/VxXMPPRosterItem.h"

#include "REZAVoz/contacts/VxXMPPPresence.h"
#include "REZAVoz/contacts/VxXMPPRoster.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/session/SubController.h"
#include "REZAVoz/session/VxXMPPIQ.h"
#include "REZAVoz/session/VxXMPPVCard.h"
#include "REZAVoz/session/VxXMPPVCardCatch.h"
#include "REZAVoz/oxel/xml/XmlChars.h"
#include "VxCommon/VxUtils.h"

namespace vx {

namespace {

// Callers look the item up again for each operation and do not store the pointer, because the core
// roster can drop the item in between.
TJabberRosterItem* FindCore(const WideString& key)
{
    return MainSession ? MainSession->Roster().Find(key) : nullptr;
}

bool Blank(const WideString& text) { return Trimmed(text).empty(); }

// Edits reach the server only over a live stream.
TJabberSession& ConnectedCore()
{
    if (!MainSession || !MainSession->GetActive())
        RaiseHResult(XMPP_E_NOT_CONNECTED);
    return *MainSession;
}

} // namespace

// --- sub-group list ----------------------------------------------------------------------

TVxSubGroupList::TVxSubGroupList() { SetReadOnly(true); }

// An empty function makes the list read-only and also empties it, since Refresh then finds no core
// item. FCore must be set first because both following steps depend on it.
void TVxSubGroupList::Bind(std::function<TJabberRosterItem*()> core)
{
    FCore = std::move(core);
    SetReadOnly(!FCore);
    Refresh();
}

TJabberRosterItem* TVxSubGroupList::Core() const { return FCore ? FCore() : nullptr; }

void TVxSubGroupList::Refresh()
{
    TJabberRosterItem* core = Core();
    // While this flag is set, UpdateSubGroup returns at once and the Do methods skip their
    // connection check, so a refill is not taken for a host edit.
    FChanging = true;
    FList.clear();
    if (core) {
        if (core->AreGroupsDirty()) {
            for (int i = 0; i < core->DirtyGroupCount(); ++i)
                if (const WideString g = core->getDirtyIndex(i); !g.empty())
                    FList.push_back(g);
        } else {
            for (const WideString& g : core->Groups())
                if (!g.empty())
                    FList.push_back(g);
        }
    }
    FChanging = false;
}

// Replaces the whole set of groups instead of sending a difference. With the list at Work and
// Friends, deleting index 0 leaves Friends, so the core groups are cleared, Friends is added and
// Update is called once.
void TVxSubGroupList::UpdateSubGroup()
{
    if (FChanging)
        return;
    TJabberRosterItem* core = Core();
    if (!core)
        RaiseHResult(VX_E_CONTENT_READONLY);
    ConnectedCore();
    core->ClearGroups();
    for (const WideString& g : FList)
        core->AddGroup(g);
    core->Update();
}

// Empties the list only: the item's groups change with the edits that follow.
void TVxSubGroupList::DoClear() { TVxWideStringList::DoClear(); }

void TVxSubGroupList::DoDelete(std::int32_t index)
{
    // The connection is checked before the list changes, so an edit made offline raises while the
    // list still matches the core item.
    if (!FChanging)
        ConnectedCore();
    TVxWideStringList::DoDelete(index);
    UpdateSubGroup();
}

// Keeps the order of DoDelete: check the stream, change the list, then send all of it.
void TVxSubGroupList::DoInsert(std::int32_t index, const WideString& text)
{
    if (!FChanging)
        ConnectedCore();
    TVxWideStringList::DoInsert(index, text);
    UpdateSubGroup();
}

void TVxSubGroupList::DoSetStrings(std::int32_t index, const WideString& text)
{
    if (!FChanging)
        ConnectedCore();
    TVxWideStringList::DoSetStrings(index, text);
    UpdateSubGroup();
}

// --- common part ---------------------------------------------------------------------------

TVxXMPPCustomRosterItem::TVxXMPPCustomRosterItem(TVxXMPPRoster* roster)
    : FRoster(roster), FResourceList(MakeCom<TVxWideStringList>()), FSubGroup(MakeCom<TVxSubGroupList>())
{
    FResourceList->SetReadOnly(true);
}

// The host may still hold the sub-group list after the item is gone. For a contact the bound
// function captures the item, so it must be dropped here.
TVxXMPPCustomRosterItem::~TVxXMPPCustomRosterItem() { FSubGroup->Bind({}); }

// FRoster is not counted, so it has to be cleared before the roster dies; Get_Roster then returns
// null.
void TVxXMPPCustomRosterItem::Detach()
{
    FRoster = nullptr;
    FSubGroup->Bind({});
}

// With the default resource "home" the result is the bare address followed by "/home"; with no
// resource online it is the bare address alone.
WideString TVxXMPPCustomRosterItem::FullJID() const
{
    if (FResourceList->Count() == 0)
        return JID();
    WideString def;
    OleCheck(FResourceList->Get_Default(&def));
    return JID() + u"/" + def;
}

// Empty and already listed resources are ignored, so repeated presence from one resource leaves a
// single entry.
void TVxXMPPCustomRosterItem::AddResource(const WideString& resource)
{
    if (resource.empty() || FResourceList->Find(resource) >= 0)
        return;
    // Read-only to the host only.
    FResourceList->SetReadOnly(false);
    // The result is held back until the list is read-only again; raising at once would leave the
    // list writable for the host.
    const HRESULT hr = FResourceList->Add(resource);
    FResourceList->SetReadOnly(true);
    OleCheck(hr);
}

void TVxXMPPCustomRosterItem::RemoveResource(const WideString& resource)
{
    const std::int32_t index = FResourceList->Find(resource);
    if (index < 0)
        return;
    FResourceList->SetReadOnly(false);
    const HRESULT hr = FResourceList->Delete(Variant(index));
    FResourceList->SetReadOnly(true);
    OleCheck(hr);
}

// Returns an empty text when there is no card cache or no card for the address. A nickname of
// blanks counts as missing.
WideString TVxXMPPCustomRosterItem::CardName() const
{
    if (!VCardCatch)
        return {};
    const ComPtr<TVxXMPPVCard> card = VCardCatch->QueryVCard(JID());
    if (!card)
        return {};
    WideString nick;
    OleCheck(card->Get_NickName(&nick));
    if (!Blank(nick))
        return nick;
    TVxXMPPVCardName name;
    OleCheck(card->Get_Name(&name));
    // With all three parts empty this yields two spaces, not an empty text, which is why callers
    // test the result with Blank.
    return name.Given + u" " + name.Middle + u" " + name.Family;
}

WideString TVxXMPPCustomRosterItem::Name() const { return CardName(); }

ComPtr<IVxXMPPPresence> TVxXMPPCustomRosterItem::Presence(const WideString& resource)
{
    const WideString address = resource.empty() ? JID() : JID() + u"/" + resource;
    return MakeCom<TVxXMPPPresence>(address, false).As<IVxXMPPPresence>();
}

// The subscription calls pass while the user is hidden only when the host's
// entry marks them as the user's (its menus do; a plugin's call does not).
HRESULT TVxXMPPCustomRosterItem::Subscribe()
{
    return SafeCall([&] { DoSubscribe(); });
}
// On the own account this succeeds without sending anything, because the base DoUnSubscribe is
// empty; the same holds for the other two subscription calls.
HRESULT TVxXMPPCustomRosterItem::UnSubscribe()
{
    return SafeCall([&] { DoUnSubscribe(); });
}
HRESULT TVxXMPPCustomRosterItem::Authorize()
{
    return SafeCall([&] { DoAuthorize(); });
}
// The result is set to null first, so the caller does not see an old pointer if building the
// presence object raises. Detach then passes the reference to the caller.
HRESULT TVxXMPPCustomRosterItem::ResPresence(const WideString& valResource, IVxXMPPPresence** result)
{
    return SafeCall([&] {
        *result = nullptr;
        *result = Presence(valResource).Detach();
    });
}
HRESULT TVxXMPPCustomRosterItem::Get_JID(WideString* result)
{
    return SafeCall([&] { *result = JID(); });
}
HRESULT TVxXMPPCustomRosterItem::Get_ResourceList(IVxWideStringList** result)
{
    return SafeCall([&] { *result = FResourceList.As<IVxWideStringList>().Detach(); });
}
HRESULT TVxXMPPCustomRosterItem::Get_Name(WideString* result)
{
    return SafeCall([&] { *result = Name(); });
}
HRESULT TVxXMPPCustomRosterItem::Set_Name(const WideString& value)
{
    return SafeCall([&] { SetName(value); });
}
HRESULT TVxXMPPCustomRosterItem::Get_Group(WideString* result)
{
    return SafeCall([&] { *result = Group(); });
}
HRESULT TVxXMPPCustomRosterItem::Set_Group(const WideString& value)
{
    return SafeCall([&] { SetGroup(value); });
}
HRESULT TVxXMPPCustomRosterItem::Get_SubscriptionState(TVxXMPPSubscriptionState* result)
{
    return SafeCall([&] { *result = SubscriptionState(); });
}
HRESULT TVxXMPPCustomRosterItem::Get_Roster(IVxXMPPRoster** result)
{
    // The temporary ComPtr takes the reference that the caller will own, as FRoster itself holds
    // none.
    return SafeCall([&] {
        *result = FRoster ? ComPtr<IVxXMPPRoster>(static_cast<IVxXMPPRoster*>(FRoster)).Detach() : nullptr;
    });
}
HRESULT TVxXMPPCustomRosterItem::Get_Presence(IVxXMPPPresence** result)
{
    return SafeCall([&] {
        *result = nullptr;
        *result = Presence(WideString()).Detach();
    });
}
HRESULT TVxXMPPCustomRosterItem::Get_VCard(IVxXMPPVCard** result)
{
    return SafeCall([&] {
        *result = nullptr;
        if (!VCardCatch)
            RaiseHResult(XMPP_E_NOT_CONNECTED);
        *result = VCardCatch->QueryVCard(JID()).As<IVxXMPPVCard>().Detach();
    });
}
// Only the first group counts, since Group returns that one, and the comparison with kBlockGroup
// is case-sensitive.
HRESULT TVxXMPPCustomRosterItem::Get_Blocked(WordBool* result)
{
    return SafeCall([&] { *result = !IsSelf() && Group() == kBlockGroup ? VARIANT_TRUE : VARIANT_FALSE; });
}
// Blocking replaces the contact's groups with the block group. Unblocking leaves the contact
// without a group, as the earlier ones are not remembered here.
HRESULT TVxXMPPCustomRosterItem::Set_Blocked(WordBool value)
{
    return SafeCall([&] {
        if (!IsSelf())
            SetGroup(value != VARIANT_FALSE ? WideString(kBlockGroup) : WideString());
    });
}
HRESULT TVxXMPPCustomRosterItem::Get_FullJID(WideString* result)
{
    return SafeCall([&] { *result = FullJID(); });
}
HRESULT TVxXMPPCustomRosterItem::Get_SubGroup(IVxWideStringList** result)
{
    return SafeCall([&] { *result = FSubGroup.As<IVxWideStringList>().Detach(); });
}

// --- a contact ------------------------------------------------------------------------------

TVxXMPPOtherRosterItem::TVxXMPPOtherRosterItem(TVxXMPPRoster* roster, const WideString& coreKey)
    : TVxXMPPCustomRosterItem(roster)
{
    Rebind(coreKey);
}

TJabberRosterItem* TVxXMPPOtherRosterItem::Core() const { return FDetached ? nullptr : FindCore(FCoreKey); }

// The bare address is copied so that JID still works once the core item is gone. If no item is
// filed under the key, the address is the key without its resource.
void TVxXMPPOtherRosterItem::Rebind(const WideString& coreKey)
{
    FCoreKey = coreKey;
    if (TJabberRosterItem* core = Core())
        FBareJID = core->jid().jid();
    else
        FBareJID = JIDWithoutRes(coreKey);
    // A list that is still read-only has not been bound yet. The bound function calls Core, which
    // reads FCoreKey on each call, so a new key takes effect without binding again.
    if (!FSubGroup->ReadOnly())
        return; // bound already: the key is what moved
    FSubGroup->Bind([this] { return Core(); });
}

void TVxXMPPOtherRosterItem::Detach()
{
    // From here Core returns null, so SetName and SetGroup do nothing and Name falls back to the
    // card or the address.
    FDetached = true;
    TVxXMPPCustomRosterItem::Detach();
}

WideString TVxXMPPOtherRosterItem::JID() const { return FBareJID; }

WideString TVxXMPPOtherRosterItem::Group() const
{
    TJabberRosterItem* core = Core();
    if (!core)
        return {};
    if (core->AreGroupsDirty())
        return core->getDirtyIndex(0);
    return core->getGroupIndex(0);
}

// Without a core item the state is none, so DoSubscribe and DoAuthorize still send their stanza
// for such a contact if the stream is active.
TVxXMPPSubscriptionState TVxXMPPOtherRosterItem::SubscriptionState() const
{
    TJabberRosterItem* core = Core();
    return core ? SubscriptionOfText(core->Subscription()) : XMPPssNone;
}

// The first non-blank text wins: the roster name, then the card name, then the bare address.
WideString TVxXMPPOtherRosterItem::Name() const
{
    TJabberRosterItem* core = Core();
    if (core && !Blank(core->Text))
        return core->Text;
    const WideString card = CardName();
    return Blank(card) ? JID() : card;
}

void TVxXMPPOtherRosterItem::SetName(const WideString& value)
{
    TJabberRosterItem* core = Core();
    if (!core)
        return;
    ConnectedCore();
    core->Text = value;
    core->Update();
}

void TVxXMPPOtherRosterItem::SetGroup(const WideString& value)
{
    TJabberRosterItem* core = Core();
    // The comparison ignores letter case, so setting "work" on a contact in "Work" sends nothing
    // and needs no connection.
    if (!core || WideSameText(value, Group()))
        return;
    ConnectedCore();
    core->ClearGroups();
    // No group is sent as no "group" element at all.
    if (!value.empty())
        core->AddGroup(value);
    core->Update();
    // This edit went past the sub-group list, so the list is refilled to show the new pending
    // groups.
    FSubGroup->Refresh();
}

// To and Both mean that the contact's presence already reaches us. The stream is checked only when
// something has to be sent, so a needless call does not raise while offline.
void TVxXMPPOtherRosterItem::DoSubscribe()
{
    const TVxXMPPSubscriptionState state = SubscriptionState();
    if (state != XMPPssBoth && state != XMPPssTo)
        TSubController::SendSubscribe(JID(), ConnectedCore());
}

void TVxXMPPOtherRosterItem::DoUnSubscribe()
{
    const TVxXMPPSubscriptionState state = SubscriptionState();
    if (state == XMPPssBoth || state == XMPPssTo)
        TSubController::SendUnSubscribe(JID(), ConnectedCore());
}

// The mirror of DoSubscribe: From and Both mean that the contact already receives our presence, so
// only the states None and To lead to an approval.
void TVxXMPPOtherRosterItem::DoAuthorize()
{
    const TVxXMPPSubscriptionState state = SubscriptionState();
    if (state != XMPPssBoth && state != XMPPssFrom)
        TSubController::SendSubscribed(JID(), ConnectedCore());
}

// --- the own account -----------------------------------------------------------------------------

TVxXMPPSelfRosterItem::TVxXMPPSelfRosterItem(TVxXMPPRoster* roster) : TVxXMPPCustomRosterItem(roster)
{
    // The address, resource and presence object below are taken from the session, so this item can
    // be created only while the session exists.
    if (!MainSession)
        throw Exception("The XMPP core session does not exist");
    FBareJID = MainSession->GetBareJid();
    AddResource(MainSession->GetResource());
    FSelfPresence = MakeCom<TVxXMPPPresence>(MainSession->GetFullJid(), true);
}

WideString TVxXMPPSelfRosterItem::JID() const { return FBareJID; }

WideString TVxXMPPSelfRosterItem::Name() const
{
    const WideString card = CardName();
    if (!Blank(card))
        return card;
    return MainSession ? MainSession->getDisplayUsername() : WideString();
}

// The own resource, or none given, yields the one shared presence object, so callers see the same
// state. Another resource of the account gets a new object from the base class.
ComPtr<IVxXMPPPresence> TVxXMPPSelfRosterItem::Presence(const WideString& resource)
{
    if (resource.empty() || (MainSession && resource == MainSession->GetResource()))
        return FSelfPresence.As<IVxXMPPPresence>();
    return TVxXMPPCustomRosterItem::Presence(resource);
}

} // namespace vx
