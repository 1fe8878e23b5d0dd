// TJabberGroup: one group of the roster's group index, with its members, its
// nesting and, for groups that track it, which members are online.
#pragma once

#include "REZAVoz/oxel/session/JabberNodeItem.h"

#include <map>
#include <set>
#include <vector>

namespace vx {

class TJabberGroup : public TJabberNodeItem {
public:
    // `parts` is the full name split into nesting levels.
    TJabberGroup(WideString full, std::vector<WideString> parts);

    // The last name part.
    WideString getText() const override;
    const WideString& FullName() const noexcept { return _full; }
    const std::vector<WideString>& Parts() const noexcept { return _parts; }

    // Members by bare JID, letter case ignored.
    void AddJid(const WideString& bare);
    void RemoveJid(const WideString& bare);
    // As above, the bare JID already lower-cased.
    void AddKey(const WideString& key);
    void RemoveKey(const WideString& key);
    bool InGroup(const WideString& bare) const;
    int MemberCount() const noexcept { return int(_jids.size()); }

    // Records a member's presence (groups with ShowPresence).
    void SetPresence(const WideString& bare, bool online);
    bool IsOnline(const WideString& bare) const;
    int OnlineCount() const noexcept { return int(online_.size()); }

    TJabberGroup* Parent() const noexcept { return _parent; }
    void SetParent(TJabberGroup* parent) noexcept { _parent = parent; }
    void AddChild(TJabberGroup* child);
    void RemoveChild(TJabberGroup* child);
    const std::map<WideString, TJabberGroup*>& Children() const noexcept { return _grps; }

    bool ShowPresence = false;

private:
    WideString _full;
    std::vector<WideString> _parts;
    std::set<WideString> _jids;                // lower-cased
    std::set<WideString> online_;              // lower-cased
    std::map<WideString, TJabberGroup*> _grps; // children by full name, owned by the roster
    TJabberGroup* _parent = nullptr;
};

} // namespace vx
