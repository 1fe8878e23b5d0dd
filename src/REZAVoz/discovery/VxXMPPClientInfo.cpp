// Client information and registration over TVxXMPPIQ.
#include "REZAVoz/discovery/VxXMPPClientInfo.h"

#include "REZAVoz/discovery/VxExResponders.h"
#include "REZAVoz/discovery/VxXMPPTransaction.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/xml/XMLDateTime.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/session/VxXMPPClientIdentity.h"
#include "REZAVoz/session/VxXMPPIQ.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include <charconv>
#include <cmath>
#include <ctime>

namespace vx {

namespace {

// The limit for one query, not for a whole fetch: the older time query goes out only after an
// answer to the first one and then has 15 seconds of its own, so the local time may take almost 30
// seconds to arrive.
constexpr int kQuerySeconds = 15;

// The whole text must be one number that fits: "120" gives 120, while an empty text, "12s" (digits
// left over) and "3000000000" (too large for 32 bits) give 0.
std::int32_t ReadSeconds(const WideString& text)
{
    const std::string digits = WideToUtf8(text);
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

// The entity's own local time from an entity-time answer: its UTC moment
// moved by its offset ("+08:00", "-05:00", "Z").
WideString EntityLocalTime(const TXMLTag& time)
{
    const TDateTime here = UTCToDateTime(WideToUtf8(time.GetBasicText(u"utc")));
    // The offset below counts from UTC, so the moment is taken back out of this machine's zone
    // before it is added.
    const TDateTime utc = LoacalDateTimeToUTC(here);
    const std::string tzo = WideToUtf8(time.GetBasicText(u"tzo"));
    int minutes = 0;
    // Only the six-character form is read: "-05:30" gives h = 5 and m = 30, so minutes = -(5 * 60
    // + 30) = -330. "Z", an empty text or another shape leaves 0, which shows the UTC time itself.
    if (tzo.size() == 6 && (tzo[0] == '+' || tzo[0] == '-') && tzo[3] == ':') {
        int h = 0, m = 0;
        std::from_chars(tzo.data() + 1, tzo.data() + 3, h);
        std::from_chars(tzo.data() + 4, tzo.data() + 6, m);
        minutes = (tzo[0] == '-' ? -1 : 1) * (h * 60 + m);
    }
    // A date-time counts days and a day has 1440 minutes: "+08:00" adds 480 / 1440, a third of a
    // day.
    return DisplayDateTime(utc + minutes / 1440.0);
}

} // namespace

// 25569 is the day number of 1970-01-01, so 25569.5 becomes 0.5 * 86400 = 43200 seconds and shows
// as noon of that day. The rounding matters: a day fraction is seldom exact in a double, and
// cutting it off could show one second less.
WideString DisplayDateTime(double localTime)
{
    // Days since 1899-12-30 to seconds since the epoch, read back as UTC
    // fields: the value already is the wall-clock time to show.
    const double seconds = std::round((localTime - 25569.0) * 86400.0);
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[128];
    // The text follows the process's C locale. A result that does not fit the buffer gives n = 0
    // and so an empty text.
    const size_t n = std::strftime(buf, sizeof buf, "%x %X", &tm);
    return Utf8ToWide(std::string(buf, n));
}

// --- client information ------------------------------------------------------------------

TVxXMPPClientInfo::TVxXMPPClientInfo(const WideString& jid, bool isSelf) : FJID(jid), FIsSelf(isSelf)
{
    // Without the plugin resource the handle stays 0, and that is what Report and the destructor
    // test before they use it.
    if (PluginResourceInstalled())
        OleCheck(RegisterEvent(EVENT_XMPP_CLIENTINFO_FETCHRESULT, &FEHFetchResult));
}

TVxXMPPClientInfo::~TVxXMPPClientInfo()
{
    if (FEHFetchResult != 0)
        RemoveEvent(FEHFetchResult);
}

// Each query that fails reports false by itself, so one fetch may send several of these. True
// comes at most once per fetch, and only if no part of it failed for good.
void TVxXMPPClientInfo::Report(bool complete)
{
    if (FEHFetchResult != 0)
        FireAsyncNoResultEvent(FEHFetchResult, Variant(FJID), Variant(complete));
}

HRESULT TVxXMPPClientInfo::Fetch()
{
    return SafeCall([&] {
        // Raised before anything is asked, so that answers still under way from an earlier fetch
        // no longer match and are dropped in Answered.
        ++FFetch;
        // The own client is not asked over the network; the values are complete at once, and the
        // host still hears of them through the same event.
        if (FIsSelf) {
            FIdleTime = g_IdleTime;
            FName = g_AppName;
            FVersion = g_AppVersion;
            FOS = SystemVersion();
            FLocalTime = DisplayDateTime(NowLocal());
            Report(true);
            return;
        }
        // Cleared before the first query goes out; a flag left from an earlier, half-answered
        // fetch would let this one report complete too soon.
        FFetchLastResult = false;
        FFetchTimeResult = false;
        FFetchVersionResult = false;
        Ask(Query::Last);
        Ask(Query::EntityTime);
        Ask(Query::Version);
    });
}

void TVxXMPPClientInfo::Ask(Query query)
{
    TVxXMPPIQ iq;
    iq.SetToJID(FJID);
    iq.SetIQType(XMPPiqGet);
    iq.SetTimeOut(kQuerySeconds);
    switch (query) {
    case Query::Last: iq.SetXMLNS(u"jabber:iq:last"); break;
    case Query::EntityTime:
        // The entity-time protocol names its element "time" where the other three use "query";
        // Answered looks for the answer under the same name.
        iq.SetQueryTag(std::make_unique<TXMLTag>(u"time"));
        iq.SetXMLNS(u"urn:xmpp:time");
        break;
    case Query::LegacyTime: iq.SetXMLNS(u"jabber:iq:time"); break;
    case Query::Version: iq.SetXMLNS(u"jabber:iq:version"); break;
    }
    // The object keeps itself until the answer, the time-out or the disconnect.
    iq.SendAsync([self = ComPtr<TVxXMPPClientInfo>(this), query, fetch = FFetch](const std::string&, TXMLTag* tag) {
        // fetch was copied when the query was sent, so it still holds the old number if Fetch has
        // run again since.
        self->Answered(query, fetch, tag);
    });
}

void TVxXMPPClientInfo::Answered(Query query, std::uint32_t fetch, TXMLTag* tag)
{
    if (fetch != FFetch)
        return; // an answer to an earlier fetch
    const bool error = tag && WideSameText(tag->AttributeView(u"type"), u"error");
    // A refusal, or an answer without a "time" child, leads to the older protocol. No answer at
    // all (a null tag) does not: that entity would most likely let the second query time out too.
    if (query == Query::EntityTime && tag && (error || !tag->GetFirstTag(u"time"))) {
        // An entity without the current protocol may still answer the older one.
        try {
            Ask(Query::LegacyTime);
            return;
        } catch (...) {
            // The older query could not be sent, so the time will not come. The exception ends
            // here and does not pass into the session's dispatch.
            Report(false);
            return;
        }
    }
    if (!tag || error) {
        Report(false);
        return;
    }
    if (query == Query::EntityTime) {
        // The "time" child is there: an answer without one has already left through the older
        // query above.
        FLocalTime = EntityLocalTime(*tag->GetFirstTag(u"time"));
        FFetchTimeResult = true;
    } else if (const TXMLTag* q = tag->GetFirstTag(u"query")) {
        const WideStringView ns = q->AttributeView(u"xmlns");
        // The namespace must fit the query that was asked; an answer to one query cannot fill in
        // the values of another.
        if (ns == u"jabber:iq:last" && query == Query::Last) {
            FIdleTime = ReadSeconds(q->GetAttribute(u"seconds"));
            FFetchLastResult = true;
        } else if (ns == u"jabber:iq:time" && query == Query::LegacyTime) {
            FLocalTime = q->GetBasicText(u"display");
            FFetchTimeResult = true;
        } else if (ns == u"jabber:iq:version" && query == Query::Version) {
            FName = q->GetBasicText(u"name");
            FVersion = q->GetBasicText(u"version");
            FOS = q->GetBasicText(u"os");
            FFetchVersionResult = true;
        } else {
            return;
        }
    } else {
        return;
    }
    // The answers may come in any order; the one that sets the third flag sends the report.
    if (FFetchLastResult && FFetchTimeResult && FFetchVersionResult) {
        // Once per fetch.
        FFetchLastResult = FFetchTimeResult = FFetchVersionResult = false;
        Report(true);
    }
}

// The getters give what arrived last: empty texts and 0 before the first answer. A new Fetch does
// not clear them, so old values stay readable until the new answers replace them.
HRESULT TVxXMPPClientInfo::Get_Name(WideString* result)
{
    return SafeCall([&] { *result = FName; });
}

HRESULT TVxXMPPClientInfo::Get_Version(WideString* result)
{
    return SafeCall([&] { *result = FVersion; });
}

HRESULT TVxXMPPClientInfo::Get_IdleTime(std::int32_t* result)
{
    return SafeCall([&] { *result = FIdleTime; });
}

HRESULT TVxXMPPClientInfo::Get_LocalTime(WideString* result)
{
    return SafeCall([&] { *result = FLocalTime; });
}

HRESULT TVxXMPPClientInfo::Get_OS(WideString* result)
{
    return SafeCall([&] { *result = FOS; });
}

// --- registration --------------------------------------------------------------------------

HRESULT TVxXMPPRegistration::Start(const WideString& valUser, const WideString& valPass, const WideString& valEmail)
{
    return SafeCall([&] {
        // A password goes out only encrypted, unless the user allowed plain text.
        if (MainSession && MainSession->GetActive() && !MainSession->PasswordMayTravel())
            RaiseHResult(XMPP_E_PLAIN_PASSWORD);
        TVxXMPPIQ iq;
        iq.SetIQType(XMPPiqSet);
        iq.SetXMLNS(u"jabber:iq:register");
        iq.QueryTag().AddBasicTag(u"username", valUser);
        iq.QueryTag().AddBasicTag(u"password", valPass);
        iq.QueryTag().AddBasicTag(u"email", valEmail);
        const TXMLTag* answer = iq.SendSync();
        // Every answer that is not an error counts as a created account.
        if (!WideSameText(answer->AttributeView(u"type"), u"error"))
            return;
        const WideString code = answer->QueryXPData(u"/iq/error@code");
        if (code == u"406")
            RaiseHResult(XMPP_E_NOT_ACCEPTABLE);
        if (code == u"409")
            RaiseHResult(XMPP_E_REG_CONFLICT);
        // Reached for every other code and for an error without a code, so the host still learns
        // that the registration failed.
        RaiseHResult(E_FAIL);
    });
}

} // namespace vx
