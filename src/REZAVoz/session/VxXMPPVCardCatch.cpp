#include "REZAVoz/session/VxXMPPVCardCatch.h"

#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/xml/SecHash.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/session/VxXMPPSessionParts.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxUtils.h"

namespace vx {

std::unique_ptr<TVxXMPPVCardCatch> VCardCatch;

namespace {

// The standard alphabet with "_" and "@" in place of "+" and "/".
constexpr std::string_view kFileNameTable = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@";
constexpr std::size_t kMaxFileName = 255;
constexpr std::string_view kExtension = ".vCard";
// Past this many cards, a room occupant's photo announcement of a new address
// makes none (a contact's, and a host's own request, still do).
constexpr std::size_t kMaxAnnouncedCards = 2000;

} // namespace

TVxXMPPVCardCatch::TVxXMPPVCardCatch(const WideString& configFolder)
{
    if (!MainSession)
        throw Exception("The XMPP core session does not exist");
    // Rooms first, so that an occupant's announcement finds its room known.
    FEHRoomCallback = MainSession->RegisterCallback(
        "/packet/presence/x[@xmlns=\"http://jabber.org/protocol/muc#user\"]",
        {[this](const std::string&, TXMLTag* tag) { RoomCallback(tag); }, "TVxXMPPVCardCatch", "RoomCallback"});
    FEHPrecCallback = MainSession->RegisterCallback(
        "/packet/presence/x[@xmlns=\"vcard-temp:x:update\"]",
        {[this](const std::string&, TXMLTag* tag) { PrecCallback(tag); }, "TVxXMPPVCardCatch", "PrecCallback"});
    if (!configFolder.empty()) {
        FVCardPath = std::filesystem::path(WideToUtf8(configFolder)) / "VCards";
        std::error_code ec;
        std::filesystem::create_directories(FVCardPath, ec);
    }
}

TVxXMPPVCardCatch::~TVxXMPPVCardCatch()
{
    try {
        if (GetConfigBool(u"vcard\\autosave", true))
            SaveVCards();
    } catch (const std::exception& e) {
        DebugMsg(std::string("vCard cache not saved: ") + e.what(), kDebugError);
    }
    FList.clear();
    if (MainSession) {
        MainSession->UnRegisterCallback(FEHPrecCallback);
        MainSession->UnRegisterCallback(FEHRoomCallback);
    }
}

std::string TVxXMPPVCardCatch::JIDToFileName(const WideString& jid)
{
    const std::string text = WideToUtf8(jid);
    std::string name = Base64Encode(text, kFileNameTable);
    if (name.size() + kExtension.size() > kMaxFileName) {
        // A prefix of the name, then the hash of the whole address.
        const std::string hash = WideToUtf8(Sha1Hash(jid));
        name = name.substr(0, kMaxFileName - kExtension.size() - hash.size() - 1) + "~" + hash;
    }
    return name + std::string(kExtension);
}

WideString TVxXMPPVCardCatch::CardKey(const WideString& jid) const
{
    // An occupant of a room has a card of its own; anyone else one per account.
    const WideString bare = JIDWithoutRes(jid);
    if (!JIDResource(jid).empty() && FRooms.count(WideLowerCase(bare)) != 0)
        return jid;
    return bare;
}

ComPtr<TVxXMPPVCard> TVxXMPPVCardCatch::QueryVCard(const WideString& jid)
{
    bool fetching = false;
    return Lookup(jid, fetching);
}

ComPtr<TVxXMPPVCard> TVxXMPPVCardCatch::Lookup(const WideString& jid, bool& fetching)
{
    const WideString key = CardKey(jid);
    // Whole addresses: a bare one (a contact, a room itself) never finds an
    // occupant's card, nor an occupant's address the room's.
    if (TVxXMPPVCard* found = Find(key))
        return ComPtr<TVxXMPPVCard>(found);
    ComPtr<TVxXMPPVCard> card = MakeCom<TVxXMPPVCard>(key);
    const std::filesystem::path file = FVCardPath.empty() ? std::filesystem::path() : FVCardPath / JIDToFileName(key);
    std::error_code ec;
    const bool stored = !file.empty() && std::filesystem::exists(file, ec);
    // Hidden: a card nobody stored is not asked of another server (names
    // come from what is stored); it stays out of the list so that a later
    // look-up, once the user shows, asks for it.
    if (!stored && MainSession && MainSession->AutomaticHeldFor(key))
        return card;
    FList.push_back(card);
    if (stored) {
        card->LoadFromFile(file);
    } else {
        OleCheck(card->Fetch());
        fetching = true;
    }
    return card;
}

void TVxXMPPVCardCatch::SaveVCards() const
{
    if (FVCardPath.empty())
        return;
    for (const ComPtr<TVxXMPPVCard>& card : FList) {
        if (!card->HasUpdated())
            continue;
        try {
            card->SaveToFile(FVCardPath / JIDToFileName(card->JID()));
        } catch (const std::exception& e) {
            DebugMsg(std::string("vCard not saved: ") + e.what(), kDebugError);
        }
    }
}

void TVxXMPPVCardCatch::RoomCallback(TXMLTag* tag)
{
    // Anyone may send a presence with a room's "x": only rooms we joined
    // count, or a stranger would have a card (and a fetch) per resource.
    if (!tag)
        return;
    const WideString room = JIDWithoutRes(tag->GetAttribute(u"from"));
    const auto& joined = SessionParts().IsJoinedRoom;
    if (joined && joined(room))
        FRooms.insert(WideLowerCase(room));
}

void TVxXMPPVCardCatch::PrecCallback(TXMLTag* tag)
{
    if (!tag)
        return;
    const WideString from = tag->GetAttribute(u"from");
    const TXMLTag* x = nullptr;
    for (const TXMLTag* child : tag->QueryTags(u"x"))
        if (child->AttributeView(u"xmlns") == u"vcard-temp:x:update") {
            x = child;
            break;
        }
    if (from.empty() || !x)
        return;
    // No request leaves for a blocked sender, nor, while we are hidden, for
    // one that may not see us: the request would tell it we are online.
    if (!MainSession || AnswersWithheldFrom(from))
        return;
    // Only contacts (any item of the roster, whatever its subscription), our
    // own account and the occupants of rooms we joined are asked: a request
    // to anyone else would tell a stranger we are online and let strangers
    // fill the cache. Occupants, unbounded in number, stop at the bound;
    // contacts always keep their room.
    const bool contact = IsContactOrSelf(from);
    if (!contact) {
        const auto& joined = SessionParts().IsJoinedRoom;
        if (!joined || !joined(JIDWithoutRes(from)))
            return;
        if (FList.size() >= kMaxAnnouncedCards && !Find(CardKey(from)))
            return;
    }
    const WideString hash = x->GetBasicText(u"photo");
    bool fetching = false;
    ComPtr<TVxXMPPVCard> card = Lookup(from, fetching);
    // A photo is asked for once: the same announcement again (another
    // resource, a status change) while or after it was asked asks nothing more.
    WideString& asked = FAskedHash[card->JID()];
    if (fetching)
        asked = hash;
    if (card->HashCode() == hash || asked == hash)
        return;
    asked = hash;
    OleCheck(card->Fetch());
}

bool TVxXMPPVCardCatch::IsContactOrSelf(const WideString& jid) const
{
    const TJabberID sender(jid);
    if (WideSameText(sender.jid(), TJabberID(MainSession->GetFullJid()).jid()))
        return true;
    const TJabberRoster& roster = MainSession->Roster();
    return roster.Find(sender.jid()) || roster.Find(sender.full());
}

TVxXMPPVCard* TVxXMPPVCardCatch::Find(const WideString& key) const
{
    for (const ComPtr<TVxXMPPVCard>& card : FList)
        if (SameJID(card->JID(), key, true))
            return card.Get();
    return nullptr;
}

} // namespace vx
