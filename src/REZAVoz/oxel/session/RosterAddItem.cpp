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
    auto callback = [js, jid, do_subscribe](const std::string& event, TXMLTag* tag) {
        if (event != "xml" || !tag)
            return; // a time-out is not reported
        const WideStringView type = tag->AttributeView(u"type");
        if (type == u"set" || type == u"result") {
            if (do_subscribe && js->GetActive())
                TSubController::SendSubscribe(jid, *js);
        } else if (type == u"error") {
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
