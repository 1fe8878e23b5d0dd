// TVxXMPPVCardCatch: the cards of one login, one per bare address (one per
// occupant address in the rooms we joined), each kept in a file of the
// configuration folder's "VCards" between logins. It watches presence for the
// photo hash and fetches a card again when a contact's or a joined room's
// occupant's hash changes (never a stranger's, nor a blocked sender's, nor
// while we are hidden from the sender; occupants up to a bound of cards).
// Main thread only.
#pragma once

#include "REZAVoz/session/VxXMPPVCard.h"

#include <filesystem>
#include <map>
#include <set>
#include <vector>

namespace vx {

class TVxXMPPVCardCatch {
public:
    // Listens for photo announcements and room presence; the cache folder is
    // the host's configuration folder + "VCards" (none without one).
    explicit TVxXMPPVCardCatch(const WideString& configFolder);
    // Writes the cards this login fetched or updated (unless "vcard\autosave"
    // is off), then lets go of them; cards the host holds live on.
    ~TVxXMPPVCardCatch();
    TVxXMPPVCardCatch(const TVxXMPPVCardCatch&) = delete;
    TVxXMPPVCardCatch& operator=(const TVxXMPPVCardCatch&) = delete;

    // The card of that address, from the cache, its file, or a new fetch.
    ComPtr<TVxXMPPVCard> QueryVCard(const WideString& jid);
    void SaveVCards() const;
    std::int32_t GetCount() const noexcept { return static_cast<std::int32_t>(FList.size()); }
    TVxXMPPVCard& GetVCards(std::int32_t index) const { return *FList.at(static_cast<std::size_t>(index)); }
    const std::filesystem::path& VCardPath() const noexcept { return FVCardPath; }

    // The file name of a card's address: its UTF-8 text in Base64 over an
    // alphabet safe in file names, + ".vCard"; a long address keeps a prefix
    // and the hash of the whole, so the name stays under 255 bytes.
    static std::string JIDToFileName(const WideString& jid);

private:
    // QueryVCard; `fetching` tells whether a fetch of a new card started.
    ComPtr<TVxXMPPVCard> Lookup(const WideString& jid, bool& fetching);
    void PrecCallback(TXMLTag* tag);
    void RoomCallback(TXMLTag* tag);
    // The address a card is kept under.
    WideString CardKey(const WideString& jid) const;
    // The sender is in the roster (by bare or full address) or our own account.
    bool IsContactOrSelf(const WideString& jid) const;
    // The card kept under exactly that key, or none.
    TVxXMPPVCard* Find(const WideString& key) const;

    std::vector<ComPtr<TVxXMPPVCard>> FList;
    std::filesystem::path FVCardPath;
    std::set<WideString> FRooms; // bare addresses of rooms we joined, lower-case
    // The photo hash last asked for, by card address.
    std::map<WideString, WideString> FAskedHash;
    std::int32_t FEHPrecCallback = -1;
    std::int32_t FEHRoomCallback = -1;
};

// The cache of the login, made and freed by the session object.
extern std::unique_ptr<TVxXMPPVCardCatch> VCardCatch;

} // namespace vx
