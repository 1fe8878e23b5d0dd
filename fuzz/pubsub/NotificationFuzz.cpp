// A notification's "items" element, written by anyone: every child becomes one
// item; an entry read from it, written and read again keeps its texts, and its
// stamps move by less than a millisecond. Any text read as a stamp writes
// back to the same moment.
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/oxel/xml/XmlChars.h"
#include "../ReceivedText.h"
#include "REZAVoz/pubsub/VxXMPPPubSubItem.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace vx;

// Date-times count in days, so the factor 86400000 turns the difference into milliseconds. A gap
// of 1 ms passes and one of 2 ms aborts, which leaves room for rounding to the written fraction
// and for floating-point error.
void SameMoment(double a, double b)
{
    if (std::fabs(a - b) * 86400000.0 > 1.5)
        std::abort();
}

// Writes the entry as XML, reads that into a fresh Entry and compares the two through the getters
// listed by the caller. The entry and first arguments are the same object seen through two
// interfaces: one gives the XML, the other the typed getters. A property missing from the lists is
// not compared.
template <class Entry, class Iface>
void RoundTrip(IVxXMPPPubSubEntry* entry, Iface* first, std::initializer_list<HRESULT (Iface::*)(WideString*)> texts,
               std::initializer_list<HRESULT (Iface::*)(double*)> dates)
{
    WideString xml;
    if (entry->Get_XML(&xml) != S_OK)
        std::abort();
    ComPtr<Entry> second = MakeCom<Entry>();
    if (second->Set_XML(xml) != S_OK)
        std::abort();
    for (auto get : texts) {
        // Fresh strings for each getter, so a value from the previous one cannot carry over into
        // the comparison.
        WideString a, b;
        (first->*get)(&a);
        (second.Get()->*get)(&b);
        if (a != b)
            std::abort();
    }
    for (auto get : dates) {
        double a = 0, b = 0;
        (first->*get)(&a);
        (second.Get()->*get)(&b);
        SameMoment(a, b);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 16384)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);

    TDateTime stamp = 0;
    // The stamp check works on the raw bytes, before any XML parsing, so input that is no valid
    // document still exercises it. Text that is no stamp just moves on to the XML part.
    if (TryRFC3339ToDateTime(text, stamp) && std::isfinite(stamp)) {
        TDateTime back = 0;
        if (!TryRFC3339ToDateTime(WideToUtf8(DateTimeToRFC3339(stamp)), back))
            std::abort();
        SameMoment(stamp, back);
    }

    const auto wide = fuzz::ReceivedText(text);
    if (!wide)
        return 0;
    std::unique_ptr<TXMLTag> items = CreateTagFromXML(*wide);
    if (!items)
        return 0;
    ComPtr<TVxXMPPPubSubItemList> list = MakeCom<TVxXMPPPubSubItemList>();
    list->SetSource(u"pubsub.kelvo.test", items->GetAttribute(u"node"));
    list->Fill(*items);
    // Children that hold no known entry count too: each must still give an item, so the list stays
    // as long as the element's child list.
    if (list->Count() != static_cast<std::size_t>(items->ChildTags().Count()))
        std::abort();
    for (std::size_t i = 0; i < list->Count(); ++i) {
        ComPtr<IVxXMPPPubSubItem> item;
        if (list->Get_Items(Variant(static_cast<std::int32_t>(i)), item.ReleaseAndGetAddressOf()) != S_OK || !item)
            std::abort();
        ComPtr<IVxXMPPPubSubEntry> entry;
        item->Get_Entry(entry.ReleaseAndGetAddressOf());
        // An item without an entry is allowed, as the payload may be missing or of no known kind;
        // there is nothing to round-trip then.
        if (!entry)
            continue;
        // The interface the entry answers to decides which class reads it back and which getters
        // are compared. An entry that is neither Atom nor RSS 2 aborts below, so a new entry kind
        // needs its own branch here.
        if (ComPtr<IVxXMPPPubSubAtomEntry> atom = entry.As<IVxXMPPPubSubAtomEntry>())
            RoundTrip<TVxXMPPPubSubAtomEntry>(
                entry.Get(), atom.Get(),
                {&IVxXMPPPubSubAtomEntry::Get_Title, &IVxXMPPPubSubAtomEntry::Get_Summary,
                 &IVxXMPPPubSubAtomEntry::Get_ID, &IVxXMPPPubSubAtomEntry::Get_Href,
                 &IVxXMPPPubSubAtomEntry::Get_Ref, &IVxXMPPPubSubAtomEntry::Get_LinkType},
                {&IVxXMPPPubSubAtomEntry::Get_PublishedTime, &IVxXMPPPubSubAtomEntry::Get_UpdatedTime});
        else if (ComPtr<IVxXMPPPubSubRss2Entry> rss = entry.As<IVxXMPPPubSubRss2Entry>())
            RoundTrip<TVxXMPPPubSubRSS2Entry>(entry.Get(), rss.Get(),
                                              {&IVxXMPPPubSubRss2Entry::Get_Title,
                                               &IVxXMPPPubSubRss2Entry::Get_Description,
                                               &IVxXMPPPubSubRss2Entry::Get_Link},
                                              {&IVxXMPPPubSubRss2Entry::Get_PubDate});
        else
            std::abort();
    }
    return 0;
}
