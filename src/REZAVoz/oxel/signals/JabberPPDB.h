// TJabberPPDB: the session's presence database. Keeps the latest available
// presence of every resource of every contact, highest priority first, and
// announces each change on the presence signal.
#pragma once

#include "REZAVoz/oxel/signals/JabberPres.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vx {

class TJabberSessionLink;

// One contact's presences keyed by resource (exact), highest priority first.
using TJabberPresList = std::vector<std::pair<WideString, std::unique_ptr<TJabberPres>>>;

class TJabberPPDB {
public:
    TJabberPPDB() = default;
    ~TJabberPPDB();
    TJabberPPDB(const TJabberPPDB&) = delete;
    TJabberPPDB& operator=(const TJabberPPDB&) = delete;

    // Listens to every presence on "/packet/presence" of the session.
    void SetSession(TJabberSessionLink& js);

    // Stores the presence under its sender: before the first entry whose
    // priority is lower or equal. Returns the stored object.
    TJabberPres* AddPres(std::unique_ptr<TJabberPres> p);
    // Removes and frees a stored presence (its contact goes with its last one).
    void DeletePres(TJabberPres* p);
    // The contact's list (bare JID, letter case ignored), or none.
    const TJabberPresList* GetPresList(const WideString& bare) const;
    // The presence of exactly that resource, or none.
    TJabberPres* FindPresSpec(const WideString& bare, const WideString& resource) const;
    // As FindPresSpec; with an empty resource the contact's first presence.
    TJabberPres* FindPres(const WideString& bare, const WideString& resource) const;
    // The presence after p in its contact's list, or none.
    TJabberPres* NextPres(const TJabberPres* p) const;
    void Clear();
    int Count() const noexcept { return int(contacts_.size()); }

private:
    void Callback(TXMLTag& tag);
    static WideString KeyOf(const TJabberPres& p);

    TJabberSessionLink* _js = nullptr;
    int cbId_ = -1;
    std::map<WideString, TJabberPresList> contacts_; // lower-cased bare JID
};

// The index of the first entry equal to the text (exact), or -1.
int IndexOfWideString(const WideString& text, const std::vector<WideString>& list);

} // namespace vx
