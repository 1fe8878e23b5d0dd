#include "REZAVoz/oxel/session/SubController.h"

#include "REZAVoz/oxel/prefs/PrefController.h"
#include "REZAVoz/oxel/session/JabberRoster.h"
#include "REZAVoz/oxel/session/JabberSessionServices.h"
#include "REZAVoz/oxel/signals/JabberPres.h"
#include "platform/com/Errors.h"

namespace vx {

TSubController* SubController = nullptr;

namespace {

// `automatic`: an answer the rules give, not the user: while the user is
// hidden it waits until the user shows again.
void SendPresence(const WideString& jid, const WideString& type, TJabberSessionServices& session,
                  bool automatic = false)
{
    if (!session.GetActive())
        throw Exception("Invalid stream");
    TJabberPres p;
    p.setToJid(TJabberID(jid));
    p.PresType = type;
    p.setPri(0);
    p.UpdateTag();
    if (automatic)
        session.SendUnlessHidden(p);
    else
        session.SendElement(p);
}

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
}

void TSubController::SendSubscribe(const WideString& jid, TJabberSessionServices& session)
{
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
        accept = HasSubscriptionTo(item);
        break;
    case s10n_auto_all:
        accept = true;
        break;
    case s10n_auto_deny_all:
        SendPresence(bare, u"unsubscribed", _session, true);
        return;
    default:
        // s10n_ask, and any value this version does not know: the user decides.
        accept = false;
        break;
    }
    if (!accept) {
        _session.FireEvent("/session/gui/subscribe", tag);
        return;
    }
    if (item && !item->Subscription().empty()) {
        SendPresence(bare, u"subscribed", _session, true);
        return;
    }
    if (!(item && item->Ask() == u"subscribe") && add)
        roster.AddItem(bare, from.userDisplay(), true, _session.Prefs().getString("roster_default"));
    SendPresence(bare, u"subscribed", _session, true);
}

void TSubController::Subscribed(TXMLTag* tag)
{
    const WideString from = tag->GetAttribute(u"from");
    if (!from.empty() && !HasSubscriptionTo(_session.Roster().Find(from)))
        SendPresence(from, u"subscribe", _session, true);
    _session.FireEvent("/session/gui/subscribed", tag);
}

void TSubController::UnSubscribe(TXMLTag* tag) { _session.FireEvent("/session/gui/unsubscribed", tag); }

void TSubController::UnSubscribed(TXMLTag* tag)
{
    const TJabberID from(tag->GetAttribute(u"from"));
    if (from.jid().empty())
        return;
    if (TJabberRosterItem* item = _session.Roster().Find(from.jid()); item && item->Ask() == u"subscribe")
        item->Remove();
    if (HasSubscriptionTo(_session.Roster().Find(from.full())))
        SendPresence(from.full(), u"unsubscribe", _session, true);
}

} // namespace vx
