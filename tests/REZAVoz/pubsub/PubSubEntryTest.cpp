// Atom and RSS entries, items and item lists read from and written to their
// elements, and the RFC 3339 stamps they carry; no server.
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/pubsub/VxXMPPPubSub.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vx;

namespace {

// Takes a moment in UTC and returns it in local time, the form in which the entries hold their
// dates. Expected values built this way hold in whatever time zone the tests run.
TDateTime Local(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    TDateTime utc = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, ms, utc));
    return UTCToLocalDateTime(utc);
}

// A TDateTime counts days, so the difference is multiplied by the 86400000 milliseconds of a day.
// Half a millisecond of tolerance absorbs rounding of the fraction but still tells neighbouring
// milliseconds apart.
bool Near(TDateTime a, TDateTime b) { return std::fabs(a - b) * 86400000.0 < 0.5; }

std::unique_ptr<TXMLTag> Parse(const WideString& xml)
{
    std::unique_ptr<TXMLTag> tag = CreateTagFromXML(xml);
    // Records a failure and goes on, as a function with a result cannot use the ASSERT macros;
    // callers that need the tag assert on it themselves.
    EXPECT_TRUE(tag) << WideToUtf8(xml);
    return tag;
}

// Takes the getter as a member pointer, so that one helper reads any string property of an Atom
// entry and also checks that the call succeeded.
WideString Text(IVxXMPPPubSubAtomEntry* e, HRESULT (IVxXMPPPubSubAtomEntry::*get)(WideString*))
{
    WideString out;
    EXPECT_EQ((e->*get)(&out), S_OK);
    return out;
}

} // namespace

TEST(PubSubStampTest, ReadsRFC3339AndRefusesEverythingElse)
{
    struct Case {
        const char* text;
        bool ok;
        TDateTime expected;
    };
    // The first four texts name the same moment, apart from the fraction of one: 11:40:05 at
    // +08:00 is 03:40:05 UTC, and 22:10:05 at -05:30 is 03:40:05 on the following day. A leap
    // second, :60, is accepted but read as :59.
    const Case cases[] = {
        {"2026-12-13T03:40:05Z", true, Local(2026, 12, 13, 3, 40, 5)},
        {"2026-12-13t03:40:05z", true, Local(2026, 12, 13, 3, 40, 5)},
        {"2026-12-13T11:40:05.250+08:00", true, Local(2026, 12, 13, 3, 40, 5, 250)},
        {"2026-12-12T22:10:05-05:30", true, Local(2026, 12, 13, 3, 40, 5)},
        {"2026-12-31T23:59:60Z", true, Local(2026, 12, 31, 23, 59, 59)},
        {"2026-12-13T03:40:05", false, 0},          // no zone
        {"2026-12-13 03:40:05Z", false, 0},         // no "T"
        {"2026-02-30T00:00:00Z", false, 0},         // no such day
        {"2026-12-13T03:40:05.Z", false, 0},        // empty fraction
        {"2026-12-13T03:40:05+0800", false, 0},     // offset without colon
        {"2026-12-13T03:40:05Zjunk", false, 0},     // trailing text
        {"13/12/2026 03:40:05", false, 0},          // a local format
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A start value that no case expects shows whether a refused text left the output alone.
        TDateTime out = 42.0;
        EXPECT_EQ(TryRFC3339ToDateTime(c.text, out), c.ok);
        if (c.ok)
            EXPECT_TRUE(Near(out, c.expected));
        else
            EXPECT_EQ(out, 42.0);
    }
    // Written stamps read back to the same moment.
    const TDateTime t = Local(2026, 7, 1, 12, 0, 0, 125);
    TDateTime back = 0;
    // The moment lies in July and carries 125 ms, so in a zone with summer time the conversion
    // must use the offset of that date, and the fraction must survive the text form.
    ASSERT_TRUE(TryRFC3339ToDateTime(WideToUtf8(DateTimeToRFC3339(t)), back));
    EXPECT_TRUE(Near(back, t));
}

TEST(PubSubEntryTest, AtomEntryWritesEveryChildAndReadsItBack)
{
    ComPtr<TVxXMPPPubSubAtomEntry> atom = MakeCom<TVxXMPPPubSubAtomEntry>();
    ASSERT_EQ(atom->Set_ID(u"urn:1"), S_OK);
    // Brackets, ampersands and quotes in the title, and the ampersand in the address below, have
    // to be escaped on writing and restored on reading.
    ASSERT_EQ(atom->Set_Title(u"Canteen <closed> & \"moved\""), S_OK);
    ASSERT_EQ(atom->Set_Href(u"http://intra/n?a=1&b=2"), S_OK);
    const TDateTime published = Local(2026, 12, 1, 8, 30, 0);
    const TDateTime updated = Local(2026, 12, 2, 9, 45, 30, 500);
    ASSERT_EQ(atom->Set_PublishedTime(published), S_OK);
    ASSERT_EQ(atom->Set_UpdatedTime(updated), S_OK);

    WideString xml;
    ASSERT_EQ(atom->Get_XML(&xml), S_OK);
    std::unique_ptr<TXMLTag> tag = Parse(xml);
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->GetAttribute(u"xmlns"), kAtomNS);
    std::vector<WideString> names;
    for (const TXMLTag* child : tag->ChildTags())
        names.push_back(WideString(child->Name()));
    // The order of the children is fixed, and summary is written although it was never set.
    EXPECT_EQ(names, (std::vector<WideString>{u"id", u"title", u"summary", u"link", u"published", u"updated"}));
    const TXMLTag* link = tag->GetFirstTag(u"link");
    // Presence is tested by index because GetAttribute returns an empty string both for an absent
    // attribute and for an empty one.
    EXPECT_TRUE(link->Attributes().IndexOf(u"ref") >= 0);
    EXPECT_TRUE(link->Attributes().IndexOf(u"linktype") >= 0);
    // Dates as RFC 3339 stamps, not the local format.
    TDateTime stamp = 0;
    EXPECT_TRUE(TryRFC3339ToDateTime(WideToUtf8(tag->GetBasicText(u"updated")), stamp));

    ComPtr<TVxXMPPPubSubAtomEntry> back = MakeCom<TVxXMPPPubSubAtomEntry>();
    // Reading into a second, fresh object proves that the values come from the XML and not from
    // what the first entry still holds.
    ASSERT_EQ(back->Set_XML(xml), S_OK);
    EXPECT_EQ(Text(back.Get(), &IVxXMPPPubSubAtomEntry::Get_ID), u"urn:1");
    EXPECT_EQ(Text(back.Get(), &IVxXMPPPubSubAtomEntry::Get_Title), u"Canteen <closed> & \"moved\"");
    EXPECT_EQ(Text(back.Get(), &IVxXMPPPubSubAtomEntry::Get_Href), u"http://intra/n?a=1&b=2");
    double p = 0, u = 0;
    back->Get_PublishedTime(&p);
    back->Get_UpdatedTime(&u);
    EXPECT_TRUE(Near(p, published));
    EXPECT_TRUE(Near(u, updated));

    // Not an element at all: refused, nothing changed.
    EXPECT_NE(back->Set_XML(u"not xml <"), S_OK);
    EXPECT_EQ(Text(back.Get(), &IVxXMPPPubSubAtomEntry::Get_ID), u"urn:1");
}

TEST(PubSubEntryTest, AtomEntryWithoutLinkOrWithBadDatesKeepsWhatItCannotRead)
{
    ComPtr<TVxXMPPPubSubAtomEntry> atom = MakeCom<TVxXMPPPubSubAtomEntry>();
    // A recognisable date set beforehand: finding 7.0 again later means that the reader did not
    // touch it.
    atom->Set_PublishedTime(7.0);
    ASSERT_EQ(atom->Set_XML(u"<entry xmlns='http://www.w3.org/2005/Atom'><id>x</id><title>T</title>"
                            u"<summary>S</summary><published>2026-01-01T00:00:00Z</published></entry>"),
              S_OK);
    EXPECT_EQ(Text(atom.Get(), &IVxXMPPPubSubAtomEntry::Get_Title), u"T");
    EXPECT_EQ(Text(atom.Get(), &IVxXMPPPubSubAtomEntry::Get_Summary), u"S");
    // The entry has no link, and then neither its id nor its published date is taken, although
    // both are well formed. Title and summary do not depend on the link.
    EXPECT_EQ(Text(atom.Get(), &IVxXMPPPubSubAtomEntry::Get_ID), u"");
    double p = 0;
    atom->Get_PublishedTime(&p);
    EXPECT_EQ(p, 7.0);

    // With a link present the id is read. The date still stays at 7.0, now because "yesterday" is
    // no valid stamp; an unreadable date neither fails the call nor resets the old value.
    ASSERT_EQ(atom->Set_XML(u"<entry><link href='h'/><id>y</id><published>yesterday</published></entry>"), S_OK);
    EXPECT_EQ(Text(atom.Get(), &IVxXMPPPubSubAtomEntry::Get_ID), u"y");
    atom->Get_PublishedTime(&p);
    EXPECT_EQ(p, 7.0);
}

TEST(PubSubEntryTest, RssEntryRoundTripsInItsNamespace)
{
    ComPtr<TVxXMPPPubSubRSS2Entry> rss = MakeCom<TVxXMPPPubSubRSS2Entry>();
    rss->Set_Title(u"Title");
    rss->Set_Description(u"Body");
    rss->Set_Link(u"http://intra/1");
    // The date has a part of 8 ms, which Near would notice if it were lost on the way.
    const TDateTime date = Local(2026, 3, 4, 5, 6, 7, 8);
    rss->Set_PubDate(date);
    WideString xml;
    ASSERT_EQ(rss->Get_XML(&xml), S_OK);
    std::unique_ptr<TXMLTag> tag = Parse(xml);
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->GetAttribute(u"xmlns"), RSS2Namespace());
    // Only the ending of the namespace is fixed here; the tests take the full value from
    // RSS2Namespace().
    EXPECT_TRUE(RSS2Namespace().ends_with(u"/rss2.0"));

    ComPtr<TVxXMPPPubSubRSS2Entry> back = MakeCom<TVxXMPPPubSubRSS2Entry>();
    ASSERT_EQ(back->Set_XML(xml), S_OK);
    WideString title, description, link;
    back->Get_Title(&title);
    back->Get_Description(&description);
    back->Get_Link(&link);
    EXPECT_EQ(title, u"Title");
    EXPECT_EQ(description, u"Body");
    EXPECT_EQ(link, u"http://intra/1");
    double d = 0;
    back->Get_PubDate(&d);
    EXPECT_TRUE(Near(d, date));
}

TEST(PubSubItemListTest, ANotificationGivesItsItemsInOrderWithTheirEntries)
{
    const WideString rss = RSS2Namespace();
    // The namespace decides the kind of an entry. It may stand on the entry itself, as for a and
    // c, or only on its title, as for b. An entry in another namespace, a payload that is no entry
    // and a retraction are still listed as items, but without an entry, which makes six.
    std::unique_ptr<TXMLTag> items = Parse(
        u"<items node='news'>"
        u"<item id='a'><entry xmlns='http://www.w3.org/2005/Atom'><link/><id>1</id><title>A</title></entry></item>"
        u"<item id='b'><entry><title xmlns='http://www.w3.org/2005/Atom'>B</title></entry></item>"
        u"<item id='c'><entry xmlns='" + rss + u"'><title>C</title></entry></item>"
        u"<item id='d'><entry xmlns='urn:other'><title>D</title></entry></item>"
        u"<item id='e'><geoloc/></item>"
        u"<retract id='f'/></items>");
    ASSERT_TRUE(items);
    ComPtr<TVxXMPPPubSubItemList> list = MakeCom<TVxXMPPPubSubItemList>();
    // The XML names no service address, so the one reported by the items below comes from this
    // call.
    list->SetSource(u"pubsub.example", u"news");
    list->Fill(*items);

    std::int32_t count = 0;
    ASSERT_EQ(list->Get_Count(&count), S_OK);
    ASSERT_EQ(count, 6);
    // What one item should give back; a null kind means that it has no entry.
    struct Expect {
        const char16_t* id;
        const char16_t* kind; // "atom", "rss" or none
    };
    const Expect expected[] = {{u"a", u"atom"}, {u"b", u"atom"}, {u"c", u"rss"},
                               {u"d", nullptr}, {u"e", nullptr}, {u"f", nullptr}};
    for (std::int32_t i = 0; i < count; ++i) {
        const Expect& e = expected[i];
        SCOPED_TRACE(WideToUtf8(e.id));
        ComPtr<IVxXMPPPubSubItem> item;
        ASSERT_EQ(list->Get_Items(Variant(i), item.ReleaseAndGetAddressOf()), S_OK);
        WideString id, jid, node;
        item->Get_ID(&id);
        item->Get_JID(&jid);
        item->Get_Node(&node);
        EXPECT_EQ(id, e.id);
        EXPECT_EQ(jid, u"pubsub.example");
        EXPECT_EQ(node, u"news");
        ComPtr<IVxXMPPPubSubEntry> entry;
        // Asking an item without an entry still succeeds and hands back a null pointer, so callers
        // must test the pointer and not just the result code.
        ASSERT_EQ(item->Get_Entry(entry.ReleaseAndGetAddressOf()), S_OK);
        if (!e.kind) {
            EXPECT_FALSE(entry);
            continue;
        }
        ASSERT_TRUE(entry);
        const bool atom = WideString(e.kind) == u"atom";
        // The entry arrives through the common interface. Asking for both specific ones shows that
        // it supports the expected kind and not the other.
        EXPECT_EQ(bool(entry.As<IVxXMPPPubSubAtomEntry>()), atom);
        EXPECT_EQ(bool(entry.As<IVxXMPPPubSubRss2Entry>()), !atom);
    }

    // By id; an unknown id or an empty key is none; an index outside fails.
    ComPtr<IVxXMPPPubSubItem> byId;
    ASSERT_EQ(list->Get_Items(Variant(u"c"), byId.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxXMPPPubSubItem> third;
    list->Get_Items(Variant(2), third.ReleaseAndGetAddressOf());
    // Comparing the pointers shows that lookup by id and by index, counted from 0, lead to the
    // same object and not to two equal copies.
    EXPECT_EQ(byId.Get(), third.Get());
    EXPECT_EQ(list->Get_Items(Variant(u"zz"), byId.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(byId);
    EXPECT_EQ(list->Get_Items(Variant(), byId.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(byId);
    // Six items have the indexes 0 to 5, so 6 is the first one past the end. A wrong index is an
    // error, whereas an unknown id is a normal answer with no item.
    EXPECT_NE(list->Get_Items(Variant(6), byId.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_NE(list->Get_Items(Variant(-1), byId.ReleaseAndGetAddressOf()), S_OK);
}

TEST(PubSubErrorTest, ConditionsAndSubscriptionTexts)
{
    EXPECT_EQ(PubSubErrorCode(u"item-not-found"), MakeHResult(0x8004A34C));
    EXPECT_EQ(PubSubErrorCode(u"conflict"), MakeHResult(0x8004A349));
    EXPECT_EQ(PubSubErrorCode(u"registration-required"), MakeHResult(0x8004A350));
    // An empty or unknown condition falls back to E_FAIL. Names are compared with their case, so
    // "Conflict" is unknown although "conflict" has a code.
    EXPECT_EQ(PubSubErrorCode(u""), E_FAIL);
    EXPECT_EQ(PubSubErrorCode(u"Conflict"), E_FAIL);
    EXPECT_EQ(StringToSubscribeState(u"subscribed"), XMPPpssSubscribed);
    EXPECT_EQ(StringToSubscribeState(u"pending"), XMPPpssPending);
    // Subscription texts are case-sensitive too, and an unknown one gives 0 instead of an error.
    EXPECT_EQ(StringToSubscribeState(u"Subscribed"), 0);
}
