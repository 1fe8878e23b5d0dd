// TRosterAddItem: one request to add a contact to the roster. It frees itself
// after the answer: a subscription request follows a success when asked
// for; an error is announced as "/roster/add/error".
#pragma once

#include "platform/text/WideString.h"

namespace vx {

class TJabberSessionServices;

class TRosterAddItem {
public:
    static constexpr int kTimeoutSeconds = 15;

    // Sends the roster set for the contact (the group only when not empty).
    static void Start(TJabberSessionServices& session, const WideString& jid, const WideString& grp,
                      const WideString& nick, bool do_subscribe);
};

} // namespace vx
