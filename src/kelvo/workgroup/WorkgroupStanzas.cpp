// Main thread only.
#include "kelvo/workgroup/WorkgroupStanzas.h"

#include "REZAVoz/oxel/xml/XmlEscape.h"
#include "kelvo/core/Folders.h"

#include <unistd.h>

#include <map>
#include <string>

namespace vx::host {

namespace {

// ` name="value"`, the value escaped for a double-quoted attribute.
void Attr(WideString& out, WideStringView name, WideStringView value)
{
    // The leading space lets calls follow the tag name or each other directly. The name is written
    // unescaped, so it must be a valid one already.
    out += u' ';
    out += name;
    out += u"=\"";
    AppendXMLEscaped(out, value, true, true);
    out += u'"';
}

void Text(WideString& out, WideStringView name, WideStringView text)
{
    out += u'<';
    out += name;
    out += u'>';
    AppendXMLEscaped(out, text, false, false);
    out += u"</";
    out += name;
    out += u'>';
}

} // namespace

// Built anew at each call, so the current DefaultDomain counts.
WideString AppsNamespace() { return u"http://" + DefaultDomain + u"/protocol/apps"; }
WideString WorkgroupService() { return u"workgroup." + DefaultDomain; }
WideString AppsService() { return u"apps." + DefaultDomain; }

WideString NextStanzaId(WideStringView prefix)
{
    static std::map<WideString, unsigned long long, std::less<>> counters;
    // An existing counter is left alone and a new one starts at 0. In process 4711 the prefix
    // "wgrp" gives "wgrp4711_1", then "wgrp4711_2", while "apps" begins at "apps4711_1".
    auto it = counters.try_emplace(WideString(prefix), 0).first;
    return WideString(prefix) + Utf8ToWide(std::to_string(getpid())) + u"_" + Utf8ToWide(std::to_string(++it->second));
}

WideString WorkgroupListQuery(WideStringView id, WideStringView ownBareJID)
{
    WideString out = u"<iq";
    Attr(out, u"id", id);
    Attr(out, u"to", WorkgroupService());
    Attr(out, u"type", u"get");
    out += u"><workgroups";
    Attr(out, u"xmlns", kWorkgroupNamespace);
    // The JID must come without a resource, since the fixed one is appended as it is.
    Attr(out, u"jid", WideString(ownBareJID) + kWorkgroupClientResource);
    out += u"/></iq>";
    return out;
}

WideString WorkgroupPresence(WideStringView id, WideStringView workgroupJID, bool leave)
{
    WideString out = u"<presence";
    Attr(out, u"id", id);
    Attr(out, u"to", workgroupJID);
    // In XMPP a presence without a type means available, so joining writes none.
    if (leave)
        Attr(out, u"type", u"unavailable");
    out += u"><agent-status";
    Attr(out, u"xmlns", kWorkgroupNamespace);
    out += u"/></presence>";
    return out;
}

WideString AppsListQuery(WideStringView id, WideStringView ownBareJID)
{
    WideString out = u"<iq";
    Attr(out, u"id", id);
    Attr(out, u"to", AppsService());
    Attr(out, u"type", u"get");
    out += u"><apps";
    // Unlike the workgroup namespace, this one depends on the domain.
    Attr(out, u"xmlns", AppsNamespace());
    Attr(out, u"jid", WideString(ownBareJID) + kWorkgroupClientResource);
    out += u"/></iq>";
    return out;
}

WideString StartAppPresence(WideStringView id, WideStringView appJID, const WideString* certificate)
{
    WideString out = u"<presence";
    Attr(out, u"id", id);
    Attr(out, u"to", appJID);
    out += u"><apps";
    Attr(out, u"xmlns", AppsNamespace());
    out += u'>';
    // Null leaves the element out; an empty string would still write an empty one.
    if (certificate)
        Text(out, u"certificate", *certificate);
    Text(out, u"apptype", u"system");
    out += u"</apps></presence>";
    return out;
}

} // namespace vx::host
