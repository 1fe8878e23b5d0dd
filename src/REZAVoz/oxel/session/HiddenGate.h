// What may leave while the user has chosen to be hidden: one judgement that
// every outgoing stanza of the session passes, and the answer the server
// gives for a resource that is not there. Pure functions; any thread.
#pragma once

#include "REZAVoz/oxel/xml/XMLTag.h"

#include <optional>
#include <span>
#include <string_view>

namespace vx {

enum class THiddenVerdict {
    Pass,         // goes out as it is
    Hold,         // never leaves
    AnswerAbsent, // an answer to a query goes out as the server's "no such resource"
};

struct THiddenJudgement {
    THiddenVerdict verdict;
    // The kind of stanza, for the log ("chat state", "query to a resource"...).
    std::string_view kind;
};

// What the gate knows beside the stanza.
struct THiddenScene {
    WideString ownJid; // the own account, with or without the resource
    WideString server; // the account's server
    // The services the server lists in its disco#items (rooms, directories,
    // proxies); a name under the domain that is not listed is no service.
    std::span<const WideString> services;
    // The server confirmed that it holds our presence back (the invisible list is active).
    bool serverHides = false;
    // The stanza carries something the user did by hand (a message typed, an
    // invitation, a subscription answered).
    bool byHand = false;
    // Addresses the user chose to be seen by while hidden (rooms joined after
    // the question); a bare address covers its resources.
    std::span<const WideString> shownTo;
    // Full addresses of exchanges the user started or accepted by hand (a
    // file, a call, an assistance): their queries and answers go on.
    std::span<const WideString> handPeers;
    // The contacts saw this login available: its leaving may be told. A
    // login that was hidden from its start tells nobody that it leaves.
    bool seenAvailable = false;
    // The stanza is text a host or a plugin handed the session to send as
    // it is (a console, a plugin's raw XML), not one the library built.
    bool raw = false;
};

// The privacy list the program makes active to hide the user.
inline constexpr char16_t kHidingList[] = u"invisible";

// Who an address is, from what the server itself answered (its domain and
// the services its disco#items listed); every judgement of the hidden gate
// asks this one function.
enum class TAddressKind {
    OwnAccount,  // the own account, bare or any resource (empty counts as the server)
    Server,      // the account's server itself
    Service,     // a service the server lists, itself
    ServiceUser, // an address at a listed service (it answers for its users itself)
    AccountUser, // a user of the account's server (a contact or a stranger)
    Unknown,     // another domain, an unlisted name under ours, or a resource of a server
};
TAddressKind ClassifyAddress(const WideString& jid, const WideString& ownJid, const WideString& server,
                             std::span<const WideString> services = {});

// `stanza` is what goes on the wire: the element read back from its text,
// never one whose fields its text may write differently.
THiddenJudgement JudgeWhileHidden(const TXMLTag& stanza, const THiddenScene& scene);

// The name of the list an IQ makes active ("" to decline the active one),
// or none when it is no such request.
std::optional<WideString> ActiveListSet(const TXMLTag& iq);

// The address is the server (the account's domain), a service it lists, or
// the own account (empty counts as the server).
bool IsServerOrSelf(const WideString& jid, const WideString& ownJid, const WideString& server,
                    std::span<const WideString> services = {});

// The reply the server gives to a query for a resource that is not there:
// the query echoed as an error, "service-unavailable" with its text, in the
// query's xml:lang. With `source`, the query's text as it was received, its
// content is echoed as it came (attribute order and all), as the server
// echoes it. `serverError`: the error element the server itself wrote for
// such a query in that language (its texts), in place of the English one.
TXMLTag AbsentResourceAnswer(const TXMLTag& request, WideStringView source = {},
                             const TXMLTag* serverError = nullptr);
// Already that reply (an error of that condition).
bool IsAbsentResourceAnswer(const TXMLTag& stanza);

} // namespace vx
