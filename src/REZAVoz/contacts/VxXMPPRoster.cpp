#include "REZAVoz/contacts/VxXMPPRoster.h"

#include "REZAVoz/contacts/VxXMPPRosterItem.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/session/SubController.h"
#include "REZAVoz/session/VxXMPPIQ.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFrameCommon.h"
#include "REZAVoz/oxel/xml/XmlChars.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include <algorithm>

namespace vx {

namespace {

bool SessionConnected()
{
    const ComPtr<IVxXMPPSession> session = XMPPService().As<IVxXMPPSession>();
    TVxXMPPSessionState state = XMPPssDisconnect;
    return session && Succeeded(session->Get_SessionState(&state)) && state == XMPPssConnected && MainSession &&
           MainSession->GetActive();
}

} // namespace

TVxXMPPSubscriptionState SubscriptionOfText(WideStringView text)
{
    for (std::int32_t i = 0; i < 4; ++i)
        if (WideSameText(text, C_PRESENCE_SUBSCRIPTION_ARRAY[i]))
            return static_cast<TVxXMPPSubscriptionState>(i);
    return XMPPssNone;
}

WideString RosterKey(WideStringView jid)
{
    const TVxXMPPJID parts = StrToJID(jid);
    return parts.UserName + u"@" + WideLowerCase(parts.Host);
}

// --- the beforeadd record ---------------------------------------------------------

HRESULT TVxRosterAddItem::Get_JID(WideString* result)
{
    return SafeCall([&] { *result = JID; });
}
HRESULT TVxRosterAddItem::Set_JID(const WideString& value)
{
    return SafeCall([&] { JID = value; });
}
HRESULT TVxRosterAddItem::Get_Name(WideString* result)
{
    return SafeCall([&] { *result = Name; });
}
HRESULT TVxRosterAddItem::Set_Name(const WideString& value)
{
    return SafeCall([&] { Name = value; });
}
HRESULT TVxRosterAddItem::Get_Group(WideString* result)
{
    return SafeCall([&] { *result = Group; });
}
HRESULT TVxRosterAddItem::Set_Group(const WideString& value)
{
    return SafeCall([&] { Group = value; });
}

// --- the roster --------------------------------------------------------------------

TVxXMPPRoster::TVxXMPPRoster()
{
    TJabberSession& core = CoreSession();
    const std::pair<const char16_t*, std::int32_t*> events[] = {
        {EVENT_XMPP_ROSTER_ITEMADD, &FEHRosterAdd},
        {EVENT_XMPP_ROSTER_ITEMDELETE, &FEHRosterDelete},
        {EVENT_XMPP_ROSTER_ITEMCHANGE, &FEHRosterChange},
        {EVENT_XMPP_ROSTER_ITEMERROR, &FEHRosterError},
        {EVENT_XMPP_ROSTER_FETCHERROR, &FEHRosterFetchError},
        {EVENT_XMPP_ROSTER_BEFOREADD, &FEHBeforeAdd},
        {EVENT_XMPP_PRESENCE_CHANGE, &FEHPrecenceChange},
        {EVENT_XMPP_PRESENCE_CHANGE_PHOTO, &FEHPrecencePhotoChange},
        {EVENT_XMPP_PRESENCE_SUBSCRIBE, &FEHPrecenceSuscribe},
    };
    try {
        for (const auto& [path, handle] : events)
            OleCheck(RegisterEvent(path, handle));
    } catch (...) {
        for (const auto& [path, handle] : events)
            if (*handle != 0)
                RemoveEvent(*handle);
        throw;
    }
    FEHRoster = core.RegisterRosterCallback(
        "/roster", {[this](const std::string& event, TXMLTag* tag, TJabberRosterItem* item) {
                        CallbackRoster(event, tag, item);
                    },
                    "TVxXMPPRoster", "CallbackRoster"});
    FEHSession = core.RegisterCallback(
        "/session", {[this](const std::string& event, TXMLTag* tag) { CallbackSession(event, tag); },
                     "TVxXMPPRoster", "CallbackSession"});
}

TVxXMPPRoster::~TVxXMPPRoster()
{
    if (MainSession) {
        MainSession->UnRegisterCallback(FEHRoster);
        MainSession->UnRegisterCallback(FEHSession);
        MainSession->DropHeldDecisions(this);
    }
    for (std::int32_t handle : {FEHRosterAdd, FEHRosterDelete, FEHRosterChange, FEHRosterError, FEHRosterFetchError,
                                FEHBeforeAdd, FEHPrecenceChange, FEHPrecencePhotoChange, FEHPrecenceSuscribe})
        if (handle != 0)
            RemoveEvent(handle);
    FIndex.clear();
    while (!FList.empty()) {
        FList.back()->Detach();
        FList.pop_back();
    }
}

HRESULT TVxXMPPRoster::Add(const WideString& valJID, const WideString& valNickName, const WideString& valGroup,
                           WordBool valSubcription)
{
    return SafeCall([&] {
        ComPtr<TVxRosterAddItem> record = MakeCom<TVxRosterAddItem>();
        record->JID = valJID;
        record->Name = valNickName;
        record->Group = valGroup;
        Variant result(true);
        {
            // The add is the user's; what the hooks do is theirs.
            const TJabberSession::THandSetAside hooks(MainSession);
            FireSyncEvent(FEHBeforeAdd, Variant(record.As<IDispatch>()), Variant(), &result);
        }
        if (!result.ToBool())
            return;
        if (Trimmed(record->JID).empty())
            RaiseHResult(E_INVALIDARG);
        if (!SessionConnected())
            RaiseHResult(XMPP_E_NOT_CONNECTED);
        CoreSession().Roster().AddItem(record->JID, record->Name, valSubcription != VARIANT_FALSE, record->Group);
    });
}

HRESULT TVxXMPPRoster::Remove(const WideString& JID)
{
    return SafeCall([&] {
        TJabberSession& core = CoreSession();
        if (SameJID(JID, core.GetFullJid(), false))
            return;
        TVxXMPPCustomRosterItem* item = FindItem(JID);
        if (!item || item->IsSelf())
            return;
        if (!core.GetActive())
            RaiseHResult(XMPP_E_NOT_CONNECTED);
        auto iq = std::make_unique<TXMLTag>(u"iq");
        iq->setAttribute(u"type", u"set");
        iq->setAttribute(u"id", core.generateID());
        TXMLTag* entry = iq->AddTagNS(u"query", u"jabber:iq:roster")->AddTag(u"item");
        entry->setAttribute(u"jid", item->JID());
        entry->setAttribute(u"subscription", u"remove");
        core.SendTag(std::move(iq));
        item->FRemoved = true;
    });
}

HRESULT TVxXMPPRoster::Get_Items(const Variant& JIDOrIndex, IVxXMPPRosterItem** result)
{
    return SafeCall([&] {
        *result = nullptr;
        if (JIDOrIndex.IsNothing())
            RaiseHResult(E_INVALIDARG);
        TVxXMPPCustomRosterItem* item = nullptr;
        if (JIDOrIndex.IsNumeric()) {
            const std::int64_t index = JIDOrIndex.ToInt64();
            if (index >= 0 && index < static_cast<std::int64_t>(FList.size()))
                item = FList[static_cast<std::size_t>(index)].Get();
        } else {
            item = FindItem(JIDOrIndex.ToString());
        }
        if (item)
            *result = ComPtr<IVxXMPPRosterItem>(static_cast<IVxXMPPRosterItem*>(item)).Detach();
    });
}

HRESULT TVxXMPPRoster::Get_Count(std::int32_t* result)
{
    return SafeCall([&] { *result = static_cast<std::int32_t>(FList.size()); });
}

void TVxXMPPRoster::AddItem(TVxXMPPCustomRosterItem* item)
{
    const WideString jid = item->JID();
    FList.emplace_back(item);
    FIndex[RosterKey(jid)] = item;
    FireAsyncNoResultEvent(FEHRosterAdd, Variant(jid), Variant());
}

TVxXMPPCustomRosterItem* TVxXMPPRoster::FindItem(WideStringView jid) const
{
    const auto it = FIndex.find(RosterKey(jid));
    return it == FIndex.end() ? nullptr : it->second;
}

void TVxXMPPRoster::RemoveItem(TVxXMPPCustomRosterItem* item)
{
    // Held until the hooks are done with it.
    const ComPtr<TVxXMPPCustomRosterItem> keep(item);
    const WideString jid = item->JID();
    Variant result;
    {
        const TJabberSession::THandSetAside hooks(MainSession);
        FireSyncEvent(FEHRosterDelete, Variant(jid), Variant(), &result);
    }
    const auto it = std::find_if(FList.begin(), FList.end(), [&](const auto& p) { return p.Get() == item; });
    if (it == FList.end())
        return; // a hook removed it already
    FList.erase(it);
    if (const auto at = FIndex.find(RosterKey(jid)); at != FIndex.end() && at->second == item)
        FIndex.erase(at);
    item->Detach();
}

// --- core roster ----------------------------------------------------------------------

void TVxXMPPRoster::CallbackRoster(const std::string& event, TXMLTag* tag, TJabberRosterItem* item)
{
    // Synchronous hooks run from here; the session may release us meanwhile.
    const ComPtr<TVxXMPPRoster> keep(this);
    if (event == "/roster/add/error") {
        FireAsyncNoResultEvent(FEHRosterError, Variant(item ? item->jid().full() : WideString()), Variant());
        return;
    }
    if (event == "/roster/error") {
        // No roster for this login: its answer was read past (the bound
        // broken: "size", "depth"), it never came after the retries
        // ("unanswered"), or the server refused it ("refused"). The roster
        // stays empty, and the host says why.
        WideString reason;
        if (tag) {
            reason = tag->GetAttribute(u"dropped");
            if (reason.empty())
                reason = tag->GetAttribute(u"reason");
        }
        FireAsyncNoResultEvent(FEHRosterFetchError, Variant(reason), Variant());
        return;
    }
    if (!item || !tag)
        return;
    if (event == "/roster/group") {
        auto* contact = dynamic_cast<TVxXMPPOtherRosterItem*>(FindItem(item->jid().jid()));
        if (!contact)
            return;
        contact->SubGroup().Refresh();
        FireAsyncNoResultEvent(FEHRosterChange, Variant(contact->FullJID()), Variant());
        return;
    }
    if (event == "/roster/item")
        OnRosterItem(*tag, *item);
}

void TVxXMPPRoster::OnRosterItem(TXMLTag& tag, TJabberRosterItem& core)
{
    const bool removal = core.Subscription() == u"remove";
    const WideString coreKey = core.jid().full();
    TVxXMPPCustomRosterItem* found = FindItem(core.jid().jid());
    if (found && found->FRemoved) {
        RemoveItem(found);
        return;
    }
    if (auto* contact = dynamic_cast<TVxXMPPOtherRosterItem*>(found)) {
        contact->Rebind(coreKey);
        // The server's word on the item (a push or the fetch) changes its groups.
        if (tag.Name() == u"iq" || tag.Name() == u"item")
            contact->SubGroup().Refresh();
    } else if (found) {
        found->AddResource(core.jid().resource());
    } else {
        if (removal)
            return;
        AddItem(MakeCom<TVxXMPPOtherRosterItem>(this, coreKey).Get());
    }

    if (removal) {
        if (TVxXMPPCustomRosterItem* gone = FindItem(core.jid().jid()))
            RemoveItem(gone);
        return;
    }
    FireAsyncNoResultEvent(FEHRosterChange, Variant(core.jid().full()), Variant());
    if (tag.Name() == u"iq" && MainSession && MainSession->GetActive())
        MainSession->setPresence(MainSession->Show(), MainSession->Status(), MainSession->Priority());

    if (!WideSameText(tag.Name(), u"presence"))
        return;
    const WideString from = tag.GetAttribute(u"from");
    if (WideSameText(tag.AttributeView(u"type"), u"unavailable")) {
        if (TVxXMPPCustomRosterItem* owner = FindItem(core.jid().jid()))
            owner->RemoveResource(JIDResource(from));
    } else if (TVxXMPPCustomRosterItem* owner = FindItem(from)) {
        owner->AddResource(JIDResource(from));
    }
    FireAsyncNoResultEvent(FEHPrecenceChange, Variant(from), Variant());
}

// --- session --------------------------------------------------------------------------

void TVxXMPPRoster::CallbackSession(const std::string& event, TXMLTag* tag)
{
    const ComPtr<TVxXMPPRoster> keep(this);
    if (!tag)
        return;
    if (event == "/session/gui/subscribed")
        OnSubscribed(tag->GetAttribute(u"from"));
    else if (event == "/session/gui/subscribe")
        OnSubscribe(tag->GetAttribute(u"from"));
    else if (event == "/session/avatars")
        FireAsyncNoResultEvent(FEHPrecencePhotoChange, Variant(tag->GetAttribute(u"jid")), Variant());
}

void TVxXMPPRoster::OnSubscribed(const WideString& from)
{
    auto* contact = dynamic_cast<TVxXMPPOtherRosterItem*>(FindItem(from));
    TJabberRosterItem* core = contact ? contact->Core() : nullptr;
    if (!core || !core->Tag())
        return;
    // Only an answer to a request of ours changes the subscription: anyone
    // may send "subscribed" unasked.
    if (core->Ask() != u"subscribe")
        return;
    TXMLTag element(*core->Tag());
    element.setAttribute(u"subscription", contact->SubscriptionState() == XMPPssNone ? u"to" : u"both");
    element.removeAttribute(u"ask");
    core->SetTag(element);
    FireAsyncNoResultEvent(FEHRosterChange, Variant(contact->JID()), Variant());
}

void TVxXMPPRoster::OnSubscribe(const WideString& from)
{
    if (from.empty() || !MainSession)
        return;
    const WideString bare = JIDWithoutRes(from);
    if (std::find(FSubscribeList.begin(), FSubscribeList.end(), bare) != FSubscribeList.end() ||
        std::find(FSubscribeQueue.begin(), FSubscribeQueue.end(), bare) != FSubscribeQueue.end())
        return;
    // The user is asked about one request at a time, in the order they came:
    // one that comes while another is asked (inside that question's wait)
    // stays unanswered in the queue until its turn. Asking it there would
    // nest one question in another, the oldest answer waiting for every newer.
    FSubscribeQueue.push_back(bare);
    if (!FSubscribeList.empty())
        return;
    while (!FSubscribeQueue.empty()) {
        const WideString next = FSubscribeQueue.front();
        FSubscribeQueue.pop_front();
        if (!AskSubscribe(next)) {
            // The session ended: what was not asked stays unanswered (the
            // server brings the requests again at the next login).
            FSubscribeQueue.clear();
            return;
        }
    }
}

bool TVxXMPPRoster::ApprovesListed(const WideString& bare)
{
    const TVxXMPPCustomRosterItem* item = FindItem(bare);
    return item && item->Group() != kBlockGroup;
}

bool TVxXMPPRoster::AskSubscribe(const WideString& bare)
{
    if (!MainSession)
        return false;
    // A listed contact is approved at once, unless the user blocked it: then
    // the user decides as for a stranger.
    if (ApprovesListed(bare)) {
        // Hidden: the approval waits for the user to show, and is decided
        // again then (a contact removed meanwhile, or one that withdrew,
        // gets nothing).
        const bool held = MainSession->HoldDecision(bare, "subscribe", this, [this, bare] {
            if (MainSession && ApprovesListed(bare))
                TSubController::SendSubscribed(bare, *MainSession);
        });
        if (!held)
            TSubController::SendSubscribed(bare, *MainSession);
        return true;
    }
    FSubscribeList.push_back(bare);
    Variant result(false);
    try {
        FireSyncEvent(FEHPrecenceSuscribe, Variant(bare), Variant(), &result);
    } catch (...) {
        FSubscribeList.clear();
        FSubscribeQueue.clear();
        throw;
    }
    FSubscribeList.clear();
    if (!SessionConnected() || !MainSession) {
        // The decision came too late to be sent.
        DebugMsg(kDebugNormal, "TVxXMPPRoster: the answer to the subscription request of %s was not sent: not connected",
                 WideToUtf8(bare).c_str());
        FireAsyncNoResultEvent(FEHRosterError, Variant(bare), Variant(static_cast<std::int32_t>(XMPP_E_NOT_CONNECTED)));
        return false;
    }
    // A hook that answered the request itself (the host sends the user's
    // answer through its own entry, or leaves a request the user closed
    // while hidden for later) leaves the result empty: nothing is sent here.
    // Another answer is sent as the program's own.
    if (result.IsEmpty())
        return true;
    if (result.ToBool())
        TSubController::SendSubscribed(bare, *MainSession);
    else
        TSubController::SendUnSubscribed(bare, *MainSession);
    return true;
}

} // namespace vx
