/*
 * Keeps the session's presences in a map by the sender's lower-cased bare address and reports what
 * changed. SetSession registers Callback, which parses a copy of each stanza and then removes an
 * entry, passes on an error or a subscription stanza, or puts the new presence in place of the
 * same resource's old one. A contact stays in the map only while its list has an entry, which is
 * how Callback tells a first or last presence from the rest. The lists own the stored objects, so
 * a pointer from a lookup ends with its entry.
 */
#include "REZAVoz/oxel/signals/JabberPPDB.h"

#include "REZAVoz/oxel/signals/JabberSessionLink.h"

namespace vx {

namespace {

bool IsSubscriptionType(const WideString& type)
{
    return type == u"subscribe" || type == u"subscribed" || type == u"unsubscribe" || type == u"unsubscribed";
}

} // namespace

int IndexOfWideString(const WideString& text, const std::vector<WideString>& list)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == text)
            return int(i);
    return -1;
}

TJabberPPDB::~TJabberPPDB()
{
    if (_js && cbId_ >= 0)
        _js->UnRegisterCallback(cbId_);
    Clear();
}

void TJabberPPDB::SetSession(TJabberSessionLink& js)
{
    // A second call moves the listener to the new session but leaves the stored contacts as they
    // are; emptying them is left to Clear.
    if (_js && cbId_ >= 0)
        _js->UnRegisterCallback(cbId_);
    _js = &js;
    cbId_ = js.RegisterCallback("/packet/presence", {[this](const std::string&, TXMLTag* tag) {
                                                         if (tag)
                                                             Callback(*tag);
                                                     },
                                                     "TJabberPPDB", "Callback"});
}

WideString TJabberPPDB::KeyOf(const TJabberPres& p)
{
    return WideLowerCase(p.fromJid().jid());
}

TJabberPres* TJabberPPDB::AddPres(std::unique_ptr<TJabberPres> p)
{
    TJabberPres* raw = p.get();
    TJabberPresList& list = contacts_[KeyOf(*raw)];
    auto it = list.begin();
    // Stops at the first entry that is not higher: with 10, 5, 5 stored, a new 5 goes to index 1,
    // so the latest of equal priorities comes first.
    while (it != list.end() && it->second->Priority() > raw->Priority())
        ++it;
    list.emplace(it, raw->fromJid().resource(), std::move(p));
    return raw;
}

void TJabberPPDB::DeletePres(TJabberPres* p)
{
    if (!p)
        return;
    // The key is read from p itself, so p must still be alive here; a presence that is not stored
    // is left alone.
    auto c = contacts_.find(KeyOf(*p));
    if (c == contacts_.end())
        return;
    TJabberPresList& list = c->second;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->second.get() != p)
            continue;
        // This frees p. The emptied contact must go too, or GetPresList would still report it as
        // known.
        list.erase(it);
        if (list.empty())
            contacts_.erase(c);
        return;
    }
}

const TJabberPresList* TJabberPPDB::GetPresList(const WideString& bare) const
{
    auto c = contacts_.find(WideLowerCase(bare));
    return c == contacts_.end() ? nullptr : &c->second;
}

TJabberPres* TJabberPPDB::FindPresSpec(const WideString& bare, const WideString& resource) const
{
    if (const TJabberPresList* list = GetPresList(bare))
        for (const auto& entry : *list)
            if (entry.first == resource)
                return entry.second.get();
    return nullptr;
}

TJabberPres* TJabberPPDB::FindPres(const WideString& bare, const WideString& resource) const
{
    if (!resource.empty())
        return FindPresSpec(bare, resource);
    const TJabberPresList* list = GetPresList(bare);
    // The list is sorted, so the front is the highest priority and, among equals, the one stored
    // last.
    return list && !list->empty() ? list->front().second.get() : nullptr;
}

TJabberPres* TJabberPPDB::NextPres(const TJabberPres* p) const
{
    if (!p)
        return nullptr;
    const TJabberPresList* list = GetPresList(p->fromJid().jid());
    if (!list)
        return nullptr;
    for (size_t i = 0; i < list->size(); ++i)
        if ((*list)[i].second.get() == p)
            return i + 1 < list->size() ? (*list)[i + 1].second.get() : nullptr;
    return nullptr;
}

void TJabberPPDB::Clear()
{
    contacts_.clear();
}

void TJabberPPDB::Callback(TXMLTag& tag)
{
    auto p = std::make_unique<TJabberPres>(tag);
    p->parse();
    const WideString bare = p->fromJid().jid();
    const WideString resource = p->fromJid().resource();
    // Taken before the old entry is deleted below: that may remove the whole contact, and an
    // update would then look like a first presence.
    const bool known = GetPresList(bare) != nullptr;

    if (p->PresType == u"unavailable") {
        // Without a resource FindPres picks the contact's first entry. When nothing is stored for
        // the sender, no event is fired.
        if (TJabberPres* stored = FindPres(bare, resource)) {
            DeletePres(stored);
            // Looked up after the deletion: of two resources, the first to leave gives
            // "unavailable", the second "offline". Listeners get the new stanza, as the stored one
            // is already freed.
            _js->FireEvent(GetPresList(bare) ? "/presence/unavailable" : "/presence/offline", &tag, p.get());
        }
        return;
    }
    if (p->PresType == u"error") {
        if (_js->Invisible() && p->error_code == u"400" && tag.AttributeView(u"from").empty()) {
            // The server refused the own invisible presence: the user asked
            // to be hidden, so nothing shows the user instead; the session
            // stays unavailable and the refusal is reported.
            _js->SetInvisible(false);
            _js->FireEvent("/session/error/presence", &tag);
            return;
        }
        // These three codes are reported twice, as a session error and then as a presence error;
        // other codes reach only the second event.
        if (p->error_code == u"502" || p->error_code == u"500" || p->error_code == u"504")
            _js->FireEvent("/session/error/presence", &tag);
        _js->FireEvent("/presence/error", &tag, p.get());
        return;
    }
    if (IsSubscriptionType(p->PresType)) {
        _js->FireEvent("/presence/subscription", &tag, p.get());
        return;
    }
    // Needs the exact resource, so a bare sender does not push out another resource's entry. A
    // null result is ignored by DeletePres. Storing anew also moves the entry to the place its new
    // priority asks for.
    DeletePres(FindPresSpec(bare, resource));
    TJabberPres* stored = AddPres(std::move(p));
    // A contact's first presence fires "online" and then "available"; a later one fires only
    // "available".
    if (!known)
        _js->FireEvent("/presence/online", &tag, stored);
    // A listener of the first event may have cleared the database.
    if (FindPresSpec(bare, resource) == stored)
        _js->FireEvent("/presence/available", &tag, stored);
}

} // namespace vx
