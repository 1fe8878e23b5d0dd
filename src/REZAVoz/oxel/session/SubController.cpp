/*
 * Answers presence subscription packets by the user's preferences and offers helpers that send
 * such packets on request. Four listeners receive the packet types; each handler consults the
 * roster as needed, then sends presence, fires an event for the user interface, or both. Answers
 * given without asking the user first pass through Held, which may postpone them and later run the
 * same handler again. Handlers must therefore decide afresh from roster and preferences on every
 * run.
 */
#include "REZAVoz/oxel/session/SubController.h"

#include "REZAVoz/oxel/prefs/PrefController.h"
#include "REZAVoz/oxel/session/JabberRoster.h"
#include "REZAVoz/oxel/session/JabberSessionServices.h"
#include "REZAVoz/oxel/signals/JabberPres.h"
#include "platform/com/Errors.h"

namespace vx {

TSubController* SubController = nullptr;

namespace {

void SendPresence(const WideString& jid, const WideString& type, TJabberSessionServices& session)
{
    // Throws without an active stream, so callers of the public Send functions must expect an
    // exception whenever a packet would go out.
    if (!session.GetActive())
        throw Exception("Invalid stream");
    TJabberPres p;
    p.setToJid(TJabberID(jid));
    p.PresType = type;
    p.setPri(0);
    p.UpdateTag();
    session.SendElement(p);
}

// True if we see the contact's presence: "to" and "both" count, while "from", "none" and an
// unknown contact do not.
bool HasSubscriptionTo(const TJabberRosterItem* item)
{
    if (!item)
        return false;
    const WideString s = item->Subscription();
    return s == u"to" || s == u"both";
}

} // namespace

TSubController::TSubController(TJabberSessionServices& session) : _session(session)
{
    // The lambdas capture this, which is why the ids are kept and unregistered in the destructor.
    const auto listen = [&](const char* type, void (TSubController::*method)(TXMLTag*), const char* name) {
        return _session.RegisterCallback(std::string("/packet/presence[@type=\"") + type + "\"]",
                                         {[this, method](const std::string&, TXMLTag* tag) { (this->*method)(tag); },
                                          "TSubController", name});
    };
    _sub = listen("subscribe", &TSubController::Subscribe, "Subscribe");
    _subd = listen("subscribed", &TSubController::Subscribed, "Subscribed");
    _unsub = listen("unsubscribe", &TSubController::UnSubscribe, "UnSubscribe");
    _unsubd = listen("unsubscribed", &TSubController::UnSubscribed, "UnSubscribed");
}

TSubController::~TSubController()
{
    for (const int id : {_sub, _subd, _unsub, _unsubd})
        _session.UnRegisterCallback(id);
    // Held decisions capture this as well and would otherwise call into a destroyed object.
    _session.DropHeldDecisions(this);
}

// True means the decision was put off and the caller must not answer now. The tag is copied
// because the handler runs again later, when the original packet may no longer exist.
bool TSubController::Held(const WideString& jid, std::string_view kind, const TXMLTag& tag,
                          void (TSubController::*method)(TXMLTag*))
{
    // The rules answer of themselves: while the user is hidden the request
    // waits, and is decided again from the roster once the user shows.
    auto request = std::make_shared<TXMLTag>(tag);
    return _session.HoldDecision(jid, kind, this, [this, request, method] { (this->*method)(request.get()); });
}

void TSubController::SendSubscribe(const WideString& jid, TJabberSessionServices& session)
{
    // Asking again is pointless once the roster shows the subscription; SendUnSubscribe has the
    // opposite test.
    if (HasSubscriptionTo(session.Roster().Find(jid)))
        return;
    SendPresence(jid, u"subscribe", session);
}

void TSubController::SendSubscribed(const WideString& jid, TJabberSessionServices& session)
{
    SendPresence(jid, u"subscribed", session);
}

void TSubController::SendUnSubscribe(const WideString& jid, TJabberSessionServices& session)
{
    if (!HasSubscriptionTo(session.Roster().Find(jid)))
        return;
    SendPresence(jid, u"unsubscribe", session);
}

void TSubController::SendUnSubscribed(const WideString& jid, TJabberSessionServices& session)
{
    SendPresence(jid, u"unsubscribed", session);
}

void TSubController::Subscribe(TXMLTag* tag)
{
    const TJabberID from(tag->GetAttribute(u"from"));
    // Roster lookup, holding and answer all use the bare address, so requests from two resources
    // of one contact are treated alike.
    const WideString bare = from.jid();
    if (bare.empty())
        return; // nobody to answer
    const int mode = _session.Prefs().getInt("s10n_auto_accept");
    const bool add = _session.Prefs().getBool("s10n_auto_add");
    TJabberRoster& roster = _session.Roster();
    TJabberRosterItem* item = roster.Find(bare);

    bool accept = false;
    switch (mode) {
    case s10n_auto_roster:
        // A requester we are not subscribed to is not refused in this mode; the request falls
        // through to the user below.
        accept = HasSubscriptionTo(item);
        break;
    case s10n_auto_all:
        accept = true;
        break;
    case s10n_auto_deny_all:
        // Refusal is an automatic answer too, so it can be held. When it is run again the
        // preference is read anew, and a mode changed meanwhile applies.
        if (!Held(bare, "subscribe", *tag, &TSubController::Subscribe))
            SendPresence(bare, u"unsubscribed", _session);
        return;
    default:
        // s10n_ask, and any value this version does not know: the user decides.
        accept = false;
        break;
    }
    // Nothing is sent on this path; the event leaves the answer to the user.
    if (!accept) {
        _session.FireEvent("/session/gui/subscribe", tag);
        return;
    }
    if (Held(bare, "subscribe", *tag, &TSubController::Subscribe))
        return;
    // A contact whose subscription state is already set is only confirmed, without touching the
    // roster entry.
    if (item && !item->Subscription().empty()) {
        SendPresence(bare, u"subscribed", _session);
        return;
    }
    // Adds the contact if s10n_auto_add is on, unless our own request to them is pending. An
    // unknown contact is added and then confirmed; one with ask "subscribe" is just confirmed.
    if (!(item && item->Ask() == u"subscribe") && add)
        roster.AddItem(bare, from.userDisplay(), true, _session.Prefs().getString("roster_default"));
    SendPresence(bare, u"subscribed", _session);
}

void TSubController::Subscribed(TXMLTag* tag)
{
    const WideString from = tag->GetAttribute(u"from");
    // Asks for the contact's presence in return if we do not have it yet. The order of the tests
    // matters: Held comes last, so nothing is held when no request is needed.
    if (!from.empty() && !HasSubscriptionTo(_session.Roster().Find(from)) &&
        !Held(from, "subscribe back", *tag, &TSubController::Subscribed))
        SendPresence(from, u"subscribe", _session);
    // Fired whether or not a request went out, so the user interface learns of the approval in
    // either case.
    _session.FireEvent("/session/gui/subscribed", tag);
}

void TSubController::UnSubscribe(TXMLTag* tag) { _session.FireEvent("/session/gui/unsubscribed", tag); }

void TSubController::UnSubscribed(TXMLTag* tag)
{
    const TJabberID from(tag->GetAttribute(u"from"));
    if (from.jid().empty())
        return;
    // An item still marked as asking belongs to a request of ours that was not granted, so it is
    // taken out of the roster.
    if (TJabberRosterItem* item = _session.Roster().Find(from.jid()); item && item->Ask() == u"subscribe")
        item->Remove();
    // Sends "unsubscribe" only while the roster still shows us subscribed, so a repeated packet
    // brings no further answer once that state has cleared.
    if (HasSubscriptionTo(_session.Roster().Find(from.full())) &&
        !Held(from.jid(), "unsubscribe", *tag, &TSubController::UnSubscribed))
        SendPresence(from.full(), u"unsubscribe", _session);
}

} // namespace vx
