/*
 * Prepares the host name, starts the look-up, and turns its result into an element that is handed
 * to the session's handler.
 */
#include "REZAVoz/oxel/stream/DNSResolver.h"

#include "REZAVoz/oxel/jid/JabberID.h"

namespace vx {

namespace {

WideString Text(const std::string& utf8) { return Utf8ToWide(utf8); }

} // namespace

std::unique_ptr<TXMLTag> MakeDNSResultTag(const SrvLookupResult& result)
{
    auto tag = std::make_unique<TXMLTag>(u"dns");
    if (!result.found) {
        tag->setAttribute(u"type", u"failed");
        if (result.noService)
            tag->setAttribute(u"noservice", u"1");
        return tag;
    }
    // Port 0 marks a plain address: such a result gives type "a" and port "0", while port 5222
    // gives type "srv" and port "5222".
    tag->setAttribute(u"type", result.port != 0 ? u"srv" : u"a");
    tag->setAttribute(u"ip", Text(result.host));
    tag->setAttribute(u"port", Text(std::to_string(result.port)));
    // The records after the choice, for trying the next when a connection fails.
    for (const auto& record : result.targets) {
        TXMLTag* target = tag->AddTag(u"target");
        target->setAttribute(u"ip", Text(record.target));
        target->setAttribute(u"port", Text(std::to_string(record.port)));
    }
    return tag;
}

void GetSRVAsync(TDNSEventHandler session, const std::string& srvName, const WideString& hostName,
                 SrvLookupOptions options)
{
    WideString prepared;
    // A name that cannot be prepared is looked up as given, so the session still gets its event.
    if (!xmpp_nameprep(hostName, prepared))
        prepared = hostName;
    StartSrvLookup(
        srvName, WideToUtf8(prepared),
        [session = std::move(session)](const SrvLookupResult& result) {
            // The element lives only until the handler returns, so the handler must not keep the
            // pointer.
            const std::unique_ptr<TXMLTag> tag = MakeDNSResultTag(result);
            session("/session/dns", tag.get());
        },
        std::move(options));
}

} // namespace vx
