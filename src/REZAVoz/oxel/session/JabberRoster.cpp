/*
 * Holds the contact list, keeps it in step with the server and files its items into named groups.
 * Fetch answers, pushes and presence come in as callbacks, find their item through the lower-cased
 * index_, refile it with checkGroups and announce it as roster events. Pushes that come while a
 * fetch is pending are noted, so that its answer does not overwrite them. Update and remove
 * requests are only sent; the stored entry follows when the server pushes the change back.
 * SetSession has to come before any fetch or send, since those use _js unchecked.
 */
#include "REZAVoz/oxel/session/JabberRoster.h"
#include "REZAVoz/oxel/xml/XmlChars.h"

#include "REZAVoz/oxel/prefs/PrefController.h"
#include "REZAVoz/oxel/session/JabberSessionServices.h"
#include "REZAVoz/oxel/session/RosterAddItem.h"
#include "REZAVoz/oxel/signals/JabberIQ.h"
#include "REZAVoz/oxel/signals/JabberPres.h"
#include "REZAVoz/oxel/signals/PresenceSignal.h"
#include "REZAVoz/oxel/signals/RosterSignal.h"
#include "REZAVoz/oxel/signals/SignalDispatcher.h"
#include "platform/log/DebugLog.h"
#include "platform/com/Errors.h"
#include "platform/loop/Timer.h"

#include <algorithm>
#include <unordered_set>

namespace vx {

namespace {

constexpr int kFetchSeconds = 600;


// True for the two states in which this account receives the contact's presence; "from" and "none"
// do not count.
bool Subscribed(const TJabberRosterItem& item)
{
    const WideString s = item.Subscription();
    return s == u"to" || s == u"both";
}

} // namespace

TJabberRoster::TJabberRoster() : alive_(std::make_shared<TJabberRoster*>(this)) {}

TJabberRoster::~TJabberRoster()
{
    *alive_ = nullptr;
    // The registered handlers capture this, so they are taken off before the contents go. Without
    // a session there is nothing to unregister.
    if (_js) {
        for (const int id : listenerIds_)
            _js->UnRegisterCallback(id);
        _js->UnRegisterCallback(_pres_cb);
    }
    Clear();
}

// Both signals are looked up before anything is registered, so a session that lacks one throws
// with no listener left behind. Meant to be called once: another call on the same session would
// add a second set of listeners, and each push would be handled twice.
void TJabberRoster::SetSession(TJabberSessionServices& js)
{
    _js = &js;
    signal_ = dynamic_cast<TRosterSignal*>(js.Dispatcher().FindSignal("/roster"));
    auto* presence = dynamic_cast<TPresenceSignal*>(js.Dispatcher().FindSignal("/presence"));
    if (!signal_ || !presence)
        throw Exception("The session has no roster or presence signal");

    listenerIds_.push_back(js.RegisterCallback(
        "/packet/iq/query[@xmlns=\"jabber:iq:roster\"]",
        {[this](const std::string&, TXMLTag* tag) { Callback(tag); }, "TJabberRoster", "Callback"}));
    listenerIds_.push_back(
        signal_
            ->addListener("/roster/update/item[@xmlns=\"jabber:iq:roster\"]",
                          {[this](const std::string&, TXMLTag* tag, TJabberRosterItem* item) { UpdateCallback(tag, item); },
                           "TJabberRoster", "UpdateCallback"})
            ->cb_id);
    listenerIds_.push_back(
        signal_
            ->addListener("/roster/remove/item[@xmlns=\"jabber:iq:roster\"]",
                          {[this](const std::string&, TXMLTag* tag, TJabberRosterItem* item) { RemoveCallback(tag, item); },
                           "TJabberRoster", "RemoveCallback"})
            ->cb_id);
    listenerIds_.push_back(js.RegisterCallback(
        "/session/prefs", {[this](const std::string&, TXMLTag*) { PrefsCallback(); }, "TJabberRoster", "PrefsCallback"}));
    _pres_cb = presence
                   ->addListener({[this](const std::string& event, TXMLTag* tag, TJabberPres* p) { presCallback(event, tag, p); },
                                  "TJabberRoster", "presCallback"})
                   ->cb_id;
}

void TJabberRoster::FireRosterEvent(const std::string& event, TXMLTag* tag, TJabberRosterItem* item)
{
    if (signal_)
        signal_->Invoke(event, tag, item);
}

TJabberRosterItem* TJabberRoster::Find(const WideString& jid) const
{
    const auto it = index_.find(WideLowerCase(jid));
    return it == index_.end() ? nullptr : it->second;
}

TJabberGroup* TJabberRoster::Group(const WideString& name) const
{
    // Unlike JIDs, group names are matched exactly: "Work" and "work" are two groups.
    const auto it = _groups.find(name);
    return it == _groups.end() ? nullptr : it->second.get();
}

std::vector<WideString> TJabberRoster::GroupNames() const
{
    std::vector<WideString> names;
    for (const auto& g : _groups)
        names.push_back(g.first);
    return names;
}

void TJabberRoster::Clear()
{
    if (retryTimer_)
        retryTimer_->SetEnabled(false);
    fetchRetries_ = 0;
    // Pushes that come before the next answer are to be noted again.
    awaitingRoster_ = true;
    pushed_.clear();
    pushedOrder_.clear();
    // Each item loses its link first, so none can reach back into a half-emptied roster while it
    // is destroyed.
    for (auto& entry : items_)
        entry.second->roster_ = nullptr;
    items_.clear();
    // Holds raw pointers into items_, so the two are emptied together.
    index_.clear();
    _groups.clear();
}

// --- fetch ---------------------------------------------------------------

void TJabberRoster::Fetch()
{
    // Pushes that came before this request stay noted: the answer may still
    // be older than they are.
    awaitingRoster_ = true;
    fetchRetries_ = 0;
    if (retryTimer_)
        retryTimer_->SetEnabled(false);
    SendFetch();
}

void TJabberRoster::SendFetch()
{
    checkGroup(kOffline, false);
    checkGroup(kUnfiled, false);
    // The answer may come after the roster is gone. The handler therefore holds only a weak
    // pointer, and also checks the inner pointer, which the destructor sets to null as its first
    // step.
    const std::weak_ptr<TJabberRoster*> alive = alive_;
    auto iq = std::make_unique<TJabberIQ>(*_js, kFetchSeconds,
                                          TSignalMethod<TSignalEvent>(
                                              [alive](const std::string& event, TXMLTag* tag) {
                                                  if (const auto self = alive.lock(); self && *self)
                                                      (*self)->ParseFullRoster(event, tag);
                                              },
                                              "TJabberRoster", "ParseFullRoster"),
                                          _js->generateID());
    iq->iqType = u"get";
    iq->setNamespace(u"jabber:iq:roster");
    TJabberIQ::Send(std::move(iq));
}

void TJabberRoster::ScheduleRetry()
{
    // While disconnected nothing is scheduled; a later Fetch starts over with the count at zero.
    if (!_js->GetActive())
        return;
    if (fetchRetries_ >= kMaxFetchRetries) {
        // Given up: listeners learn that no roster is coming, and why.
        NoRoster(u"unanswered");
        return;
    }
    // The wait doubles with each try: for counts 0, 1 and 2 it is kFirstRetrySeconds times 1, 2
    // and 4. The limit checked above also bounds the shift.
    const int delay = kFirstRetrySeconds << fetchRetries_;
    ++fetchRetries_;
    if (!retryTimer_) {
        retryTimer_ = std::make_unique<Timer>();
        // The timer is made once and reused. It switches itself off first, so each schedule gives
        // one request, and it checks the connection again because that may have been lost during
        // the wait.
        retryTimer_->SetOnTimer([this] {
            retryTimer_->SetEnabled(false);
            if (_js->GetActive())
                SendFetch();
        });
    }
    retryTimer_->SetInterval(std::uint32_t(delay) * 1000);
    retryTimer_->SetEnabled(true);
}

// Sends the same start and end events as a real answer, so a listener waiting for the end is not
// left hanging, and then the reason. Pushed items are told in between, as they are known even
// without an answer.
void TJabberRoster::NoRoster(const WideString& reason)
{
    TXMLTag start(u"start");
    FireRosterEvent("/roster/start", &start, nullptr);
    AnnouncePushed();
    TXMLTag end(u"end");
    FireRosterEvent("/roster/end", &end, nullptr);
    TXMLTag error(u"error");
    error.setAttribute(u"reason", reason);
    FireRosterEvent("/roster/error", &error, nullptr);
}

// Ends one request. A dropped or refused roster is final and reported, a time-out, disconnect or
// 404 goes to ScheduleRetry, and a result is merged into the items held. The merge adds and
// updates only: an item the answer does not name stays.
void TJabberRoster::ParseFullRoster(const std::string& event, TXMLTag* tag)
{
    if (event == "dropped") {
        // Past what the stream keeps: asking again brings the same answer.
        // Listeners learn that no roster is coming, and why.
        DebugLogWrite("The roster was read past without being kept (" +
                          WideToUtf8(tag ? tag->GetAttribute(u"dropped") : WideString()) + " bound)",
                      0);
        TXMLTag start(u"start");
        FireRosterEvent("/roster/start", &start, nullptr);
        AnnouncePushed();
        TXMLTag end(u"end");
        FireRosterEvent("/roster/end", &end, nullptr);
        if (tag)
            FireRosterEvent("/roster/error", tag, nullptr);
        return;
    }
    if (event != "xml" || !tag) {
        // Time-out or disconnect: tried again later while connected.
        ScheduleRetry();
        return;
    }
    if (tag->AttributeView(u"type") == u"error") {
        const TXMLTag* error = tag->GetFirstTag(u"error");
        if (error && error->AttributeView(u"code") == u"404") {
            ScheduleRetry();
            return;
        }
        NoRoster(u"refused");
        return;
    }
    fetchRetries_ = 0;
    TXMLTag start(u"start");
    FireRosterEvent("/roster/start", &start, nullptr);
    for (TXMLTag* itemTag : tag->QueryXPTags(u"/iq/query/item")) {
        const WideString key = TJabberID(itemTag->GetAttribute(u"jid")).full();
        // A push that came before the answer is as new as the answer's entry
        // or newer: the entry would bring back an older state, or an item
        // taken out (a contact filed elsewhere from another device while this
        // one logged in went missing from its group).
        if (pushed_.count(WideLowerCase(key)))
            continue;
        // An item already held is updated in place, so pointers to it stay valid.
        TJabberRosterItem* item = Find(key);
        std::unique_ptr<TJabberRosterItem> created;
        if (!item) {
            created = std::make_unique<TJabberRosterItem>(key);
            item = created.get();
        }
        // For a new item the "/roster/group" event inside parseItem comes before Store, so Find
        // does not know the item yet. By the time of "/roster/item" it does.
        parseItem(*item, *itemTag);
        checkGroups(*item);
        if (created)
            Store(key, std::move(created));
        FireRosterEvent("/roster/item", itemTag, item);
    }
    AnnouncePushed();
    TXMLTag end(u"end");
    FireRosterEvent("/roster/end", &end, nullptr);
}

void TJabberRoster::AnnouncePushed()
{
    // Cleared before the events go out: from here on, a push is handled without being noted.
    awaitingRoster_ = false;
    std::vector<WideString> order;
    // Moved into a local list, so a listener that sets off more roster work cannot change the list
    // being walked.
    order.swap(pushedOrder_);
    pushed_.clear();
    // A listener may be made after the push (the host's roster is made once
    // the session is up, pushes come as soon as it is bound): each pushed
    // item still held is told again as the server last gave it.
    for (const WideString& key : order) {
        // An item whose last push was a removal has been deleted, so it is not found and is
        // skipped.
        TJabberRosterItem* item = Find(key);
        if (!item || !item->Tag())
            continue;
        // Listeners get a pointer they can write through, so they are given a copy and the item's
        // own element stays as it is.
        TXMLTag element(*item->Tag());
        FireRosterEvent("/roster/item", &element, item);
    }
}

void TJabberRoster::parseItem(TJabberRosterItem& item, const TXMLTag& tag)
{
    item.IsContact = true;
    item.SetTag(tag);
    item.Text = tag.GetAttribute(u"name");
    // Each entry carries the item's full set of groups, so the old ones go first; otherwise a
    // contact moved from "Work" to "Home" would stay in both.
    item.ClearGroups();
    const TXMLTagList groups = tag.QueryTags(u"group");
    for (const TXMLTag* g : groups)
        item.AddGroup(Trimmed(g->DataView()));
    // The single empty name marks an item without groups: checkGroups files it under kUnfiled, and
    // UpdateCallback leaves it out of the request.
    if (groups.Empty())
        item.AddGroup(WideString());
    item.SetCleanGroups();
    item.roster_ = this;
    FireRosterEvent("/roster/group", const_cast<TXMLTag*>(&tag), &item);
}

// Takes ownership and returns a pointer that holds until the item is deleted or the roster is
// cleared.
TJabberRosterItem* TJabberRoster::Store(const WideString& key, std::unique_ptr<TJabberRosterItem> item)
{
    TJabberRosterItem* raw = item.get();
    raw->roster_ = this;
    const WideString lower = WideLowerCase(key);
    // Replacing an item also takes its bare JID out of every group, which is why AddItem files the
    // new item only after this call.
    if (const auto it = index_.find(lower); it != index_.end())
        Delete(it->second);
    items_.emplace_back(key, std::move(item));
    index_[lower] = raw;
    return raw;
}

// Removes the item from this roster only; the server is not told. The pointer is dead afterwards.
void TJabberRoster::Delete(TJabberRosterItem* item)
{
    for (auto& g : _groups)
        g.second->RemoveJid(item->jid().jid());
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->second.get() != item)
            continue;
        // The index entry goes first because its key is read from the list entry that the next
        // line destroys.
        index_.erase(WideLowerCase(it->first));
        items_.erase(it);
        return;
    }
}

// Files and announces a ready-made item without asking the server, as presCallback does for the
// account's other resources.
TJabberRosterItem* TJabberRoster::AddItem(const WideString& jid, std::unique_ptr<TJabberRosterItem> item)
{
    TJabberRosterItem* raw = Store(jid, std::move(item));
    checkGroups(*raw);
    FireRosterEvent("/roster/item", const_cast<TXMLTag*>(raw->Tag()), raw);
    return raw;
}

void TJabberRoster::AddItem(const WideString& jid, const WideString& nickname, bool subscribe, const WideString& group)
{
    // A contact already subscribed to only gains a group. One that is held without such a
    // subscription takes the full add request, the same as an unknown JID.
    if (TJabberRosterItem* item = Find(jid); item && Subscribed(*item)) {
        item->AddGroup(group);
        item->Update();
        return;
    }
    TRosterAddItem::Start(*_js, jid, group, nickname, subscribe);
}

// --- pushes and edits --------------------------------------------------------

bool TJabberRoster::IsOwnAccount(const WideString& from) const
{
    // A stanza without a sender address comes from the server on behalf of the account.
    if (from.empty())
        return true;
    const TJabberID own(_js->GetFullJid());
    const TJabberID sender(from);
    // The own bare address: node exactly, domain without regard to case, no resource.
    return sender.resource().empty() && sender.user() == own.user() && WideSameText(sender.domain(), own.domain());
}

void TJabberRoster::Callback(TXMLTag* tag)
{
    if (!tag || tag->AttributeView(u"type") != u"set")
        return;
    const TXMLTag* query = tag->GetFirstTag(u"query");
    if (!query)
        return;
    // A push comes from the own account (or the server for it); anyone else
    // could rewrite the contact list.
    const WideString from = tag->GetAttribute(u"from");
    if (!IsOwnAccount(from))
        return;

    for (TXMLTag* itemTag : query->QueryTags(u"item")) {
        const WideString key = TJabberID(itemTag->GetAttribute(u"jid")).full();
        // The insert succeeds only for the first push of a JID, so pushedOrder_ names each once,
        // in order of arrival.
        if (awaitingRoster_ && pushed_.insert(WideLowerCase(key)).second)
            pushedOrder_.push_back(key);
        TJabberRosterItem* item = Find(key);
        if (!item)
            item = Store(key, std::make_unique<TJabberRosterItem>(key));
        parseItem(*item, *itemTag);
        checkGroups(*item);
        // Listeners get the whole iq element here, whereas a fetch gives them the single item
        // element.
        FireRosterEvent("/roster/item", tag, item);
        // Deleted last, so listeners still see the item, with its subscription "remove", before it
        // is destroyed.
        if (item->Subscription() == u"remove")
            Delete(item);
    }

    // Each push is acknowledged (RFC 6121 2.1.6).
    const WideString id = tag->GetAttribute(u"id");
    if (!id.empty() && _js->GetActive()) {
        TXMLTag reply(u"iq");
        reply.setAttribute(u"type", u"result");
        reply.setAttribute(u"id", id);
        if (!from.empty())
            reply.setAttribute(u"to", from);
        _js->SendElement(reply);
    }
}

// Wraps a copy of the item in a roster "set" and waits for no answer; the change comes back as a
// push through Callback.
void TJabberRoster::SendQuery(TXMLTag& item)
{
    TXMLTag iq(u"iq");
    iq.setAttribute(u"type", u"set");
    iq.setAttribute(u"id", _js->generateID());
    TXMLTag* query = iq.AddTagNS(u"query", u"jabber:iq:roster");
    query->AddTag(std::make_unique<TXMLTag>(item));
    _js->SendElement(iq);
}

void TJabberRoster::UpdateCallback(TXMLTag* tag, TJabberRosterItem* item)
{
    const TXMLTag* wrapped = tag ? tag->GetFirstTag(u"item") : nullptr;
    TJabberRosterItem* found = wrapped ? Find(wrapped->GetAttribute(u"jid")) : nullptr;
    if (!found)
        return;
    // The name and groups are read from the item found by JID, so an event raised for a different
    // object would send something other than its edits.
    if (found != item)
        throw Exception("Assertion failed: the updated item is not the roster's item");
    TXMLTag out(u"item");
    out.setAttribute(u"jid", found->jid().full());
    out.setAttribute(u"name", found->Text);
    // An empty name stands for no group: a server refuses an empty group
    // element, and the change would be lost (a contact taken out of its only
    // group stayed where it was).
    const auto addGroup = [&out](const WideString& g) {
        if (!g.empty())
            out.AddBasicTag(u"group", g);
    };
    // The server takes the groups sent as the complete new set, so all of them are listed, not
    // just the changed one. Dirty groups, when there are any, stand in for the current ones.
    if (found->AreGroupsDirty()) {
        for (int i = 0; i < found->DirtyGroupCount(); ++i)
            addGroup(found->getDirtyIndex(i));
    } else {
        for (const WideString& g : found->Groups())
            addGroup(g);
    }
    SendQuery(out);
}

void TJabberRoster::RemoveCallback(TXMLTag* tag, TJabberRosterItem* item)
{
    const TXMLTag* wrapped = tag ? tag->GetFirstTag(u"item") : nullptr;
    TJabberRosterItem* found = wrapped ? Find(wrapped->GetAttribute(u"jid")) : nullptr;
    if (!found)
        return;
    if (found != item)
        throw Exception("Assertion failed: the removed item is not the roster's item");
    TXMLTag out(u"item");
    out.setAttribute(u"jid", found->jid().full());
    // This value asks the server to delete the contact. The item stays here until the push with
    // the same value arrives.
    out.setAttribute(u"subscription", u"remove");
    SendQuery(out);
}

void TJabberRoster::PrefsCallback()
{
    // Runs on each change of preferences, so both branches bear repeating: an existing group is
    // left as it is, and removing an absent one does nothing.
    if (_js->Prefs().getBool("roster_offline_group"))
        checkGroup(kOffline, false);
    else
        RemoveGroup(kOffline);
}

// --- presence --------------------------------------------------------------

void TJabberRoster::presCallback(const std::string& event, TXMLTag* tag, TJabberPres* pres)
{
    if (!pres || event == "/presence/error" || event == "/presence/subscription")
        return;
    const TJabberID& sender = pres->fromJid();
    const WideString bare = sender.jid();
    const WideString ownBare = TJabberID(_js->GetFullJid()).jid();
    const bool unavailable = event == "/presence/unavailable" || event == "/presence/offline";

    TJabberRosterItem* item = nullptr;
    if (!WideSameText(bare, ownBare)) {
        // Tries the bare JID, then the full one for an entry filed with a resource. A sender that
        // is only a domain is tried last with a fixed resource: "gateway.example.org" as
        // "gateway.example.org/registered".
        item = Find(bare);
        if (!item)
            item = Find(sender.full());
        if (!item && sender.user().empty() && sender.resource().empty())
            item = Find(sender.domain() + u"/registered");
    } else {
        // Each resource of the own account is an item of its own, so only the full JID can tell
        // them apart.
        item = Find(sender.full());
        // Another resource of the own account; one that left is not added.
        if (!item && !unavailable) {
            checkGroup(kMyResources, false);
            auto created = std::make_unique<TJabberRosterItem>(sender.full());
            created->IsContact = true;
            created->Text = sender.resource();
            created->AddGroup(kMyResources);
            created->SetCleanGroups();
            // The element is made here because no roster entry exists for a resource. Its
            // subscription "both" gets the item listed even when unsubscribed contacts are hidden.
            TXMLTag element(u"item");
            element.setAttribute(u"jid", sender.full());
            element.setAttribute(u"subscription", u"both");
            element.setAttribute(u"name", sender.resource());
            created->SetTag(element);
            item = AddItem(sender.full(), std::move(created));
        }
    }
    if (!item || !item->IsContact)
        return;
    if (event == "/presence/online" || event == "/presence/offline") {
        // Filing comes first, since SetPresence ignores an online JID that is not yet a member of
        // the group.
        checkGroups(*item);
        for (const WideString& g : item->Groups())
            if (TJabberGroup* group = Group(g); group && group->ShowPresence)
                group->SetPresence(item->jid().jid(), event == "/presence/online");
    }
    FireRosterEvent("/roster/item", tag, item);
}

// --- group index -------------------------------------------------------------

WideString TJabberRoster::Separator() const
{
    // Empty when there is no session or nesting is off; SplitGroup then keeps the name whole.
    if (!_js || !_js->Prefs().getBool("nested_groups"))
        return {};
    return _js->Prefs().getString("group_seperator");
}

std::vector<WideString> TJabberRoster::SplitGroup(const WideString& name) const
{
    const WideString sep = Separator();
    std::vector<WideString> parts;
    // An empty separator is found at every position without moving on, so the loop below would not
    // end.
    if (sep.empty()) {
        parts.push_back(name);
        return parts;
    }
    size_t pos = 0;
    for (;;) {
        // With "/" as separator, "Work/Team" is cut at 4, giving "Work"; the search resumes at 5,
        // finds no more and adds "Team". A trailing separator gives an empty last part.
        const size_t next = name.find(sep, pos);
        parts.push_back(name.substr(pos, next == WideString::npos ? WideString::npos : next - pos));
        if (next == WideString::npos)
            break;
        pos = next + sep.size();
    }
    return parts;
}

TJabberGroup* TJabberRoster::checkGroup(const WideString& name, bool showPresence)
{
    // An existing group is returned as it stands, and showPresence has no effect on it.
    if (TJabberGroup* existing = Group(name))
        return existing;
    std::vector<WideString> parts = SplitGroup(name);
    auto group = std::make_unique<TJabberGroup>(name, parts);
    group->ShowPresence = showPresence;
    TJabberGroup* raw = group.get();
    _groups.emplace(name, std::move(group));
    if (parts.size() > 1) {
        // The parent is named by the leading parts joined with the same separator.
        const WideString sep = Separator();
        // For "Work/Team/A" this starts at "Work" and the loop adds only "Team", giving
        // "Work/Team". That call in turn makes "Work", and the recursion ends at a name with one
        // part.
        WideString parentName = parts[0];
        for (size_t i = 1; i + 1 < parts.size(); ++i)
            parentName += sep + parts[i];
        TJabberGroup* parent = checkGroup(parentName, showPresence);
        raw->SetParent(parent);
        parent->AddChild(raw);
    }
    return raw;
}

void TJabberRoster::RemoveGroup(const WideString& name)
{
    const auto it = _groups.find(name);
    if (it == _groups.end())
        return;
    TJabberGroup* group = it->second.get();
    // Parent and children point at each other with raw pointers, so both sides are unlinked before
    // the group is destroyed. The children stay in the index, now without a parent.
    if (group->Parent())
        group->Parent()->RemoveChild(group);
    for (const auto& child : group->Children())
        child.second->SetParent(nullptr);
    _groups.erase(it);
}

void TJabberRoster::checkGroups(TJabberRosterItem& item)
{
    const WideString bare = item.jid().jid();
    // When this is false, names stays empty and the last loop takes the JID out of every group.
    const bool listed = Subscribed(item) || (_js && _js->Prefs().getBool("roster_show_unsub"));
    std::vector<WideString> names;
    if (listed) {
        for (const WideString& g : item.Groups())
            // The empty group name of an item without groups files it as unfiled.
            names.push_back(g.empty() ? WideString(kUnfiled) : g);
        if (names.empty())
            names.push_back(kUnfiled);
        for (const WideString& name : names) {
            // Missing groups are made now because the loop below walks only existing ones. These
            // two are made without ShowPresence, so presCallback records no online members for
            // them.
            if (name == kUnfiled || name == kMyResources)
                checkGroup(name, false);
            else
                checkGroup(name);
        }
    }
    // A set: an item may be in thousands of groups.
    const std::unordered_set<WideString> filed(names.begin(), names.end());
    const WideString key = WideLowerCase(bare);
    // Goes through all groups, not just the item's own, because that is how old memberships end:
    // after a move from "Work" to "Home", "Home" gains the key and "Work" drops it along with its
    // online mark.
    for (auto& [name, group] : _groups) {
        if (filed.count(name))
            group->AddKey(key);
        else
            group->RemoveKey(key);
    }
}

} // namespace vx
