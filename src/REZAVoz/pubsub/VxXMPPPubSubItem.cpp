// Entries, items and item lists over the element model; RFC 3339 stamps over
// the date helpers of the core.
#include "REZAVoz/pubsub/VxXMPPPubSubItem.h"

#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "platform/com/ModuleLoader.h"
#include "platform/sys/KeyFile.h"
#include "platform/sys/TrustedFile.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxServiceManager.h"


namespace vx {

namespace {

// Turns Atom and RSS payloads of publish-subscribe items into property objects and back.
// TVxXMPPPubSubItemList::Fill looks up the RSS namespace, makes one item per child element and
// passes the namespace along; the item picks the entry class by the payload's namespace and lets
// it read its own element. The other way, Get_XML asks GetXMLTag for a new element, while Set_XML
// sends text through the same ParserXMLTag that received payloads take. The stamp helpers convert
// between local times in the fields and text in the elements. SetSource has to run before Fill,
// which copies the list's service and node into each item.
bool Digits(std::string_view t, std::size_t& i, std::size_t n, int& value)
{
    if (i + n > t.size())
        return false;
    value = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const char c = t[i + k];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    i += n;
    return true;
}

bool Expect(std::string_view t, std::size_t& i, char c)
{
    if (i >= t.size() || t[i] != c)
        return false;
    ++i;
    return true;
}

HRESULT GetText(const WideString& field, WideString* result)
{
    *result = field;
    return S_OK;
}

} // namespace

// One index runs through the text and each helper moves it on, so the order of the conditions is
// the order of the fields. The RSS reader ignores the result and relies on out staying as it was
// after a failure.
bool TryRFC3339ToDateTime(std::string_view t, TDateTime& out)
{
    std::size_t i = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    if (!Digits(t, i, 4, year) || !Expect(t, i, '-') || !Digits(t, i, 2, month) || !Expect(t, i, '-') ||
        !Digits(t, i, 2, day))
        return false;
    if (i >= t.size() || (t[i] != 'T' && t[i] != 't'))
        return false;
    ++i;
    if (!Digits(t, i, 2, hour) || !Expect(t, i, ':') || !Digits(t, i, 2, minute) || !Expect(t, i, ':') ||
        !Digits(t, i, 2, second))
        return false;
    if (i < t.size() && t[i] == '.') {
        ++i;
        std::size_t n = 0;
        // The weights run 100, 10, 1, then 0 by integer division: ".25" gives 200 + 50 = 250 ms,
        // and in ".1239" the fourth digit adds nothing, so extra digits are cut off, not rounded.
        int scale = 100;
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++n) {
            ms += (t[i] - '0') * scale;
            scale /= 10;
        }
        if (n == 0)
            return false;
    }
    int offset = 0; // minutes east of UTC
    if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
        ++i;
    } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        const int sign = t[i] == '-' ? -1 : 1;
        ++i;
        int oh = 0, om = 0;
        if (!Digits(t, i, 2, oh) || !Expect(t, i, ':') || !Digits(t, i, 2, om) || oh > 23 || om > 59)
            return false;
        // The sign covers hours and minutes alike: "-05:30" gives -(5 * 60 + 30) = -330.
        offset = sign * (oh * 60 + om);
    } else {
        // A stamp with no zone is refused, since it names no definite moment.
        return false;
    }
    if (i != t.size())
        return false;
    // A leap second is read as the last second of its minute.
    if (second == 60)
        second = 59;
    TDateTime utc = 0;
    // Digits accepts a month of 13 or an hour of 99, so the ranges of the fields are left to this
    // call.
    if (!TryEncodeDateTime(year, month, day, hour, minute, second, ms, utc))
        return false;
    // TDateTime counts in days of 1440 minutes. East of UTC the local clock is ahead, so the
    // offset is taken off: 11:40 at +08:00 loses 480 / 1440 of a day and becomes 03:40.
    utc -= offset / 1440.0;
    out = UTCToLocalDateTime(utc);
    return true;
}

WideString DateTimeToRFC3339(TDateTime local) { return Utf8ToWide(DateTimeToUTC(local)); }

// Nothing is cached here: each call asks for config.ini and the current session again, so the
// answer can change with the login. Fill therefore fetches it once and uses that one value for its
// whole list.
WideString RSS2Namespace()
{
    // Judged as code is: nothing of one that others could change is used
    // (the start refuses it; this runs on the session's paths, which go on).
    const TrustedRead read = ReadTrustedFile(ProgramDir() / "config.ini");
    if (!read.Refusal.empty())
        DebugMsg(kDebugError, "%s", read.Refusal.c_str());
    const KeyFile ini = KeyFile::Parse(read.Bytes, KeyFileStyle::Ini);
    // A key that is present but empty counts as unset and falls through to the default.
    if (const auto configured = ini.Get("pubsub", "rssnamespace"); configured && !configured->empty())
        return Utf8ToWide(*configured);
    const WideString domain = MainSession ? MainSession->GetServer() : WideString();
    return u"http://" + domain + u"/rss2.0";
}

// --- entries ---------------------------------------------------------------------------

HRESULT TVxXMPPPubSubEntry::Get_XML(WideString* result)
{
    return SafeCall([&] { *result = GetXMLTag()->XML(); });
}

HRESULT TVxXMPPPubSubEntry::Set_XML(const WideString& value)
{
    return SafeCall([&] {
        std::unique_ptr<TXMLTag> tag = CreateTagFromXML(value);
        // Text that gives no element ends here, before any property is touched.
        if (!tag)
            RaiseHResult(E_INVALIDARG);
        ParserXMLTag(*tag);
    });
}

HRESULT TVxXMPPPubSubAtomEntry::Get_Title(WideString* result) { return GetText(FTitle, result); }
HRESULT TVxXMPPPubSubAtomEntry::Set_Title(const WideString& value) { return SafeCall([&] { FTitle = value; }); }
HRESULT TVxXMPPPubSubAtomEntry::Get_Summary(WideString* result) { return GetText(FSummary, result); }
HRESULT TVxXMPPPubSubAtomEntry::Set_Summary(const WideString& value) { return SafeCall([&] { FSummary = value; }); }
HRESULT TVxXMPPPubSubAtomEntry::Get_Ref(WideString* result) { return GetText(FRef, result); }
HRESULT TVxXMPPPubSubAtomEntry::Set_Ref(const WideString& value) { return SafeCall([&] { FRef = value; }); }
HRESULT TVxXMPPPubSubAtomEntry::Get_LinkType(WideString* result) { return GetText(FLinkType, result); }
HRESULT TVxXMPPPubSubAtomEntry::Set_LinkType(const WideString& value) { return SafeCall([&] { FLinkType = value; }); }
HRESULT TVxXMPPPubSubAtomEntry::Get_Href(WideString* result) { return GetText(FHref, result); }
HRESULT TVxXMPPPubSubAtomEntry::Set_Href(const WideString& value) { return SafeCall([&] { FHref = value; }); }
HRESULT TVxXMPPPubSubAtomEntry::Get_ID(WideString* result) { return GetText(FID, result); }
HRESULT TVxXMPPPubSubAtomEntry::Set_ID(const WideString& value) { return SafeCall([&] { FID = value; }); }

HRESULT TVxXMPPPubSubAtomEntry::Get_PublishedTime(double* result)
{
    *result = FPublishedTime;
    return S_OK;
}

HRESULT TVxXMPPPubSubAtomEntry::Set_PublishedTime(double value)
{
    FPublishedTime = value;
    return S_OK;
}

HRESULT TVxXMPPPubSubAtomEntry::Get_UpdatedTime(double* result)
{
    *result = FUpdatedTime;
    return S_OK;
}

HRESULT TVxXMPPPubSubAtomEntry::Set_UpdatedTime(double value)
{
    FUpdatedTime = value;
    return S_OK;
}

std::unique_ptr<TXMLTag> TVxXMPPPubSubAtomEntry::GetXMLTag() const
{
    auto entry = std::make_unique<TXMLTag>(u"entry");
    entry->setAttribute(u"xmlns", kAtomNS);
    entry->AddBasicTag(u"id", FID);
    entry->AddBasicTag(u"title", FTitle);
    entry->AddBasicTag(u"summary", FSummary);
    TXMLTag* link = entry->AddTag(u"link");
    link->setAttribute(u"ref", FRef);
    link->setAttribute(u"href", FHref);
    link->setAttribute(u"linktype", FLinkType);
    entry->AddBasicTag(u"published", DateTimeToRFC3339(FPublishedTime));
    entry->AddBasicTag(u"updated", DateTimeToRFC3339(FUpdatedTime));
    return entry;
}

void TVxXMPPPubSubAtomEntry::ParserXMLTag(const TXMLTag& tag)
{
    FTitle = tag.GetBasicText(u"title");
    FSummary = tag.GetBasicText(u"summary");
    const TXMLTag* link = tag.GetFirstTag(u"link");
    if (!link)
        return;
    FRef = link->GetAttribute(u"ref");
    FHref = link->GetAttribute(u"href");
    FLinkType = link->GetAttribute(u"linktype");
    FID = tag.GetBasicText(u"id");
    TryRFC3339ToDateTime(WideToUtf8(tag.GetBasicText(u"published")), FPublishedTime);
    TryRFC3339ToDateTime(WideToUtf8(tag.GetBasicText(u"updated")), FUpdatedTime);
}

HRESULT TVxXMPPPubSubRSS2Entry::Get_Title(WideString* result) { return GetText(FTitle, result); }
HRESULT TVxXMPPPubSubRSS2Entry::Set_Title(const WideString& value) { return SafeCall([&] { FTitle = value; }); }
HRESULT TVxXMPPPubSubRSS2Entry::Get_Description(WideString* result) { return GetText(FDescription, result); }
HRESULT TVxXMPPPubSubRSS2Entry::Set_Description(const WideString& value)
{
    return SafeCall([&] { FDescription = value; });
}
HRESULT TVxXMPPPubSubRSS2Entry::Get_Link(WideString* result) { return GetText(FLink, result); }
HRESULT TVxXMPPPubSubRSS2Entry::Set_Link(const WideString& value) { return SafeCall([&] { FLink = value; }); }

HRESULT TVxXMPPPubSubRSS2Entry::Get_PubDate(double* result)
{
    *result = FPubDate;
    return S_OK;
}

HRESULT TVxXMPPPubSubRSS2Entry::Set_PubDate(double value)
{
    FPubDate = value;
    return S_OK;
}

std::unique_ptr<TXMLTag> TVxXMPPPubSubRSS2Entry::GetXMLTag() const
{
    auto entry = std::make_unique<TXMLTag>(u"entry");
    // The same lookup decides in Fill which payloads count as RSS, so writer and reader agree as
    // long as the setting and the login domain stay the same.
    entry->setAttribute(u"xmlns", RSS2Namespace());
    entry->AddBasicTag(u"title", FTitle);
    entry->AddBasicTag(u"description", FDescription);
    entry->AddBasicTag(u"link", FLink);
    entry->AddBasicTag(u"pubdate", Utf8ToWide(DateTimeToUTC(FPubDate)));
    return entry;
}

void TVxXMPPPubSubRSS2Entry::ParserXMLTag(const TXMLTag& tag)
{
    FTitle = tag.GetBasicText(u"title");
    FDescription = tag.GetBasicText(u"description");
    FLink = tag.GetBasicText(u"link");
    // Only an RFC 3339 stamp is understood; with other text or none, FPubDate keeps its earlier
    // value.
    TryRFC3339ToDateTime(WideToUtf8(tag.GetBasicText(u"pubdate")), FPubDate);
}

// --- items -----------------------------------------------------------------------------

HRESULT TVxXMPPPubSubItem::Get_ID(WideString* result) { return GetText(FID, result); }
HRESULT TVxXMPPPubSubItem::Set_ID(const WideString& value) { return SafeCall([&] { FID = value; }); }
HRESULT TVxXMPPPubSubItem::Get_JID(WideString* result) { return GetText(FJID, result); }
HRESULT TVxXMPPPubSubItem::Get_Node(WideString* result) { return GetText(FNode, result); }

// The temporary ComPtr takes a reference of its own and Detach gives that one to the caller, so
// the item keeps its entry. The result is null when the element had no payload of a known
// namespace.
HRESULT TVxXMPPPubSubItem::Get_Entry(IVxXMPPPubSubEntry** result)
{
    return SafeCall([&] {
        *result = FEntry ? static_cast<IVxXMPPPubSubEntry*>(ComPtr<TVxXMPPPubSubEntry>(FEntry).Detach()) : nullptr;
    });
}

void TVxXMPPPubSubItem::ParserXMLTag(const TXMLTag& tag, const WideString& rssNS)
{
    FID = tag.GetAttribute(u"id");
    // Dropped first, so an item read a second time does not keep the entry of its former payload
    // when the new element has none or an unknown one.
    FEntry.Reset();
    TXMLTag* entry = tag.GetFirstTag(u"entry");
    if (!entry)
        return;
    // The namespace alone picks the class, since both payloads use the element name "entry". RSS
    // is compared first, so it wins if the configured namespace equals kAtomNS.
    const WideString ns = entry->Namespace();
    ComPtr<TVxXMPPPubSubEntry> made;
    if (ns == rssNS)
        made = MakeCom<TVxXMPPPubSubRSS2Entry>();
    else if (ns == kAtomNS)
        made = MakeCom<TVxXMPPPubSubAtomEntry>();
    else
        return;
    made->ParserXMLTag(*entry);
    // Stored only after reading went through, so an exception from the parser leaves the item
    // without an entry instead of with a half-read one.
    FEntry = std::move(made);
}

HRESULT TVxXMPPPubSubItemList::Get_Count(std::int32_t* result)
{
    return SafeCall([&] { *result = static_cast<std::int32_t>(FList.size()); });
}

// A number selects by zero-based position, anything else by item id. A position outside the list
// raises, while an unknown id or an absent argument leaves the result null. Where ids repeat, the
// first item in list order is returned.
HRESULT TVxXMPPPubSubItemList::Get_Items(const Variant& valIndexOrID, IVxXMPPPubSubItem** result)
{
    return SafeCall([&] {
        *result = nullptr;
        if (valIndexOrID.IsNothing())
            return;
        TVxXMPPPubSubItem* found = nullptr;
        if (valIndexOrID.IsNumeric()) {
            // Compared in 64 bits before the narrowing cast, so a negative or very large index
            // cannot wrap into a valid one.
            const std::int64_t index = valIndexOrID.ToInt64();
            if (index < 0 || index >= static_cast<std::int64_t>(FList.size()))
                RaiseHResult(VX_E_INDEX_OUT_OF_BOUND);
            found = FList[static_cast<std::size_t>(index)].Get();
        } else {
            const WideString id = valIndexOrID.ToString();
            for (const auto& item : FList)
                if (item->ID() == id) {
                    found = item.Get();
                    break;
                }
        }
        if (found)
            *result = ComPtr<IVxXMPPPubSubItem>(static_cast<IVxXMPPPubSubItem*>(found)).Detach();
    });
}

HRESULT TVxXMPPPubSubItemList::Get_JID(WideString* result) { return GetText(FJID, result); }
HRESULT TVxXMPPPubSubItemList::Get_Node(WideString* result) { return GetText(FNode, result); }

// Appends without clearing, so a second call adds to the items already there.
void TVxXMPPPubSubItemList::Fill(const TXMLTag& items)
{
    const WideString rssNS = RSS2Namespace();
    for (TXMLTag* child : items.ChildTags()) {
        ComPtr<TVxXMPPPubSubItem> item = MakeCom<TVxXMPPPubSubItem>();
        item->ParserXMLTag(*child, rssNS);
        // The labels are copied now; a later SetSource on the list does not reach items already
        // made.
        item->SetSource(FJID, FNode);
        FList.push_back(std::move(item));
    }
}

} // namespace vx
