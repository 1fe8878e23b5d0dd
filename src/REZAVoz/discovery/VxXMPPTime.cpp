// The entity-time ask over TVxXMPPIQ, read with the core's stamp readers.
#include "REZAVoz/discovery/VxXMPPTime.h"

#include "REZAVoz/oxel/session/JabberUtils.h"
#include "REZAVoz/oxel/xml/XMLDateTime.h"
#include "REZAVoz/oxel/xml/XMLUtils.h"
#include "REZAVoz/session/VxXMPPIQ.h"

namespace vx {

HRESULT TVxXMPPTime::QueryTime(TVxXMPPTimeType valTimeType, double* result)
{
    return SafeCall([&] {
        // Remains the value used when the answer holds no time or query element, so the caller
        // then gets this machine's clock.
        TDateTime local = NowLocal();
        TVxXMPPIQ iq;
        iq.SetToJID(Service().JID());
        iq.SetIQType(XMPPiqGet);
        // Decided once, because the request element, namespace, answer element and stamp format
        // must all belong to the same protocol.
        const bool entityTime = Service().HasFeature(u"urn:xmpp:time");
        if (entityTime)
            iq.SetQueryTag(std::make_unique<TXMLTag>(u"time"));
        iq.SetXMLNS(entityTime ? u"urn:xmpp:time" : u"jabber:iq:time");
        const TXMLTag* answer = iq.SendSync();
        if (answer->AttributeView(u"type") == u"error")
            RaiseStandardResult(*answer);
        if (const TXMLTag* stamp = answer->GetFirstTag(entityTime ? u"time" : u"query")) {
            const WideString utc = stamp->GetBasicText(u"utc");
            // The protocols write a moment differently, 2002-09-10T23:08:25Z against
            // 20020910T23:08:25, so each needs its own reader; the value is held as local time,
            // which the UTC case converts back.
            local = entityTime ? UTCToDateTime(WideToUtf8(utc)) : JabberUtils::JabberToDateTime(utc);
        }
        *result = valTimeType == XMPPttUTC ? LoacalDateTimeToUTC(local) : local;
    });
}

} // namespace vx
