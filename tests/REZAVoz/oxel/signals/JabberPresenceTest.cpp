/*
 * Checks presence handling at three levels: a stanza parsed into and written from TJabberPres, a
 * custom presence filled into a plain element, and the store that keeps the presences of each
 * contact. For the store, stanzas enter through the fake session's "/packet" signal, the store
 * files or removes them, and the events it fires come back in js.fired. The order of resources
 * matters throughout, because a lookup without a resource returns the first one. The fixture must
 * connect the store to the session before the first stanza arrives.
 */
#include "REZAVoz/oxel/signals/JabberCustomPres.h"
#include "REZAVoz/oxel/signals/JabberPPDB.h"
#include "REZAVoz/oxel/signals/JabberPres.h"

#include "REZAVoz/oxel/signals/FakeJabberSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vx;

TEST(JabberPres, ParsesTheStanzaAndKeepsThePriorityInRange)
{
    struct Case {
        const char16_t* priority;
        int expected;
    };
    // The text is trimmed and the number held within -128 to 127, so 200 becomes 127 and -300
    // becomes -128. Text that is no number, or is empty, gives 0.
    const Case cases[] = {{u"5", 5}, {u" 7 ", 7}, {u"200", 127}, {u"127", 127}, {u"128", 127},
                          {u"-300", -128}, {u"-1", -1}, {u"abc", 0}, {u"", 0}};
    for (const Case& c : cases) {
        const auto tag = CreateTagFromXML(u"<presence><priority>" + WideString(c.priority) + u"</priority></presence>");
        TJabberPres p(*tag);
        // A starting value other than 0 shows that "abc" and the empty text really reset the
        // priority instead of leaving it alone.
        p.setPri(3);
        p.parse();
        EXPECT_EQ(p.Priority(), c.expected) << WideToUtf8(c.priority);
    }

    // In the address, \27 is the escaped form of an apostrophe: userDisplay() decodes it, full()
    // keeps it. User and domain are lowered, but the resource "Desk" keeps its capital.
    const auto tag = CreateTagFromXML(u"<presence from='O\\27Brien@Kelvo.test/Desk' to='alice@kelvo.test' type='error'>"
                                      u"<show> away </show><status>out</status><error code='502'/></presence>");
    TJabberPres p(*tag);
    p.setPri(4);
    p.parse();
    EXPECT_EQ(p.Priority(), 4); // no priority child: unchanged
    EXPECT_EQ(p.fromJid().userDisplay(), u"o'brien");
    EXPECT_EQ(p.fromJid().full(), u"o\\27brien@kelvo.test/Desk");
    EXPECT_EQ(p.toJid().jid(), u"alice@kelvo.test");
    EXPECT_EQ(p.Show, u"away");
    EXPECT_EQ(p.Status, u"out");
    EXPECT_EQ(p.PresType, u"error");
    EXPECT_EQ(p.error_code, u"502");
}

TEST(JabberPres, WritesItsFieldsIncludingANegativePriority)
{
    TJabberPres p;
    p.setToJid(TJabberID(u"bob@kelvo.test"));
    p.Show = u"dnd";
    p.Status = u"busy";
    p.setPri(-1);
    p.AddTag(u"c")->setAttribute(u"node", u"n");
    // Serialising through the element base brings the text up to date too.
    const TXMLTag& base = p;
    // The child added by hand stays in front; the children made from the fields follow it.
    EXPECT_EQ(base.XML(), u"<presence to=\"bob@kelvo.test\"><c node=\"n\"/><status>busy</status><show>dnd</show>"
                          u"<priority>-1</priority></presence>");

    p.setPri(0);
    // An emptied field takes its child out of the element instead of leaving an empty one behind.
    p.Status.clear();
    p.Show.clear();
    p.PresType = u"unavailable";
    // Going offline carries no priority, and the one written before goes.
    EXPECT_EQ(p.XML(), u"<presence to=\"bob@kelvo.test\" type=\"unavailable\"><c node=\"n\"/></presence>");
    // XML() updated the element itself; a second call changes nothing.
    EXPECT_EQ(p.ChildCount(), 1);
    EXPECT_EQ(p.XML(), base.XML());
}

TEST(JabberCustomPres, FillsAllFourChildrenInOrder)
{
    TXMLTag tag(u"presence");
    // FillTag drops the children already there, so this one must be missing from the result.
    tag.AddBasicTag(u"old", u"x");
    TJabberCustomPres t;
    t.title = u"Lunch";
    t.Status = u"Lunch";
    t.Show = u"away";
    t.hotkey = u"Ctrl + L";
    t.FillTag(tag);
    // The title goes into the name attribute. No priority was set, yet its child is written, with
    // 0.
    EXPECT_EQ(tag.XML(), u"<presence name=\"Lunch\"><show>away</show><status>Lunch</status><priority>0</priority>"
                         u"<hotkey>Ctrl + L</hotkey></presence>");
}

namespace {

class PresenceDB : public ::testing::Test {
protected:
    // The store hears nothing before it has its session, so this comes ahead of any stanza.
    PresenceDB() { db.SetSession(js); }
    void Presence(const WideString& from, const WideString& rest = {})
    {
        // The start tag is left open here, so rest has to close it. It may hold attributes first
        // and children after, as in " type='unavailable'>" or "><priority>5</priority>".
        js.Receive(u"<presence from='" + from + u"'" + rest + u"</presence>");
    }
    std::vector<WideString> Resources(const WideString& bare)
    {
        std::vector<WideString> out;
        // An empty resource asks for the contact's first presence, and NextPres follows the stored
        // order until it returns null. Each entry reads like "C:10".
        for (TJabberPres* p = db.FindPres(bare, u""); p; p = db.NextPres(p))
            out.push_back(p->fromJid().resource() + u":" + Utf8ToWide(std::to_string(p->Priority())));
        return out;
    }

    // Declared before the store, so the session is still there when the store is destroyed.
    vxtest::FakeJabberSession js;
    TJabberPPDB db;
};

} // namespace

TEST_F(PresenceDB, OrdersResourcesByPriorityNewestFirstAmongEquals)
{
    Presence(u"bob@kelvo.test/A", u"><priority>5</priority>");
    Presence(u"bob@kelvo.test/B", u"><priority>5</priority>");
    Presence(u"bob@kelvo.test/C", u"><priority>10</priority>");
    Presence(u"bob@kelvo.test/D", u"><priority>-5</priority>");
    // B arrived after A with the same 5 and stands before it. C goes to the front with 10 and D to
    // the end with -5.
    EXPECT_EQ(Resources(u"bob@kelvo.test"), (std::vector<WideString>{u"C:10", u"B:5", u"A:5", u"D:-5"}));
    EXPECT_EQ(db.FindPres(u"BOB@kelvo.test", u"")->fromJid().resource(), u"C");
    EXPECT_EQ(db.FindPresSpec(u"bob@kelvo.test", u"A")->Priority(), 5);
    // Four presences give five events, since the first resource of a contact also brings
    // "/presence/online".
    EXPECT_EQ(js.Events(), (std::vector<std::string>{"/presence/online", "/presence/available", "/presence/available",
                                                     "/presence/available", "/presence/available"}));

    // A new presence of a known resource replaces it and moves it.
    js.fired.clear();
    Presence(u"bob@kelvo.test/A", u"><priority>20</priority><show>chat</show>");
    // A had stood third; with 20 it passes C's 10. The contact was already online, so just one
    // event follows.
    EXPECT_EQ(Resources(u"bob@kelvo.test"), (std::vector<WideString>{u"A:20", u"C:10", u"B:5", u"D:-5"}));
    EXPECT_EQ(db.FindPres(u"bob@kelvo.test", u"A")->Show, u"chat");
    EXPECT_EQ(js.Events(), (std::vector<std::string>{"/presence/available"}));
}

TEST_F(PresenceDB, ResourcesAreExactAndBareAddressesIgnoreCase)
{
    Presence(u"bob@kelvo.test/Home", u">");
    Presence(u"Bob@Kelvo.Test/home", u">");
    // Counts contacts, not resources: "Home" and "home" are two entries under the one address.
    EXPECT_EQ(db.Count(), 1);
    ASSERT_NE(db.GetPresList(u"bob@kelvo.test"), nullptr);
    EXPECT_EQ(db.GetPresList(u"bob@kelvo.test")->size(), 2u);
    EXPECT_EQ(db.FindPresSpec(u"bob@kelvo.test", u"HOME"), nullptr);
}

TEST_F(PresenceDB, UnavailableRemovesAResourceThenTheContact)
{
    Presence(u"bob@kelvo.test/A", u"><priority>1</priority>");
    Presence(u"bob@kelvo.test/B", u"><priority>9</priority>");
    js.fired.clear();

    Presence(u"bob@kelvo.test/Z", u" type='unavailable'>"); // unknown resource: nothing
    EXPECT_TRUE(js.fired.empty());

    Presence(u"bob@kelvo.test", u" type='unavailable'>"); // no resource: the first one goes
    // B, with priority 9, stood before A and was therefore the one removed.
    EXPECT_EQ(Resources(u"bob@kelvo.test"), (std::vector<WideString>{u"A:1"}));
    Presence(u"bob@kelvo.test/A", u" type='unavailable'>");
    // The list goes with its last resource, so the lookup gives null and not an empty list.
    EXPECT_EQ(db.GetPresList(u"bob@kelvo.test"), nullptr);
    // Removing B still left A, hence "unavailable"; removing A left nobody, hence "offline".
    ASSERT_EQ(js.Events(), (std::vector<std::string>{"/presence/unavailable", "/presence/offline"}));
    // The listeners get the received unavailable presence.
    EXPECT_EQ(js.fired[1].pres, u"bob@kelvo.test/A");
}

TEST_F(PresenceDB, ErrorsAndSubscriptionsAreAnnouncedNotStored)
{
    struct Case {
        const char16_t* stanza;
        std::vector<std::string> events;
    };
    // Codes 502 and 504 are announced as a session error as well as a presence error, in that
    // order; 404 is a presence error alone.
    const Case cases[] = {
        {u"<presence from='x@kelvo.test' type='error'><error code='502'/></presence>",
         {"/session/error/presence", "/presence/error"}},
        {u"<presence from='x@kelvo.test' type='error'><error code='504'/></presence>",
         {"/session/error/presence", "/presence/error"}},
        {u"<presence from='x@kelvo.test' type='error'><error code='404'/></presence>", {"/presence/error"}},
        {u"<presence from='x@kelvo.test' type='subscribe'/>", {"/presence/subscription"}},
        {u"<presence from='x@kelvo.test' type='unsubscribed'/>", {"/presence/subscription"}},
        // Not invisible: a refused presence without sender is an ordinary error.
        {u"<presence type='error'><error code='400'/></presence>", {"/presence/error"}},
    };
    for (const Case& c : cases) {
        js.fired.clear();
        js.Receive(c.stanza);
        EXPECT_EQ(js.Events(), c.events) << WideToUtf8(c.stanza);
        EXPECT_EQ(db.Count(), 0);
    }
    // None of these stanzas made the store set the session's own presence.
    EXPECT_TRUE(js.presenceSet.empty());
}

TEST_F(PresenceDB, ARefusedInvisiblePresenceLeavesTheSessionUnavailableAndSaysSo)
{
    js.invisible = true;
    js.priority = 3;
    // An error without a sender, arriving while the session is invisible, is taken as the refusal
    // of that invisibility.
    js.Receive(u"<presence type='error'><error code='400'/></presence>");
    EXPECT_FALSE(js.invisible);
    // The flag is cleared, but no new presence is set, so the user does not become visible
    // unasked.
    EXPECT_TRUE(js.presenceSet.empty());
    EXPECT_EQ(js.Events(), (std::vector<std::string>{"/session/error/presence"}));
    js.fired.clear();

    // From a peer it is an ordinary error.
    js.invisible = true;
    // The sender alone makes the difference here: the flag stays set and no session error is
    // fired.
    js.Receive(u"<presence from='x@kelvo.test' type='error'><error code='400'/></presence>");
    EXPECT_TRUE(js.invisible);
    EXPECT_EQ(js.Events(), (std::vector<std::string>{"/presence/error"}));
}

TEST_F(PresenceDB, ClearAndIndexOfWideString)
{
    Presence(u"a@kelvo.test/r", u">");
    Presence(u"b@kelvo.test/r", u">");
    EXPECT_EQ(db.Count(), 2);
    db.Clear();
    EXPECT_EQ(db.Count(), 0);
    EXPECT_EQ(db.FindPres(u"a@kelvo.test", u""), nullptr);
    const std::vector<WideString> list{u"a", u"B", u"b"};
    // Letter case counts: "B" at index 1 is passed over and "b" is found at 2.
    EXPECT_EQ(IndexOfWideString(u"b", list), 2);
    EXPECT_EQ(IndexOfWideString(u"c", list), -1);
}
