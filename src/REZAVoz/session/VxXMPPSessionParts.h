// What the session object makes and asks of the service families above it
// (chat, data forms, contacts, discovery, transfers, remote assistance,
// Jingle): one table of entry points that the library entry fills when the
// module loads. An entry left empty makes nothing and does nothing, so the
// session works with whatever families the library holds. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "REZAVoz/oxel/xml/XMLDateTime.h"

#include <functional>
#include <vector>

namespace vx {

class TXMLTag;

// A file offer as the session reads it from a stream-initiation request.
struct TVxXMPPFileOffer {
    WideString FromJID;
    WideString PacketID;
    WideString MimeType;
    WideString SessionID;
    WideString Comment;
    WideString FileName;
    std::int64_t FileSize = 0;
    TDateTime ModifyDate = 0;
    WideString HashCode;
    bool Ranged = false; // the sender can send from an offset
};

struct TVxXMPPSessionParts {
    // Chat: the chat object of a login, and a room invitation read from a
    // message (none when the message is not a room's).
    std::function<ComPtr<IVxXMPPChat>()> NewChat;
    std::function<ComPtr<IVxXMPPConferenceInvite>(const TXMLTag& message)> NewConferenceInvite;
    // Data forms: a transaction holding the form an entity sent, ready to commit.
    std::function<ComPtr<IDispatch>(const WideString& jid, const WideString& ns, const TXMLTag& form)>
        NewFormTransaction;

    // Discovery: the service cache of a login (a fresh one at the login, none
    // at the logout), its entity of an address and node, and the addresses
    // of its entities with an identity of that category and type; the client
    // information of an address (isSelf: the own full address); the
    // responders to peers' queries, installed on the core session (true) or
    // removed from it.
    std::function<void(bool create)> ResetServiceCatch;
    std::function<ComPtr<IVxXMPPService>(const WideString& jid, const WideString& node)> QueryService;
    std::function<std::vector<WideString>(const WideString& category, const WideString& type)> QueryServiceSet;
    std::function<ComPtr<IVxXMPPClientInfo>(const WideString& jid, bool isSelf)> NewClientInfo;
    std::function<void(bool install)> Responders;
    // Contacts: whether the address may see our presence (a subscription
    // "from" or "both"), and whether our presence is hidden from it
    // (invisible, and it had no directed presence of ours).
    std::function<bool(const WideString& jid)> MaySeePresence;
    std::function<bool(const WideString& jid)> PresenceHiddenFrom;
    // While hidden: our presence may reach the address (a room joined then)
    // or no longer (the room left), through the list that hides us; it
    // waits for the server and raises its refusal.
    std::function<void(const WideString& jid, bool shown)> ShowWhileHidden;
    // Group chat: the bare address is a room we joined or are joining.
    std::function<bool(const WideString& bareJID)> IsJoinedRoom;
    // Contacts: the roster of a login, its own item (added to that roster),
    // the bookmarks and the privacy lists; the session fetches what needs it.
    std::function<ComPtr<IVxXMPPRoster>()> NewRoster;
    std::function<ComPtr<IVxXMPPRosterItem>(IVxXMPPRoster* roster)> NewSelfRosterItem;
    std::function<ComPtr<IVxXMPPBookmarkList>()> NewBookmarks;
    std::function<ComPtr<IVxXMPPPrivacy>()> NewPrivacy;

    // Transfers, remote assistance and Jingle: the objects of a login, the
    // offers handed to the host, and the stream-host cache emptied at every
    // disconnect.
    std::function<ComPtr<IVxXMPPFileTransfer>()> NewFileTransfer;
    std::function<ComPtr<IVxXMPPVNCService>()> NewVNCService;
    std::function<ComPtr<IVxJingleManager>()> NewJingleManager;
    std::function<ComPtr<IDispatch>(const TVxXMPPFileOffer& offer)> NewFileTransferRecv;
    std::function<ComPtr<IDispatch>(const TXMLTag& iq)> NewVNCClient;
    std::function<void()> ClearStreamHost;
};

// The library's one table.
TVxXMPPSessionParts& SessionParts();

// Our presence is hidden from the address: the contacts family's answer
// (PresenceHiddenFrom), or without it the core's own invisibility and the
// addresses it sends directed presence to (by full or bare address).
bool PresenceHiddenFrom(const WideString& jid);

// The one rule for offers and answers: nothing of ours goes back to the
// address beyond what its server sends for an account with no available
// resource, while the sender is blocked (on "blockers", in the block group,
// or a stranger under "block_nonroster") or our presence is hidden from it.
bool AnswersWithheldFrom(const WideString& jid);
// The blocking half of that rule alone.
bool SenderBlocked(const WideString& jid);
// What that server sends for such an account: an IQ get or set gets
// `service-unavailable` (RFC 6121 8.5.3.2.1), anything else nothing.
void AnswerAsUnavailable(const TXMLTag& stanza);

} // namespace vx
