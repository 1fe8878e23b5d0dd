/*
 * Checks how a received XML element becomes a TJabberMessage and how a message turns back into
 * XML. Parse feeds literal stanzas to the constructor, and the results of GetTag() are compared
 * mostly as exact text, so the order of attributes and children matters. A message built from its
 * fields keeps the element it first composes, while one made from a received element goes on
 * returning that element. The later tests cover single addresses, address lists and the mapping of
 * protocol texts to numbers.
 */
#include "REZAVoz/oxel/session/EnumerationTexts.h"
#include "REZAVoz/oxel/session/JabberMessage.h"
#include "REZAVoz/oxel/signals/ReceivedElement.h"

#include "platform/com/Errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace vx;

namespace {

std::unique_ptr<TXMLTag> Parse(const WideString& xml) { return CreateTagFromXML(xml); }

// Encodes the fields as UTC and converts them to local time, because Time() reports local time.
// This keeps the expected values right in whatever time zone the tests run.
TDateTime Utc(int y, int mo, int d, int h, int mi, int s)
{
    TDateTime t = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, 0, t));
    return UTCToLocalDateTime(t);
}

// TDateTime counts days, so 0.5 / 86400 is half a second. The margin absorbs floating-point
// rounding from the date conversions.
bool SameSecond(TDateTime a, TDateTime b) { return std::fabs(a - b) < 0.5 / 86400; }

} // namespace

TEST(JabberMessage, ParsesTheFieldsOfAReceivedMessage)
{
    // The two x children differ only by namespace: the first makes isXdata() true, the second sets
    // Composing. The second address has neither jid nor delivered, so it shows what a missing
    // delivered attribute gives.
    const auto tag = Parse(u"<message from='bob@kelvo.test/desk' to='alice@kelvo.test' id='m1' type='chat'>"
                           u"<subject>Hi</subject><thread>t7</thread><body>/ME waves</body>"
                           u"<x xmlns='jabber:x:data' type='form'/>"
                           u"<x xmlns='jabber:x:event'><composing/></x>"
                           u"<addresses xmlns='http://jabber.org/protocol/address'>"
                           u"<address type='to' jid='carol@kelvo.test' desc='C' delivered='TRUE'/>"
                           u"<address type='cc' uri='mailto:x@y'/></addresses></message>");
    TJabberMessage m(*tag);
    EXPECT_EQ(m.FromJID(), u"bob@kelvo.test/desk");
    EXPECT_EQ(m.ToJID(), u"alice@kelvo.test");
    EXPECT_EQ(m.ID(), u"m1");
    EXPECT_EQ(m.MsgType(), u"chat");
    EXPECT_EQ(m.Subject(), u"Hi");
    EXPECT_EQ(m.Thread(), u"t7");
    // "/me " in any letter case marks an action and is taken off.
    EXPECT_TRUE(m.Action());
    EXPECT_EQ(m.Body(), u"waves");
    EXPECT_TRUE(m.isXdata());
    EXPECT_TRUE(m.Composing);
    ASSERT_EQ(m.Addresses().Count(), 2);
    // An address that has a jid is listed under that jid as its key.
    EXPECT_EQ(m.Addresses().Key(0), u"carol@kelvo.test");
    EXPECT_TRUE(m.Addresses().Item(0).WasDelivered);
    EXPECT_EQ(m.Addresses().Item(0).Description, u"C");
    EXPECT_EQ(m.Addresses().Item(1).URI, u"mailto:x@y");
    EXPECT_FALSE(m.Addresses().Item(1).WasDelivered);
}

TEST(JabberMessage, TakesItsTimeFromTheDelayStamp)
{
    // When now is set, expected is not looked at, and the 0 in those rows only fills the field.
    struct Case {
        const char* name;
        const char16_t* children;
        bool now;
        TDateTime expected;
    };
    const Case cases[] = {
        {"delay wins over the legacy form",
         u"<delay xmlns='urn:xmpp:delay' stamp='2024-01-31T23:59:59Z'/>"
         u"<x xmlns='jabber:x:delay' stamp='20200101T00:00:00'/>",
         false, Utc(2024, 1, 31, 23, 59, 59)},
        {"legacy stamp", u"<x xmlns='jabber:x:delay' stamp='20200102T03:04:05'/>", false, Utc(2020, 1, 2, 3, 4, 5)},
        {"empty stamp is now", u"<delay xmlns='urn:xmpp:delay' stamp=''/>", true, 0},
        {"no stamp is now", u"", true, 0},
    };
    for (const Case& c : cases) {
        // Taken before the message is made, so its time must lie between this value and a second
        // reading afterwards. The slack of 1e-9 days is about 0.09 milliseconds.
        const TDateTime before = NowLocal();
        // The parsed element is a temporary that is gone after this statement, so Time() has to
        // answer from what the message itself keeps.
        TJabberMessage m(*Parse(u"<message><body>x</body>" + WideString(c.children) + u"</message>"));
        if (c.now)
            EXPECT_TRUE(m.Time() >= before - 1e-9 && m.Time() <= NowLocal() + 1e-9) << c.name;
        else
            EXPECT_TRUE(SameSecond(m.Time(), c.expected)) << c.name;
    }
}

TEST(JabberMessage, BuildsTheElementFromItsFields)
{
    TJabberMessage m;
    EXPECT_EQ(m.MsgType(), u"normal");
    m.SetBody(u"hello");
    // No type for "normal"; no empty "to", "from" or "id" attributes.
    EXPECT_EQ(m.GetTag()->XML(), u"<message><body>hello</body></message>");

    TJabberMessage full;
    full.SetToJID(u"bob@kelvo.test");
    full.SetID(u"vx1_3");
    full.SetMsgType(u"chat");
    full.SetThread(u"t");
    full.SetSubject(u"s");
    full.SetBody(u"/me smiles");
    full.Composing = true;
    // Raw XML is appended as the last child, after the composing element.
    full.XML = u"<active xmlns=\"http://jabber.org/protocol/chatstates\"/>";
    auto address = std::make_unique<TJabberAddress>();
    address->AddrType = u"to";
    address->ToJID = u"carol@kelvo.test";
    address->Node = u"n";
    // The list takes ownership, and address is null from here on.
    full.Addresses().Add(std::move(address));
    EXPECT_TRUE(full.Action());
    // Attributes are expected in name order, id, to, type, although they were set as to, id, type.
    // The body goes out with its "/me " prefix, even though Body() leaves it off.
    EXPECT_EQ(full.GetTag()->XML(),
              u"<message id=\"vx1_3\" to=\"bob@kelvo.test\" type=\"chat\"><addresses>"
              u"<address jid=\"carol@kelvo.test\" node=\"n\" type=\"to\"/></addresses><thread>t</thread>"
              u"<subject>s</subject><body>/me smiles</body><x xmlns=\"jabber:x:event\"><composing/></x>"
              u"<active xmlns=\"http://jabber.org/protocol/chatstates\"/></message>");
    // Once built, later changes no longer reach the element.
    full.SetBody(u"changed");
    EXPECT_NE(full.GetTag()->XML().find(u"/me smiles"), WideString::npos);
}

TEST(JabberMessage, AParsedMessageIsSentBackAsItCame)
{
    const WideString xml = u"<message from=\"a@b\"><body>orig</body></message>";
    TJabberMessage m(*Parse(xml));
    EXPECT_EQ(m.MsgType(), u"normal");
    // The setter changes what Body() returns but not the element that came in, so GetTag() still
    // gives "orig".
    m.SetBody(u"new");
    EXPECT_EQ(m.Body(), u"new");
    EXPECT_EQ(m.GetTag()->XML(), xml);
}

// A message made while its element is being delivered shares it, else it
// copies it; either way what it keeps outlives the deliverer's hold, and a
// tag the message hands out is the caller's to change.
TEST(JabberMessage, KeepsItsReceivedElementUnchangedPastItsDelivery)
{
    // The attributes stand in name order and in double quotes, the form XML() writes, so the text
    // can be compared directly.
    const WideString xml = u"<message from=\"bob@kelvo.test/desk\" id=\"m1\" type=\"chat\"><body>hi</body></message>";
    for (const bool delivering : {true, false}) {
        SCOPED_TRACE(delivering ? "delivering" : "not delivering");
        std::unique_ptr<TXMLTag> owned = Parse(xml);
        std::shared_ptr<TXMLTag> shared;
        // Remembers the address of the element, to tell sharing from copying later.
        const TXMLTag* const received = owned.get();
        std::optional<TJabberMessage> m;
        {
            // The delivery lasts only as long as this block, so it has ended before any check
            // below runs.
            std::optional<TReceivedElement> delivery;
            if (delivering)
                delivery.emplace(owned, shared);
            m.emplace(*received);
        }
        // Compared before the owners are reset, while the original element still exists.
        EXPECT_EQ(m->Tag() == received, delivering);
        // The deliverer lets go (the queue moves on).
        owned.reset();
        shared.reset();
        ASSERT_NE(m->Tag(), nullptr);
        EXPECT_EQ(m->Body(), u"hi");
        EXPECT_EQ(m->Tag()->XML(), xml);

        std::unique_ptr<TXMLTag> out = m->GetTag();
        ASSERT_NE(out.get(), m->Tag());
        // Changes both an attribute and nested text, so a copy that shared its children with the
        // message would show up in the comparisons below.
        out->setAttribute(u"xml:lang", u"de");
        out->GetFirstTag(u"body")->AddCData(u" there");
        EXPECT_EQ(m->Tag()->XML(), xml);
        EXPECT_EQ(m->GetTag()->XML(), xml);
    }
}

TEST(JabberMessage, SetBodyComparesTheActionPrefixWithCase)
{
    // Unlike the parsing constructor, SetBody takes only lower-case "/me " as an action, so "/ME
    // shouts" stays whole.
    TJabberMessage m;
    m.SetBody(u"/ME shouts");
    EXPECT_FALSE(m.Action());
    EXPECT_EQ(m.Body(), u"/ME shouts");
    m.SetBody(u"/me nods");
    EXPECT_TRUE(m.Action());
    EXPECT_EQ(m.Body(), u"nods");
    // An empty type falls back to "normal".
    m.SetMsgType(u"");
    EXPECT_EQ(m.MsgType(), u"normal");
}

TEST(JabberAddress, ANewAddressNeedsATypeAndExactlyOneTarget)
{
    TJabberAddress a;
    a.AddrType = u"cc";
    EXPECT_THROW(a.GetTag(), Exception); // neither
    a.ToJID = u"x@y";
    a.URI = u"mailto:x@y";
    EXPECT_THROW(a.GetTag(), Exception); // both
    a.ToJID.clear();
    a.Description = u"d";
    EXPECT_EQ(a.GetTag()->XML(), u"<address desc=\"d\" type=\"cc\" uri=\"mailto:x@y\"/>");
    // The URI is still a valid single target here, so the exception can only come from the missing
    // type.
    a.AddrType.clear();
    EXPECT_THROW(a.GetTag(), Exception);

    // A parsed address and list are given back as they came.
    const auto tag = Parse(u"<addresses><address type='to' jid='a@b' extra='1'/></addresses>");
    // The extra attribute is not a field of the address, yet it survives, because the parsed
    // element is given back and not composed anew.
    TJabberAddressList list(*tag);
    EXPECT_EQ(list.GetTag()->XML(), tag->XML());
    EXPECT_EQ(list.Item(0).GetTag()->XML(), u"<address extra=\"1\" jid=\"a@b\" type=\"to\"/>");
}

TEST(EnumerationTexts, MapTextsToEnumerationValuesIgnoringCase)
{
    struct Case {
        int (*fn)(WideStringView);
        const char16_t* text;
        int expected;
    };
    // Unknown texts such as "bogus" and "x" give 0 and no error. The mixed-case entries show that
    // letter case is ignored.
    const Case cases[] = {
        {ShowStrToShowType, u"", 0},          {ShowStrToShowType, u"DND", 3},
        {ShowStrToShowType, u"unavailable", 5}, {SubStrToSubType, u"Both", 3},
        {SubStrToSubType, u"remove", 0},      {MsgStrToMsgType, u"GroupChat", 1},
        {MsgStrToMsgType, u"bogus", 0},       {MsgStrToMsgType, u"error", 4},
        {RoleStrToRoleType, u"visitor", 1},   {RoleStrToRoleType, u"Moderator", 3},
        {RoleStrToRoleType, u"participant", 2}, {AffiStrToAffiType, u"OWNER", 4},
        {AffiStrToAffiType, u"outcast", 1},   {AffiStrToAffiType, u"x", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.fn(c.text), c.expected) << WideToUtf8(c.text);
}
