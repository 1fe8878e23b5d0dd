/*
 * Checks the small path language used to pick stanzas and read values from them. A TXPLite
 * compiles the path text into a list of steps, each with a tag name, a recursive flag and
 * predicates. The same compiled steps then serve two purposes with different rules: Compare
 * answers yes or no and wants every candidate to fit, while the queries on TXMLTag gather whatever
 * can be reached. The table of cases fixes the matching rules one by one, and the last test feeds
 * broken paths.
 */
#include "REZAVoz/oxel/xml/MessagePaths.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/oxel/xml/XPLite.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

std::unique_ptr<TXMLTag> Xml(std::u16string_view text)
{
    auto t = CreateTagFromXML(text);
    // The ASSERT macros of GoogleTest return without a value and so cannot be used in a function
    // with a result; a failed parse is recorded here instead.
    EXPECT_TRUE(t) << WideToUtf8(text);
    return t;
}

TEST(XPLite, CompilesStepsAndPredicates)
{
    // Three steps come out: packet, message and x, the last marked recursive by its double slash.
    // The trailing @code has no brackets but is stored as a third predicate of x, with the
    // operator XPP_VALUE.
    const TXPLite xp(u"/packet/message[@type=\"groupchat\"][@from=\"room@conf/\"\"x\"\"*\"]//x[!id][@a!=\"b\"]@code");
    ASSERT_EQ(xp.Count(), 3);
    EXPECT_EQ(xp.XPMatchList()[0].first, u"packet");
    const TXPMatch* m = xp.Match(1);
    EXPECT_EQ(m->tag_name, u"message");
    EXPECT_FALSE(m->recursive);
    ASSERT_EQ(m->GetPredCount(), 2);
    EXPECT_EQ(m->getPredicate(0)->name, u"type");
    EXPECT_EQ(m->getPredicate(0)->value, u"groupchat");
    EXPECT_EQ(m->getPredicate(0)->op, XPP_EQUAL);
    EXPECT_EQ(m->getPredicate(1)->name, u"from");
    EXPECT_EQ(m->getPredicate(1)->value, u"room@conf/\"x\"*"); // slash in quotes, doubled quotes
    EXPECT_EQ(m->getPredicate(2), nullptr);
    EXPECT_EQ(m->getPredicate(-1), nullptr);

    const TXPMatch* x = xp.Match(2);
    EXPECT_EQ(x->tag_name, u"x");
    EXPECT_TRUE(x->recursive);
    ASSERT_EQ(x->GetPredCount(), 3);
    EXPECT_EQ(x->getPredicate(0)->op, XPP_NOTEXISTS);
    EXPECT_EQ(x->getPredicate(1)->op, XPP_NOTEQUAL);
    EXPECT_EQ(x->getPredicate(2)->op, XPP_VALUE);
    EXPECT_EQ(x->getPredicate(2)->name, u"code");
}

TEST(XPLite, EachPredicateHasItsOwnOperator)
{
    // The first predicate uses != and the next ones must not inherit it, nor may a bare existence
    // test take over the operator of its neighbour.
    const TXPLite xp(u"/a[@x!=\"1\"][@y=\"2\"][@p][@q]");
    const TXPMatch* m = xp.Match(0);
    ASSERT_EQ(m->GetPredCount(), 4);
    EXPECT_EQ(m->getPredicate(0)->op, XPP_NOTEQUAL);
    EXPECT_EQ(m->getPredicate(1)->op, XPP_EQUAL);
    EXPECT_EQ(m->getPredicate(2)->op, XPP_EXISTS);
    EXPECT_EQ(m->getPredicate(3)->op, XPP_EXISTS);

    EXPECT_TRUE(xp.Compare(*Xml(u"<a x='0' y='2' p='1' q='1'/>")));
    EXPECT_FALSE(xp.Compare(*Xml(u"<a x='0' y='2' p='1'/>"))); // both existence tests hold
    EXPECT_FALSE(xp.Compare(*Xml(u"<a x='1' y='2' p='1' q='1'/>")));
}

TEST(XPLite, SlashInsideQuotesDoesNotSplitAStep)
{
    // The namespace contains four slashes of its own; splitting there would give more than three
    // steps and cut the value short.
    const TXPLite xp(u"/stream:features/compression[@xmlns=\"http://jabber.org/features/compress\"]/method");
    ASSERT_EQ(xp.Count(), 3);
    EXPECT_EQ(xp.Match(1)->getPredicate(0)->value, u"http://jabber.org/features/compress");
    auto f = Xml(u"<stream:features><compression xmlns='http://jabber.org/features/compress'>"
                 u"<method>zlib</method></compression></stream:features>");
    EXPECT_TRUE(xp.Compare(*f));
    EXPECT_EQ(f->QueryXPData(u"/stream:features/compression[@xmlns=\"http://jabber.org/features/compress\"]/method"),
              u"zlib");
}

// One row of the matching table: a path, the stanza it is tried on and the expected answer.
struct CompareCase {
    const char16_t* path;
    const char16_t* xml;
    bool match;
};

class XPLiteCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(XPLiteCompare, Matches)
{
    const auto& c = GetParam();
    EXPECT_EQ(TXPLite(c.path).Compare(*Xml(c.xml)), c.match) << WideToUtf8(c.path) << " on " << WideToUtf8(c.xml);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XPLiteCompare,
    ::testing::Values(
        CompareCase{u"/iq", u"<iq/>", true},
        CompareCase{u"/iq", u"<message/>", false},
        CompareCase{u"/*", u"<anything/>", true},
        CompareCase{u"/IQ", u"<iq/>", false}, // names are compared exactly
        CompareCase{u"/iq[@type=\"RESULT\"]", u"<iq type='result'/>", true},
        CompareCase{u"/iq[@type=\"r\u00c9sult\"]", u"<iq type='r\u00e9sult'/>", false}, // only A..Z fold
        CompareCase{u"/presence[@from=\"room@conf.x/*\"]", u"<presence from='room@conf.x/nick'/>", true},
        CompareCase{u"/presence[@from=\"room@conf.x/*\"]", u"<presence from='other@conf.x/nick'/>", false},
        CompareCase{u"/presence[@from=\"*\"]", u"<presence from='a'/>", false},
        CompareCase{u"/presence[@from!=\"*\"]", u"<presence from='a'/>", true},
        CompareCase{u"/presence[@from!=\"room*\"]", u"<presence from='roomy'/>", false},
        CompareCase{u"/iq[@type]", u"<iq type=''/>", false},
        CompareCase{u"/iq[!type]", u"<iq type=''/>", true},
        CompareCase{u"/iq[!type]", u"<iq/>", true},
        CompareCase{u"/iq[@missing=\"\"]", u"<iq/>", true},
        CompareCase{u"/iq/query[@xmlns=\"jabber:iq:roster\"]", u"<iq><query xmlns='jabber:iq:roster'/></iq>", true},
        CompareCase{u"/iq/query[@xmlns=\"jabber:iq:roster\"]", u"<iq><query xmlns='x'/></iq>", false},
        CompareCase{u"/iq/query", u"<iq/>", false},
        CompareCase{u"//x", u"<x/>", false}, // never the stanza itself
        CompareCase{u"//x", u"<m><a><x/></a></m>", true},
        CompareCase{u"/m//*", u"<m><x/></m>", false}, // the recursive search compares names exactly
        CompareCase{u"/m/*/c", u"<m><x/><y><c/></y></m>", false}, // every candidate must match the rest
        CompareCase{u"/m/*/c", u"<m><x><c/></x><y><c/></y></m>", true},
        CompareCase{u"/iq@type", u"<iq/>", true}, // a value step is ignored by matching
        CompareCase{u"", u"<iq/>", true}));

TEST(XPLite, RecursiveStepReachesAnyDepthButNotTheStanza)
{
    auto p = Xml(u"<presence><x xmlns='http://jabber.org/protocol/muc#user'><status code='110'/>"
                 u"<item/></x><a><x xmlns='http://jabber.org/protocol/muc#user'><status code='201'/></x></a>"
                 u"</presence>");
    // The two x tags sit at different depths, one directly in the presence and one inside a; the
    // statuses of both are collected in document order.
    const auto list = p->QueryXPTags(u"//x[@xmlns=\"http://jabber.org/protocol/muc#user\"]/status");
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetTag(0)->GetAttribute(u"code"), u"110");
    EXPECT_EQ(list.GetTag(1)->GetAttribute(u"code"), u"201");

    auto x = Xml(u"<x xmlns='http://jabber.org/protocol/muc#user'><status code='1'/></x>");
    // Here the x is the stanza itself, which a leading double slash does not consider, so nothing
    // is found.
    EXPECT_EQ(x->QueryXPTags(u"//x[@xmlns=\"http://jabber.org/protocol/muc#user\"]/status").Count(), 0);
}

TEST(XPLite, CollectingKeepsEveryRouteWhileMatchingNeedsAll)
{
    // Both x and y carry the namespace but only x has a composing child. That is enough to make
    // Compare fail, while the query just gets nothing from y and still returns the one tag.
    auto m = Xml(u"<message><x xmlns='jabber:x:event'><composing/></x><y xmlns='jabber:x:event'/></message>");
    EXPECT_FALSE(XP_MSGCOMPOSING().Compare(*m));
    const auto found = m->QueryXPTags(u"/message/*[@xmlns=\"jabber:x:event\"]/composing");
    ASSERT_EQ(found.Count(), 1);
    EXPECT_EQ(found.GetTag(0)->Name(), u"composing");

    // The body does not carry the namespace, so it is no candidate and its missing composing child
    // does no harm.
    auto ok = Xml(u"<message><x xmlns='jabber:x:event'><composing/></x><body>b</body></message>");
    EXPECT_TRUE(XP_MSGCOMPOSING().Compare(*ok));
}

TEST(XPLite, ResultsComeGroupedByTheElementTheyWereReachedThrough)
{
    auto r = Xml(u"<r><a><i n='1'/><i n='2'/></a><a><i n='3'/></a></r>");
    // Tags reached through the first a come before those of the second, so the order is 1, 2, 3,
    // and QueryXPTag returns the first of them.
    const auto list = r->QueryXPTags(u"/r/a/i");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetTag(2)->GetAttribute(u"n"), u"3");
    EXPECT_EQ(r->QueryXPTag(u"/r/a/i")->GetAttribute(u"n"), u"1");
    EXPECT_EQ(r->QueryXPTag(u"/r/b"), nullptr);
    // The first step must fit the element the query starts from; otherwise the result is empty.
    EXPECT_EQ(r->QueryXPTags(u"/x/a").Count(), 0);
}

TEST(XPLite, DataQueries)
{
    auto iq = Xml(u"<iq type='error'><query/><error code='404' type='cancel'><item-not-found/></error>"
                  u"<error code='500'/></iq>");
    // An attribute value is taken from the first matching tag, so the 500 of the second error is
    // not appended.
    EXPECT_EQ(iq->QueryXPData(u"/iq/error@code"), u"404");
    EXPECT_EQ(iq->QueryXPData(u"/iq/none@code"), u"");

    auto x = Xml(u"<x><invite><reason>  one </reason></invite><invite><reason>two</reason></invite></x>");
    // Text works differently: the trimmed texts of all matching tags are joined without a
    // separator, "one" and "two" giving "onetwo".
    EXPECT_EQ(x->QueryXPData(u"/x/invite/reason"), u"onetwo");

    auto m = Xml(u"<message><x xmlns='jabber:x:data'/></message>");
    // An empty answer does not mean that nothing matched; this tag exists but has no text. Compare
    // is the call that tells the two apart.
    EXPECT_EQ(m->QueryXPData(u"/message/x[@xmlns=\"jabber:x:data\"]"), u"");
    EXPECT_TRUE(XP_MSGXDATA().Compare(*m));
    EXPECT_FALSE(XP_MSGDELAY().Compare(*m));
    EXPECT_FALSE(XP_XOOB().Compare(*m));
}

TEST(XPLite, MalformedPathsDoNotBreak)
{
    // The paths stop at different points inside a step, predicate or quoted value, so that the
    // compiler meets the end of its input in many states.
    const std::u16string_view paths[] = {u"/", u"//", u"/a[", u"/a[@", u"/a[@x=", u"/a[@x=\"", u"/a[@x!", u"/a[@x!]",
                                         u"/a@", u"/a[@x=\"1\"", u"\"", u"/a/\"/b", u"x", u"/a[@x=\"\"\"\"]"};
    auto t = Xml(u"<a x='1'><b/></a>");
    for (auto p : paths) {
        SCOPED_TRACE(WideToUtf8(p));
        const TXPLite xp(p);
        // The results are not checked, since a broken path has no defined meaning here; compiling,
        // matching and collecting only have to return.
        xp.Compare(*t);
        xp.GetTags(*t, false);
        t->QueryXPData(p);
    }
}

} // namespace
} // namespace vx
