// TSubController: answers the presence-subscription handshake for the user by
// the preference "s10n_auto_accept" (0 ask, 1 accept contacts the user is
// subscribed to, 2 accept all, 3 refuse all; any other value asks), and
// sends the four subscription presences.
#pragma once

#include "platform/text/WideString.h"

#include <string>
#include <string_view>

namespace vx {

class TJabberSessionServices;
class TXMLTag;

enum { s10n_ask = 0, s10n_auto_roster = 1, s10n_auto_all = 2, s10n_auto_deny_all = 3 };

class TSubController {
public:
    // Listens for the four subscription presences on the session.
    explicit TSubController(TJabberSessionServices& session);
    ~TSubController();
    TSubController(const TSubController&) = delete;
    TSubController& operator=(const TSubController&) = delete;

    // Not sent when the roster shows a subscription "to" or "both" already.
    static void SendSubscribe(const WideString& jid, TJabberSessionServices& session);
    static void SendSubscribed(const WideString& jid, TJabberSessionServices& session);
    // Sent only when the roster shows a subscription "to" or "both".
    static void SendUnSubscribe(const WideString& jid, TJabberSessionServices& session);
    static void SendUnSubscribed(const WideString& jid, TJabberSessionServices& session);

private:
    void Subscribe(TXMLTag* tag);
    void Subscribed(TXMLTag* tag);
    void UnSubscribe(TXMLTag* tag);
    void UnSubscribed(TXMLTag* tag);
    // Held as a decision of the login while the user is hidden (true), or
    // to be answered now.
    bool Held(const WideString& jid, std::string_view kind, const TXMLTag& tag,
              void (TSubController::*method)(TXMLTag*));

    TJabberSessionServices& _session;
    int _sub = -1;
    int _subd = -1;
    int _unsub = -1;
    int _unsubd = -1;
};

// The process's controller, made by the session object after the core session.
extern TSubController* SubController;

} // namespace vx
