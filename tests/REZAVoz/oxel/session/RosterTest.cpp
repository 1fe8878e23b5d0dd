#include "REZAVoz/oxel/session/JabberRoster.h"
#include "REZAVoz/oxel/session/JabberUtils.h"
#include "REZAVoz/oxel/signals/JabberPPDB.h"

#include "REZAVoz/oxel/session/FakeSessionServices.h"

#include "platform/loop/MessageLoop.h"
#include "platform/sys/ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vx;

namespace {

class RosterTest : public ::testing::Test {
protected:
    RosterTest() { js.roster.SetSession(js); }

    void Tick(int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            clock.Advance(std::chrono::seconds(1));
            loop.ProcessMessages();
        }
    }
    // Answers the last request sent with the given query content.
    void AnswerFetch(const WideString& items, const WideString& type = u"result")
    {
        const auto request = CreateTagFromXML(js.Sent().back());
        js.Receive(u"<iq type='" + type + u"' id='" + request->GetAttribute(u"id") +
                   u"'><query xmlns='jabber:iq:roster'>" + items + u"</query></iq>");
    }
    int FetchesSent() const
    {
        return int(std::count_if(js.Sent().begin(), js.Sent().end(), [](const WideString& s) {
            return s.find(u"type=\"get\"") != WideString::npos && s.find(u"jabber:iq:roster") != WideString::npos;
        }));
    }
    std::vector<WideString> Members(const WideString& group)
    {
        std::vector<WideString> out;
        for (int i = 0; i < js.roster.Count(); ++i)
            if (TJabberGroup* g = js.roster.Group(group); g && g->InGroup(js.roster.Item(i)->jid().jid()))
                out.push_back(js.roster.Item(i)->jid().jid());
        return out;
    }

    ManualClock clock;
    MessageLoop loop{clock};
    vxtest::FakeSessionServices js;
};

const WideString kRoster =
    u"<item jid='Bob@Kelvo.test' name='Bob' subscription='both'><group> Friends </group><group>Work</group></item>"
    u"<item jid='carol@kelvo.test' subscription='to'/>"
    u"<item jid='dave@kelvo.test' subscription='none' ask='subscribe'><group>Friends</group></item>";

} // namespace

TEST_F(RosterTest, FetchReadsItemsGroupsAndAnnouncesThem)
{
    js.roster.Fetch();
    ASSERT_EQ(js.Sent().size(), 1u);
    EXPECT_EQ(js.Sent()[0], u"<iq id=\"vx42_1\" type=\"get\"><query xmlns=\"jabber:iq:roster\"/></iq>");
    AnswerFetch(kRoster);

    EXPECT_EQ(js.RosterEvents(),
              (std::vector<std::string>{"/roster/start", "/roster/group", "/roster/item", "/roster/group",
                                        "/roster/item", "/roster/group", "/roster/item", "/roster/end"}));
    ASSERT_EQ(js.roster.Count(), 3);
    TJabberRosterItem* bob = js.roster.Find(u"BOB@kelvo.TEST");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->Text, u"Bob");
    EXPECT_EQ(bob->Subscription(), u"both");
    EXPECT_EQ(bob->Groups(), (std::vector<WideString>{u"Friends", u"Work"}));
    EXPECT_EQ(bob->Tag()->GetAttribute(u"xmlns"), u"jabber:iq:roster");
    EXPECT_EQ(js.roster.Find(u"bob@kelvo.test/phone"), nullptr);

    // No group element: one group with the empty name, filed as unfiled.
    TJabberRosterItem* carol = js.roster.Find(u"carol@kelvo.test");
    EXPECT_EQ(carol->Groups(), std::vector<WideString>{u""});
    EXPECT_EQ(Members(u"Unfiled"), std::vector<WideString>{u"carol@kelvo.test"});
    // Dave is not subscribed: left out of the index.
    EXPECT_EQ(Members(u"Friends"), std::vector<WideString>{u"bob@kelvo.test"});
    EXPECT_EQ(js.roster.Find(u"dave@kelvo.test")->Ask(), u"subscribe");
    EXPECT_EQ(js.roster.Find(u"dave@kelvo.test")->Subscription(), u"");

    // With "roster_show_unsub" he is listed after the next read.
    js.prefs.setBool("roster_show_unsub", true);
    js.roster.Fetch();
    AnswerFetch(kRoster);
    EXPECT_EQ(Members(u"Friends"), (std::vector<WideString>{u"bob@kelvo.test", u"dave@kelvo.test"}));
    EXPECT_EQ(js.roster.Count(), 3);
}

TEST_F(RosterTest, UpdateSendsTheGroupsAndRemoveTheRemoval)
{
    js.roster.Fetch();
    AnswerFetch(kRoster);
    const size_t before = js.Sent().size();

    // No group is no group element: a server refuses an empty one.
    js.roster.Find(u"carol@kelvo.test")->Update();
    ASSERT_EQ(js.Sent().size(), before + 1);
    EXPECT_EQ(js.Sent().back(), u"<iq id=\"vx42_2\" type=\"set\"><query xmlns=\"jabber:iq:roster\">"
                                u"<item jid=\"carol@kelvo.test\" name=\"\"/></query></iq>");

    TJabberRosterItem* bob = js.roster.Find(u"bob@kelvo.test");
    bob->AddGroup(u"Golf");
    bob->Update();
    EXPECT_EQ(js.Sent().back(), u"<iq id=\"vx42_3\" type=\"set\"><query xmlns=\"jabber:iq:roster\">"
                                u"<item jid=\"bob@kelvo.test\" name=\"Bob\"><group>Friends</group><group>Work</group>"
                                u"<group>Golf</group></item></query></iq>");
    // The edit stays pending until the server's push confirms it.
    EXPECT_EQ(bob->DirtyGroupCount(), 3);
    EXPECT_EQ(bob->GroupCount(), 2);

    bob->Remove();
    EXPECT_EQ(js.Sent().back(), u"<iq id=\"vx42_4\" type=\"set\"><query xmlns=\"jabber:iq:roster\">"
                                u"<item jid=\"bob@kelvo.test\" subscription=\"remove\"/></query></iq>");

    // An item the roster does not hold sends nothing.
    TJabberRosterItem stray(u"zed@kelvo.test");
    stray.Update();
    EXPECT_EQ(js.Sent().size(), before + 3);
}

TEST_F(RosterTest, GroupEditsCompareWithoutRegardToCase)
{
    TJabberRosterItem item(u"x@y");
    EXPECT_FALSE(item.AreGroupsDirty());
    item.AddGroup(u"A");
    item.SetCleanGroups();
    item.ClearGroups();
    item.AddGroup(u"a");
    EXPECT_FALSE(item.AreGroupsDirty()); // same groups: the edit is dropped
    EXPECT_EQ(item.DirtyGroupCount(), 0);
    item.AddGroup(u"B");
    EXPECT_TRUE(item.AreGroupsDirty());
    EXPECT_EQ(item.getDirtyIndex(1), u"B");
    EXPECT_EQ(item.getDirtyIndex(5), u"");
    EXPECT_EQ(item.getGroupIndex(-1), u"");
    EXPECT_TRUE(item.IsInGroup(u"A"));
    EXPECT_FALSE(item.IsInGroup(u"a"));
}

TEST_F(RosterTest, PushesComeOnlyFromTheOwnAccountAndAreAnswered)
{
    js.roster.Fetch();
    AnswerFetch(kRoster);
    const size_t before = js.Sent().size();
    js.rosterFired.clear();

    struct Case {
        const char* name;
        const char16_t* from; // attribute text, empty for none
        bool accepted;
        const char16_t* reply;
    };
    const Case cases[] = {
        {"no from", u"", true, u"<iq id=\"p1\" type=\"result\"/>"},
        {"own bare address", u" from='alice@KELVO.test'", true, u"<iq id=\"p1\" to=\"alice@KELVO.test\" type=\"result\"/>"},
        {"another account", u" from='mallory@kelvo.test'", false, nullptr},
        {"own full address", u" from='alice@kelvo.test/desk'", false, nullptr},
        {"the server", u" from='kelvo.test'", false, nullptr},
    };
    for (const Case& c : cases) {
        const size_t sent = js.Sent().size();
        js.rosterFired.clear();
        js.Receive(u"<iq type='set' id='p1'" + WideString(c.from) +
                   u"><query xmlns='jabber:iq:roster'><item jid='eve@kelvo.test' subscription='both' name='Eve'/>"
                   u"</query></iq>");
        EXPECT_EQ(js.roster.Find(u"eve@kelvo.test") != nullptr, c.accepted) << c.name;
        if (c.accepted) {
            ASSERT_EQ(js.Sent().size(), sent + 1) << c.name;
            EXPECT_EQ(js.Sent().back(), c.reply) << c.name;
            EXPECT_EQ(js.RosterEvents(), (std::vector<std::string>{"/roster/group", "/roster/item"})) << c.name;
            // The "/roster/item" of a push carries the whole iq.
            EXPECT_EQ(js.rosterFired[1].xml.rfind(u"<iq", 0), 0u) << c.name;
            // Take it out again (from the server, without from).
            js.Receive(u"<iq type='set' id='p2'><query xmlns='jabber:iq:roster'>"
                       u"<item jid='eve@kelvo.test' subscription='remove'/></query></iq>");
            EXPECT_EQ(js.roster.Find(u"eve@kelvo.test"), nullptr) << c.name;
            // Listeners saw the removal before the item went.
            EXPECT_NE(js.rosterFired.back().xml.find(u"subscription=\"remove\""), WideString::npos);
        } else {
            EXPECT_EQ(js.Sent().size(), sent) << c.name;
            EXPECT_TRUE(js.rosterFired.empty()) << c.name;
        }
    }
    (void)before;
    // A push of another type is ignored.
    js.Receive(u"<iq type='result' id='p3'><query xmlns='jabber:iq:roster'><item jid='x@y'/></query></iq>");
    EXPECT_EQ(js.roster.Find(u"x@y"), nullptr);
}

TEST_F(RosterTest, PushesBeforeTheAnswerAreNeitherLostNorTakenBack)
{
    // The server's order at a login while another device edits the roster:
    // pushes come before the answer, which may still be older than they are.
    const auto push = [this](const WideString& id, const WideString& item) {
        js.Receive(u"<iq type='set' id='" + id + u"'><query xmlns='jabber:iq:roster'>" + item + u"</query></iq>");
    };
    // Before the request (the session is bound, the roster not yet asked for).
    push(u"p1", u"<item jid='eve@kelvo.test' name='Eve' subscription='both'><group>block</group>"
                u"<group>Work</group></item>");
    js.roster.Fetch();
    const WideString fetchId = CreateTagFromXML(js.Sent().back())->GetAttribute(u"id");
    // Between the request and its answer.
    push(u"p2", u"<item jid='bob@kelvo.test' name='Bob' subscription='both'><group>Golf</group></item>");
    push(u"p3", u"<item jid='carol@kelvo.test' subscription='remove'/>");
    // A listener made after the pushes (the host's roster) still learns of them.
    std::vector<WideString> heard;
    js.rosterSignal->addListener("/roster", [&](const std::string& event, TXMLTag*, TJabberRosterItem* item) {
        if (event == "/roster/item" && item)
            heard.push_back(item->jid().jid());
    });
    js.rosterFired.clear();
    // The answer as of before the pushes: carol in, bob in Friends and Work, no eve.
    js.Receive(u"<iq type='result' id='" + fetchId + u"'><query xmlns='jabber:iq:roster'>" + kRoster + u"</query></iq>");

    ASSERT_NE(js.roster.Find(u"eve@kelvo.test"), nullptr);
    EXPECT_EQ(js.roster.Find(u"eve@kelvo.test")->Groups(), (std::vector<WideString>{u"block", u"Work"}));
    EXPECT_EQ(Members(u"block"), std::vector<WideString>{u"eve@kelvo.test"});
    EXPECT_EQ(js.roster.Find(u"bob@kelvo.test")->Groups(), std::vector<WideString>{u"Golf"});
    EXPECT_EQ(Members(u"Friends"), std::vector<WideString>{});
    EXPECT_EQ(js.roster.Find(u"carol@kelvo.test"), nullptr);
    EXPECT_EQ(js.roster.Count(), 3); // eve, bob, dave
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<WideString>{u"bob@kelvo.test", u"dave@kelvo.test", u"eve@kelvo.test"}));
    // Everything is told before the end of the roster.
    ASSERT_FALSE(js.rosterFired.empty());
    EXPECT_EQ(js.rosterFired.back().event, "/roster/end");

    // After the answer pushes apply in order, and a later answer is the newer word.
    push(u"p4", u"<item jid='carol@kelvo.test' subscription='both'/>");
    EXPECT_NE(js.roster.Find(u"carol@kelvo.test"), nullptr);
    js.roster.Fetch();
    AnswerFetch(u"<item jid='bob@kelvo.test' name='Bob' subscription='both'><group>Chess</group></item>");
    EXPECT_EQ(js.roster.Find(u"bob@kelvo.test")->Groups(), std::vector<WideString>{u"Chess"});
}

TEST_F(RosterTest, AFailedFetchIsRetriedWithAGrowingDelayAndABound)
{
    js.roster.Fetch();
    AnswerFetch(u"", u"error' from='kelvo.test");
    // Not a 404: the fetch ends with an empty roster and says so, no retry.
    EXPECT_EQ(js.RosterEvents(), (std::vector<std::string>{"/roster/start", "/roster/end", "/roster/error"}));
    Tick(100);
    EXPECT_EQ(FetchesSent(), 1);

    js.rosterFired.clear();
    js.roster.Fetch();
    int expectedFetches = 2;
    int delay = TJabberRoster::kFirstRetrySeconds;
    for (int retry = 0; retry < TJabberRoster::kMaxFetchRetries; ++retry) {
        const auto request = CreateTagFromXML(js.Sent().back());
        js.Receive(u"<iq type='error' id='" + request->GetAttribute(u"id") + u"'><error code='404'/></iq>");
        Tick(delay - 1);
        EXPECT_EQ(FetchesSent(), expectedFetches) << "retry " << retry << " came early";
        Tick(1);
        EXPECT_EQ(FetchesSent(), ++expectedFetches) << "retry " << retry;
        delay *= 2;
    }
    // The last retry fails too: given up, listeners hear an empty roster and why.
    Tick(600); // its time-out counts like an error
    EXPECT_EQ(FetchesSent(), expectedFetches);
    EXPECT_EQ(js.RosterEvents(), (std::vector<std::string>{"/roster/start", "/roster/end", "/roster/error"}));
    Tick(10000);
    EXPECT_EQ(FetchesSent(), expectedFetches);

    // Without a stream there is no retry.
    js.roster.Fetch();
    js.link.active = false;
    Tick(600);
    Tick(100);
    EXPECT_EQ(FetchesSent(), expectedFetches + 1);
}

TEST_F(RosterTest, NestedGroupsFindTheirParentsWithTheConfiguredSeparator)
{
    js.prefs.setBool("nested_groups", true);
    js.prefs.setString("group_seperator", u"::");
    js.roster.Fetch();
    AnswerFetch(u"<item jid='bob@kelvo.test' subscription='both'><group>Work::Lab::Team</group></item>");
    TJabberGroup* team = js.roster.Group(u"Work::Lab::Team");
    ASSERT_NE(team, nullptr);
    ASSERT_NE(team->Parent(), nullptr);
    EXPECT_EQ(team->Parent()->FullName(), u"Work::Lab");
    EXPECT_EQ(team->Parent()->Parent(), js.roster.Group(u"Work"));
    EXPECT_EQ(team->getText(), u"Team");
    EXPECT_EQ(js.roster.Group(u"Work")->Children().size(), 1u);
    EXPECT_TRUE(team->InGroup(u"bob@kelvo.test"));
    EXPECT_FALSE(js.roster.Group(u"Work")->InGroup(u"bob@kelvo.test"));
    EXPECT_EQ(js.roster.Group(u"Work/Lab"), nullptr);
}

TEST_F(RosterTest, AddingAContact)
{
    js.roster.Fetch();
    AnswerFetch(kRoster);
    // A subscribed contact gets the group as an edit: a roster set, no add request.
    js.roster.AddItem(u"bob@kelvo.test", u"B", true, u"Golf");
    EXPECT_NE(js.Sent().back().find(u"<group>Golf</group>"), WideString::npos);
    EXPECT_NE(js.Sent().back().find(u"name=\"Bob\""), WideString::npos);

    // Any other contact: the add request, then a subscription request after the answer.
    js.roster.AddItem(u"dave@kelvo.test", u"Dave", true, u"");
    EXPECT_EQ(js.Sent().back(), u"<iq id=\"vx42_3\" type=\"set\"><query xmlns=\"jabber:iq:roster\">"
                                u"<item jid=\"dave@kelvo.test\" name=\"Dave\"/></query></iq>");
    js.Receive(u"<iq type='result' id='vx42_3'/>");
    EXPECT_EQ(js.Sent().back(), u"<presence to=\"dave@kelvo.test\" type=\"subscribe\"><priority>0</priority></presence>");

    // Without the flag nothing follows; an error is announced with a new item.
    const size_t sent = js.Sent().size();
    js.roster.AddItem(u"erin@kelvo.test", u"Erin", false, u"G");
    js.Receive(u"<iq type='result' id='vx42_4'/>");
    EXPECT_EQ(js.Sent().size(), sent + 1);
    js.rosterFired.clear();
    js.roster.AddItem(u"fred@kelvo.test", u"Fred", true, u"");
    js.Receive(u"<iq type='error' id='vx42_5'><error code='406'/></iq>");
    EXPECT_EQ(js.Sent().size(), sent + 2);
    ASSERT_EQ(js.RosterEvents(), std::vector<std::string>{"/roster/add/error"});
    EXPECT_EQ(js.rosterFired[0].item, u"fred@kelvo.test");
    EXPECT_EQ(js.roster.Find(u"fred@kelvo.test"), nullptr);
}

TEST_F(RosterTest, FollowsThePresenceOfContactsAndOwnResources)
{
    TJabberPPDB ppdb;
    ppdb.SetSession(js);
    js.roster.Fetch();
    AnswerFetch(kRoster);
    js.rosterFired.clear();

    js.Receive(u"<presence from='bob@kelvo.test/phone'/>");
    // Online and available: two item events.
    EXPECT_EQ(js.RosterEvents(), (std::vector<std::string>{"/roster/item", "/roster/item"}));
    EXPECT_TRUE(js.roster.Group(u"Friends")->IsOnline(u"bob@kelvo.test"));
    js.Receive(u"<presence from='bob@kelvo.test/phone' type='unavailable'/>");
    EXPECT_FALSE(js.roster.Group(u"Friends")->IsOnline(u"bob@kelvo.test"));

    // Another resource of the own account becomes an item of "My Resources".
    js.rosterFired.clear();
    js.Receive(u"<presence from='alice@kelvo.test/laptop'/>");
    TJabberRosterItem* laptop = js.roster.Find(u"alice@kelvo.test/laptop");
    ASSERT_NE(laptop, nullptr);
    EXPECT_EQ(laptop->Text, u"laptop");
    EXPECT_EQ(laptop->Subscription(), u"both");
    EXPECT_TRUE(js.roster.Group(u"My Resources")->InGroup(u"alice@kelvo.test"));
    // One that only leaves is not added.
    js.Receive(u"<presence from='alice@kelvo.test/old' type='unavailable'/>");
    EXPECT_EQ(js.roster.Find(u"alice@kelvo.test/old"), nullptr);

    // Strangers change nothing.
    js.rosterFired.clear();
    js.Receive(u"<presence from='zed@kelvo.test/x'/>");
    EXPECT_TRUE(js.rosterFired.empty());
}

TEST_F(RosterTest, TheOfflineGroupFollowsItsPreference)
{
    js.roster.Fetch();
    EXPECT_NE(js.roster.Group(u"Offline"), nullptr);
    js.prefs.setBool("roster_offline_group", false);
    js.FireEvent("/session/prefs", nullptr);
    EXPECT_EQ(js.roster.Group(u"Offline"), nullptr);
    js.prefs.setBool("roster_offline_group", true);
    js.FireEvent("/session/prefs", nullptr);
    EXPECT_NE(js.roster.Group(u"Offline"), nullptr);
}

TEST(JabberUtils, SplitsAndWritesLegacyStamps)
{
    std::vector<WideString> pieces;
    split(u"  ab \r\n cd\te  ", pieces, u" \t\r\n");
    EXPECT_EQ(pieces, (std::vector<WideString>{u"ab", u"cd", u"e"}));
    TDateTime t = 0;
    ASSERT_TRUE(TryEncodeDateTime(2024, 1, 31, 23, 59, 59, 0, t));
    EXPECT_EQ(DateTimeToJabber(t), u"20240131T23:59:59");
    ASSERT_TRUE(TryEncodeDateTime(1999, 12, 31, 0, 0, 0, 0, t));
    EXPECT_EQ(DateTimeToJabber(t), u"19991231T00:00:00");
}

TEST(JabberUtils, TheStrictStampReaderRaisesForTextsThatAreNotStamps)
{
    const char* saved = std::getenv("TZ");
    const std::string keep = saved ? saved : "";
    setenv("TZ", "CST-8", 1);
    tzset();
    TDateTime expected = 0;
    ASSERT_TRUE(TryEncodeDateTime(2024, 2, 1, 7, 59, 59, 0, expected));
    EXPECT_NEAR(JabberUtils::JabberToDateTime(u"20240131T23:59:59"), expected, 1e-6);
    // A date that does not exist is the current time, not an error.
    EXPECT_NEAR(JabberUtils::JabberToDateTime(u"20241301T00:00:00"), NowLocal(), 5.0 / 86400);
    EXPECT_NEAR(JabberUtils::JabberToDateTime(u"20240132T00:00:00"), NowLocal(), 5.0 / 86400);
    for (const char16_t* bad : {u"", u"2024", u"2024-01-31T23:59:59", u"20240131T23-59-59", u"2024O131T23:59:59",
                                u"20240131T23:59"})
        EXPECT_THROW(JabberUtils::JabberToDateTime(bad), EConvertError) << WideToUtf8(bad);
    if (saved)
        setenv("TZ", keep.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(RosterTest, AnItemInThousandsOfGroupsIsFiledInEachAndLeavesThoseItLeft)
{
    constexpr int kGroups = 3000;
    const auto itemIn = [](int from, int to) {
        WideString item = u"<item jid='bob@kelvo.test' subscription='both'>";
        for (int g = from; g < to; ++g)
            item += u"<group>G" + Utf8ToWide(std::to_string(g)) + u"</group>";
        return item + u"</item><item jid='carol@kelvo.test' subscription='both'><group>G0</group></item>";
    };
    js.roster.Fetch();
    AnswerFetch(itemIn(0, kGroups));
    const std::vector<WideString> both{u"bob@kelvo.test", u"carol@kelvo.test"};
    const std::vector<WideString> bob{u"bob@kelvo.test"};
    for (int g = 0; g < kGroups; ++g)
        ASSERT_EQ(Members(u"G" + Utf8ToWide(std::to_string(g))), g == 0 ? both : bob) << g;
    // The next answer names the upper half only: the lower half lets him go.
    js.roster.Fetch();
    AnswerFetch(itemIn(kGroups / 2, kGroups));
    for (int g = 0; g < kGroups; ++g) {
        const std::vector<WideString> members = Members(u"G" + Utf8ToWide(std::to_string(g)));
        ASSERT_EQ(std::count(members.begin(), members.end(), u"bob@kelvo.test"), g >= kGroups / 2 ? 1 : 0) << g;
    }
    EXPECT_EQ(Members(u"G0"), std::vector<WideString>{u"carol@kelvo.test"});
}
