/*
 * Sends one roster set and handles its answer in a callback. Start notes whether the user's own
 * act is running, builds the request and hands it over without waiting for the reply. When the
 * answer comes, the callback sends the subscription if one was asked for, or announces the error
 * through the roster.
 */
#include "REZAVoz/oxel/session/RosterAddItem.h"

#include "REZAVoz/oxel/session/JabberRoster.h"
#include "REZAVoz/oxel/session/JabberSessionServices.h"
#include "REZAVoz/oxel/session/SubController.h"
#include "REZAVoz/oxel/signals/JabberIQ.h"

#include <memory>

namespace vx {

void TRosterAddItem::Start(TJabberSessionServices& session, const WideString& jid, const WideString& grp,
                           const WideString& nick, bool do_subscribe)
{
    TJabberSessionServices* js = &session;
    // The subscription leaves with the server's answer, after the act: it
    // is the user's own when the add was.
    const bool byHand = session.ByHandNow();
    // Runs after Start has returned, so the address and the flags are captured by value; the
    // session is held as a bare pointer and must outlive the request.
    auto callback = [js, jid, do_subscribe, byHand](const std::string& event, TXMLTag* tag) {
        if (event != "xml" || !tag)
            return; // a time-out is not reported
        const WideStringView type = tag->AttributeView(u"type");
        if (type == u"set" || type == u"result") {
            if (do_subscribe && js->GetActive()) {
                // Puts the user's mark back for the span of SendSubscribe only; the destructor
                // takes it off even when that call throws.
                struct Hand {
                    TJabberSessionServices& session;
                    bool on;
                    Hand(TJabberSessionServices& s, bool b) : session(s), on(b)
                    {
                        if (on)
                            session.EnterByHand();
                    }
                    ~Hand()
                    {
                        if (on)
                            session.LeaveByHand();
                    }
                } hand(*js, byHand);
                TSubController::SendSubscribe(jid, *js);
            }
        } else if (type == u"error") {
            // A temporary item made from the address alone; it lives no longer than this event.
            TJabberRosterItem item(jid);
            js->Roster().FireRosterEvent("/roster/add/error", tag, &item);
        }
    };
    auto iq = std::make_unique<TJabberIQ>(session, kTimeoutSeconds,
                                          TSignalMethod<TSignalEvent>(callback, "TRosterAddItem"),
                                          session.generateID());
    iq->iqType = u"set";
    iq->setNamespace(u"jabber:iq:roster");
    TXMLTag* item = iq->qTag->AddTag(u"item");
    item->setAttribute(u"jid", jid);
    item->setAttribute(u"name", nick);
    if (!grp.empty())
        item->AddBasicTag(u"group", grp);
    TJabberIQ::Send(std::move(iq));
}

} // namespace vx
