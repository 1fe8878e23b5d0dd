/*
 * Tracks a roster group's members and online members as two sets of lower-cased bare JIDs, so
 * lookups ignore letter case. The online set stays a subset of the members: presence is recorded
 * only for a member, and removing one clears both.
 */
#include "REZAVoz/oxel/session/JabberGroup.h"

namespace vx {

TJabberGroup::TJabberGroup(WideString full, std::vector<WideString> parts)
    : _full(std::move(full)), _parts(std::move(parts))
{
}

// A group split into "Work" and "Team" shows "Team".
WideString TJabberGroup::getText() const { return _parts.empty() ? _full : _parts.back(); }

void TJabberGroup::AddJid(const WideString& bare) { AddKey(WideLowerCase(bare)); }

void TJabberGroup::RemoveJid(const WideString& bare) { RemoveKey(WideLowerCase(bare)); }

void TJabberGroup::AddKey(const WideString& key) { _jids.insert(key); }

void TJabberGroup::RemoveKey(const WideString& key)
{
    if (_jids.erase(key) > 0)
        online_.erase(key);
}

bool TJabberGroup::InGroup(const WideString& bare) const { return _jids.count(WideLowerCase(bare)) > 0; }

void TJabberGroup::SetPresence(const WideString& bare, bool online)
{
    const WideString key = WideLowerCase(bare);
    // Online presence of a non-member takes the erase branch and changes nothing.
    if (online && _jids.count(key))
        online_.insert(key);
    else
        online_.erase(key);
}

bool TJabberGroup::IsOnline(const WideString& bare) const { return online_.count(WideLowerCase(bare)) > 0; }

void TJabberGroup::AddChild(TJabberGroup* child) { _grps[child->FullName()] = child; }

void TJabberGroup::RemoveChild(TJabberGroup* child) { _grps.erase(child->FullName()); }

} // namespace vx
