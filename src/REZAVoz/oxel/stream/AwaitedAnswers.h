// TAwaitedAnswers: the answers to our own requests that may be larger than
// anything a contact may make us hold: results and errors from the server,
// one of its services or the own account (a large roster, the own vCard, a
// room list). The session adds a request when it goes out and forgets it once
// answered; the reader thread asks whether a stanza past the soft size bound
// is one of them, so it is kept up to the hard bound instead of dropped.
#pragma once

#include "REZAVoz/oxel/jid/JabberID.h"
#include "platform/text/WideString.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace vx {

class TAwaitedAnswers {
public:
    // `senders`: the addresses the answer may come from; `unaddressed`: an
    // answer without "from" counts too (one from the own account's server).
    void Await(const WideString& id, const std::vector<WideString>& senders, bool unaddressed);
    void Forget(const WideString& id);
    // A top start tag: name, type, id and from as received.
    bool Wants(WideStringView name, WideStringView type, WideStringView id, WideStringView from) const;

private:
    struct Entry {
        std::vector<TJabberID> senders;
        bool unaddressed = false;
    };
    mutable std::mutex lock_;
    std::unordered_map<WideString, Entry> ids_;
};

} // namespace vx
