// The recent contacts of the logged-in user: with whom one-to-one or normal
// messages were last exchanged, newest first, one entry per bare JID, kept
// across logins in lastcontracts.txt of the user's folder. One list per
// login, made after the login and freed at logout. Main thread only.
#pragma once

#include "kelvo/com/EventController.h"
#include "kelvo/messages/MessageFilter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vx::host {

class TVxMessagePool;

// Fired asynchronously with the JID, and the entry's person as the second
// parameter (empty where none is known): added at the top, and removed.
inline constexpr const char16_t* kLastContractsNewEvent = u"/event/main/lastcontracts/new";
inline constexpr const char16_t* kLastContractsRemoveEvent = u"/event/main/lastcontracts/remove";

// The list's file in a user's folder.
inline constexpr const char* kLastContractsFileName = "lastcontracts.txt";

// Whether a recent address is kept whole: an occupant of a room is a person
// of its own, where a contact's resources share one row. Told by the main
// window (it knows the rooms); none: every address by its bare part.
void SetRecentKeptWhole(std::function<bool(const WideString& jid)> kept);
bool RecentKeptWhole(const WideString& jid);
// Whether two recent addresses name one row.
bool SameRecentJID(const WideString& a, const WideString& b);
// The person a private message with a room's occupant is with: the real
// address (bare) the room showed. Told by the main window; none, or empty:
// nobody is known, and the occupant is one row by the address.
void SetRecentPersonOf(std::function<WideString(IVxXMPPMessage* message)> personOf);
WideString RecentPersonOf(IVxXMPPMessage* message);
// Whether two entries are one: one row's address, and one person where both
// entries know theirs (an entry read from the file knows none). Two people
// under one nickname are two entries.
bool SameRecentEntry(const WideString& jid1, const WideString& person1, const WideString& jid2,
                     const WideString& person2);

class TVxLastContracts : public TVxObject {
public:
    // Reads `fileName` when it exists (a file that cannot be read gives an
    // empty list, is left as it is and never saved over; the user is told),
    // registers the two events and joins the pool's filters (none
    // without a pool). `ownFullJID` tells sent messages from received ones.
    TVxLastContracts(std::string fileName, TVxMessagePool* pool, std::function<WideString()> ownFullJID);
    // Leaves the pool, removes the events and writes what is not written yet.
    ~TVxLastContracts() override;

    // Moves the JID (any resource; of a room's occupant, that person's
    // entry) to the top, with this text.
    void AddRecent(const WideString& jid, const WideString& person = {});
    // Drops the first entry of the JID's bare JID (of that person, where
    // given), if any.
    void RemoveRecent(const WideString& jid, const WideString& person = {});

    std::int32_t GetRecentCount() const { return static_cast<std::int32_t>(FList.size()); }
    // Raises outside 0 .. count - 1.
    WideString GetRecentEntry(std::int32_t index) const;
    const std::vector<WideString>& Entries() const { return FList; }
    // Each entry's person, in list order: empty where none is known.
    const std::vector<WideString>& Persons() const { return FPersons; }
    const std::string& FileName() const { return FFileName; }

    // The file's bytes for a list, and a list from the file's bytes:
    // UTF-16LE code units, entries ended by CR but the last, no byte-order mark.
    static std::string Encode(const std::vector<WideString>& list);
    static std::vector<WideString> Decode(std::string_view bytes);

private:
    // The pool's filter: never claims a message.
    void ProcessRecentMessage(IVxXMPPMessage* message, bool& handled);
    // Removes without writing; true when an entry went.
    bool DoRemove(const WideString& jid, const WideString& person);
    void Load();
    // Writes the whole list (temporary file, then rename), each address
    // once; a failure is logged and the list stays unsaved.
    void Save();

    std::string FFileName;
    TVxMessagePool* FPool = nullptr;
    std::function<WideString()> FOwnFullJID;
    std::vector<WideString> FList;
    // Beside the list, for this run: the file holds the addresses only.
    std::vector<WideString> FPersons;
    ComPtr<TMessageFilterController> FFilter;
    std::int32_t FNewEvent = 0;
    std::int32_t FRemoveEvent = 0;
    bool FUnsaved = false;
    // The file could not be read: a save would replace what it holds.
    bool FKeepFile = false;
};

// The current login's list; none while logged out.
TVxLastContracts* RecentContacts();

} // namespace vx::host
