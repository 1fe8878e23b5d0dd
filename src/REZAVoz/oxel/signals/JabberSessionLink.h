// TJabberSessionLink: what IQ tracking, the presence database and the
// preference controller need of their session. TJabberSession implements it;
// tests use a double.
#pragma once

#include "REZAVoz/oxel/signals/SignalListener.h"
#include "platform/text/WideString.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vx {

class TJabberPres;
class TSignalDispatcher;
class TXMLTag;

class TJabberSessionLink {
public:
    // A stream exists.
    virtual bool GetActive() const = 0;
    // Sends the element's XML text through the stream; the element stays the caller's.
    virtual void SendElement(const TXMLTag& tag) = 0;
    // The language put on every sent element, empty for none.
    virtual WideString xmlLang() const = 0;
    // A new stanza id ("vx<pid>_<n>").
    virtual WideString generateID() = 0;
    // The own address (user@server/resource) and the own server.
    virtual WideString GetFullJid() const = 0;
    virtual WideString GetServer() const = 0;

    virtual TSignalDispatcher& Dispatcher() = 0;
    // A listener for the path (see RegisterSignalPath); its id, or -1.
    virtual int RegisterCallback(const std::string& path, TSignalMethod<TSignalEvent> callback) = 0;
    // Negative ids are ignored.
    virtual void UnRegisterCallback(int id) = 0;
    // Dispatches the event through the signal chain.
    virtual void FireEvent(const std::string& event, TXMLTag* tag) = 0;
    // Invokes the presence signal.
    virtual void FireEvent(const std::string& event, TXMLTag* tag, TJabberPres* pres) = 0;

    virtual bool Invisible() const = 0;
    virtual void SetInvisible(bool invisible) = 0;
    virtual int Priority() const = 0;
    // Sends the own presence.
    virtual void setPresence(const WideString& show, const WideString& status, int priority) = 0;

    // A request with that id went to `to` (empty: the own account): its
    // answer may be kept past the bound a contact's stanza has, when it comes
    // from the server, one of its services or the own account. Forgotten once
    // answered. Doubles may leave both out.
    virtual void AwaitAnswer(const WideString& id, const WideString& to) { (void)id, (void)to; }
    virtual void ForgetAnswer(const WideString& id) { (void)id; }
    // An exchange with that full address under that id (a call's or a
    // stream's session id) that the user started or accepted while hidden,
    // by hand (the host's own window or menu acted): the stanzas that carry
    // its id, and the answers to the peer's queries among them, go on while
    // the returned mark lives; nothing else to or from that address does.
    // No mark when the user is not hidden or the call was no act of the
    // user's (a picture fetched, a plugin's call).
    using THandMark = std::shared_ptr<const void>;
    // The user's hand acts now (the host's entry is open), and the scope of
    // an act that carries on later (the subscription that follows a
    // contact's add, sent from the server's answer).
    virtual bool ByHandNow() const { return false; }
    // While the user is hidden, what the program would ask of itself of that
    // address stays unasked: anything but a bare address of the account's
    // own server (a card there is the server's answer; another domain's
    // server is the peer's own, and a resource is the peer).
    virtual bool AutomaticHeldFor(const WideString& jid) const
    {
        (void)jid;
        return false;
    }
    virtual void EnterByHand() {}
    virtual void LeaveByHand() {}
    virtual THandMark OpenHandExchange(const WideString& peer, const WideString& id)
    {
        (void)peer, (void)id;
        return {};
    }
    // What the rules would decide of themselves for an address (a
    // subscription request answered) while the user is hidden: a pending
    // decision of this login, one per address and kind. `decide` runs again
    // once the server shows the user, reading the roster as it is then; the
    // decision is dropped when this login ends, when the address withdraws
    // (unsubscribe, unsubscribed), when it leaves the roster, and when its
    // owner goes. False when the user is not hidden: decide now.
    virtual bool HoldDecision(const WideString& jid, std::string_view kind, const void* owner,
                              std::function<void()> decide)
    {
        (void)jid, (void)kind, (void)owner, (void)decide;
        return false;
    }
    virtual void DropHeldDecisions(const void* owner) { (void)owner; }

protected:
    ~TJabberSessionLink() = default;
};

// The session's registration rule: the first path segment names the signal; a
// packet signal gets a path listener, a basic signal a listener for the whole
// path. The listener's id, or -1 when no such signal exists.
int RegisterSignalPath(TSignalDispatcher& dispatcher, const std::string& path, TSignalMethod<TSignalEvent> callback);

} // namespace vx
