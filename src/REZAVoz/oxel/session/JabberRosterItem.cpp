/*
 * Keeps a contact's confirmed groups apart from a pending edit and passes changes to the roster as
 * events. ClearGroups and AddGroup build the edit, AreGroupsDirty weighs it against the confirmed
 * list, and SetCleanGroups confirms it. Without a roster, Update and Remove do nothing.
 */
#include "REZAVoz/oxel/session/JabberRosterItem.h"

#include "REZAVoz/oxel/session/JabberRoster.h"

#include <algorithm>

namespace vx {

TJabberRosterItem::TJabberRosterItem(const WideString& jid) : _jid(jid, true) {}

WideString TJabberRosterItem::Subscription() const
{
    if (!_tag)
        return {};
    WideString s = _tag->GetAttribute(u"subscription");
    return s == u"none" ? WideString() : s;
}

WideString TJabberRosterItem::Ask() const { return _tag ? _tag->GetAttribute(u"ask") : WideString(); }

void TJabberRosterItem::SetTag(const TXMLTag& item)
{
    _tag = std::make_unique<TXMLTag>(item);
    _tag->setAttribute(u"xmlns", u"jabber:iq:roster");
}

void TJabberRosterItem::Fire(const std::string& event, const WideString& wrapper)
{
    if (!roster_)
        return;
    // The wrapper lives only for this call and carries a copy, so changes to it leave _tag alone.
    TXMLTag tag(wrapper);
    if (_tag)
        tag.AddTag(std::make_unique<TXMLTag>(*_tag));
    roster_->FireRosterEvent(event, &tag, this);
}

void TJabberRosterItem::Update() { Fire("/roster/item", u"update"); }

void TJabberRosterItem::Remove() { Fire("/roster/remove", u"remove"); }

// An engaged empty list is an edit to no groups, unlike an unset one, which means no edit.
void TJabberRosterItem::ClearGroups() { _dirty_grps.emplace(); }

void TJabberRosterItem::AddGroup(const WideString& name)
{
    // With A confirmed, adding B makes A and B pending; after ClearGroups it makes B alone.
    if (!_dirty_grps)
        _dirty_grps = _grps;
    _dirty_grps->push_back(name);
}

void TJabberRosterItem::SetCleanGroups()
{
    if (!_dirty_grps)
        return;
    _grps = std::move(*_dirty_grps);
    _dirty_grps.reset();
}

bool TJabberRosterItem::AreGroupsDirty()
{
    if (!_dirty_grps)
        return false;
    if (_dirty_grps->size() != _grps.size())
        return true;
    // Order does not count: pending b, a against confirmed A, B is no change.
    for (const WideString& g : _grps) {
        const bool found = std::any_of(_dirty_grps->begin(), _dirty_grps->end(),
                                       [&](const WideString& d) { return WideSameText(d, g); });
        if (!found)
            return true;
    }
    _dirty_grps.reset();
    return false;
}

WideString TJabberRosterItem::getGroupIndex(int i) const
{
    return i >= 0 && i < GroupCount() ? _grps[size_t(i)] : WideString();
}

WideString TJabberRosterItem::getDirtyIndex(int i) const
{
    return i >= 0 && i < DirtyGroupCount() ? (*_dirty_grps)[size_t(i)] : WideString();
}

bool TJabberRosterItem::IsInGroup(const WideString& name) const
{
    // Letter case counts here, and pending groups are not searched.
    return std::find(_grps.begin(), _grps.end(), name) != _grps.end();
}

} // namespace vx
