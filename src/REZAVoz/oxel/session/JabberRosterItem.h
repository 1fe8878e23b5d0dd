// TJabberRosterItem: one contact of the roster with its groups as the server
// confirmed them and a pending local edit of them.
#pragma once

#include "REZAVoz/oxel/jid/JabberID.h"
#include "REZAVoz/oxel/session/JabberNodeItem.h"
#include "REZAVoz/oxel/xml/XMLTag.h"

#include <memory>
#include <optional>
#include <vector>

namespace vx {

class TJabberRoster;

class TJabberRosterItem : public TJabberNodeItem {
public:
    // The JID is parsed with node escaping.
    explicit TJabberRosterItem(const WideString& jid);

    WideString getText() const override { return Text; }
    const TJabberID& jid() const noexcept { return _jid; }

    // "to", "from", "both", "remove" or empty ("none" reads as empty); empty
    // for an item without an element.
    WideString Subscription() const;
    // "subscribe" while an own request is pending; empty without an element.
    WideString Ask() const;
    // The item's element as the server sent it, or none.
    const TXMLTag* Tag() const noexcept { return _tag.get(); }
    // Replaces the element by a copy (with xmlns "jabber:iq:roster").
    void SetTag(const TXMLTag& item);

    // Sends the item's name and groups (the pending ones when edited) to the
    // server, through the roster signal.
    void Update();
    // Asks the server to remove the item, through the roster signal.
    void Remove();

    void ClearGroups();
    void AddGroup(const WideString& name);
    // The pending edit becomes the confirmed groups.
    void SetCleanGroups();
    // An edit is pending and differs from the confirmed groups (letter case
    // ignored); an edit that changes nothing is dropped.
    bool AreGroupsDirty();
    int GroupCount() const noexcept { return int(_grps.size()); }
    WideString getGroupIndex(int i) const;
    int DirtyGroupCount() const noexcept { return _dirty_grps ? int(_dirty_grps->size()) : 0; }
    WideString getDirtyIndex(int i) const;
    bool IsInGroup(const WideString& name) const;
    const std::vector<WideString>& Groups() const noexcept { return _grps; }

    bool IsContact = false;
    WideString Text;

private:
    friend class TJabberRoster;
    void Fire(const std::string& event, const WideString& wrapper);

    TJabberID _jid;
    std::vector<WideString> _grps;
    std::optional<std::vector<WideString>> _dirty_grps;
    std::unique_ptr<TXMLTag> _tag;
    TJabberRoster* roster_ = nullptr; // set while the roster holds the item
};

} // namespace vx
