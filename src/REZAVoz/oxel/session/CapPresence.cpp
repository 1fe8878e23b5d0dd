/*
 * Builds a presence whose optional capabilities child takes its node from the preferences and its
 * version from the program itself, all within the constructor.
 */
#include "REZAVoz/oxel/session/CapPresence.h"

#include "REZAVoz/oxel/prefs/PrefController.h"
#include "REZAVoz/oxel/xml/XMLUtils.h"

namespace vx {

TCapPresence::TCapPresence(const TPrefController& prefs, const WideString& ext)
{
    if (!prefs.getBool("client_caps"))
        return;
    TXMLTag* c = AddTagNS(u"c", u"http://jabber.org/protocol/caps");
    c->setAttribute(u"node", prefs.getString("client_caps_uri"));
    c->setAttribute(u"ver", Utf8ToWide(GetAppVersion()));
    // With no extensions the attribute is left out, not written empty.
    if (!ext.empty())
        c->setAttribute(u"ext", ext);
}

} // namespace vx
