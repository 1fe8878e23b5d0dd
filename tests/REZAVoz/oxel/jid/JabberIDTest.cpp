/*
 * Checks how an address splits into user, domain and resource, how those parts are joined again,
 * and how escaping and stringprep change them. A table drives the splitting in two modes: wire
 * text, whose node is taken as already escaped, and typed text, whose node is escaped while
 * parsing. Typed results then go back through the wire parser, so both modes must agree on where
 * each part begins.
 */
#include "REZAVoz/oxel/jid/JabberID.h"

#include <gtest/gtest.h>

using namespace vx;

TEST(JabberID, ParsesWireAndTypedForms)
{
    struct Case {
        const char* rule;
        const char16_t* text;
        // With true, the first slash starts the resource and the first @ before it ends the node.
        // With false, the node may hold both characters: a@b@c/d/e gives a@b, c and d/e.
        bool escaped;
        const char16_t *user, *display, *domain, *resource;
        bool valid;
    };
    const Case cases[] = {
        {"full address", u"alice@kelvo.test/desk", true, u"alice", u"alice", u"kelvo.test", u"desk", true},
        {"resource keeps later slashes", u"alice@kelvo.test/a/b", true, u"alice", u"alice", u"kelvo.test", u"a/b", true},
        {"occupant nick may hold @", u"room@conference.kelvo.test/bob@home", true, u"room", u"room",
         u"conference.kelvo.test", u"bob@home", true},
        {"slash before @ starts the resource", u"kelvo.test/x@evil.test", true, u"", u"", u"kelvo.test", u"x@evil.test",
         true},
        {"domain only", u"kelvo.test", true, u"", u"", u"kelvo.test", u"", true},
        {"escaped apostrophe", u"o\\27brien@kelvo.test", true, u"o\\27brien", u"o'brien", u"kelvo.test", u"", true},
        {"typed apostrophe", u"o'brien@kelvo.test", false, u"o\\27brien", u"o'brien", u"kelvo.test", u"", true},
        {"typed node with two @", u"a@b@kelvo.test", false, u"a\\40b", u"a@b", u"kelvo.test", u"", true},
        {"typed node with a slash", u"x/y@kelvo.test/r", false, u"x\\2fy", u"x/y", u"kelvo.test", u"r", true},
        {"typed resource starts after the last @", u"a@b@c/d/e", false, u"a\\40b", u"a@b", u"c", u"d/e", true},
        {"typed domain only, slash in resource", u"kelvo.test/d/e", false, u"", u"", u"kelvo.test", u"d/e", true},
        {"wire domain with @", u"a@b@kelvo.test", true, u"a", u"a", u"b@kelvo.test", u"", false},
        {"stringprep folds case", u"Alice@KELVO.Test/Desk", true, u"alice", u"alice", u"kelvo.test", u"Desk", true},
        {"prohibited node character", u"a\"b@kelvo.test", true, u"a\"b", u"a\"b", u"kelvo.test", u"", false},
        {"empty domain", u"alice@", true, u"alice", u"alice", u"", u"", false},
    };
    for (const auto& c : cases) {
        const TJabberID jid(c.text, c.escaped);
        EXPECT_EQ(jid.user(), c.user) << c.rule;
        EXPECT_EQ(jid.userDisplay(), c.display) << c.rule;
        EXPECT_EQ(jid.domain(), c.domain) << c.rule;
        EXPECT_EQ(jid.resource(), c.resource) << c.rule;
        // An invalid address still exposes its parts, so callers must ask isValid() and not infer
        // it from a filled user().
        EXPECT_EQ(jid.isValid(), c.valid) << c.rule;
        // raw() keeps the input as given, even where folding or escaping changed the parts.
        EXPECT_EQ(jid.raw(), c.text) << c.rule;
    }
    EXPECT_FALSE(TJabberID(u"").isValid());

    // What a typed address becomes on the wire reads back as the same parts.
    for (const char16_t* text : {u"a@b@c/d/e", u"x/y@kelvo.test/r/s", u"kelvo.test/d/e"}) {
        const TJabberID typed(text, false);
        // The typed a@b@c/d/e is sent as a\40b@c/d/e, so the only @ before the slash is the
        // separator.
        const TJabberID wire(typed.full());
        EXPECT_EQ(wire.user(), typed.user()) << WideToUtf8(text);
        EXPECT_EQ(wire.domain(), typed.domain()) << WideToUtf8(text);
        EXPECT_EQ(wire.resource(), typed.resource()) << WideToUtf8(text);
    }
}

TEST(JabberID, BuildsBareFullAndDisplayForms)
{
    const TJabberID noNode(u"kelvo.test");
    EXPECT_EQ(noNode.jid(), u"kelvo.test");
    EXPECT_EQ(noNode.full(), u"kelvo.test");
    EXPECT_EQ(noNode.getDisplayFull(), u"kelvo.test");

    const TJabberID noResource(u"o\\27brien@kelvo.test");
    EXPECT_EQ(noResource.full(), u"o\\27brien@kelvo.test");
    // With a node but no resource, the display form keeps the slash after the domain, while full()
    // leaves it out.
    EXPECT_EQ(noResource.getDisplayFull(), u"o'brien@kelvo.test/");

    const TJabberID parts(u"a\\40b", u"Kelvo.Test", u"r");
    EXPECT_EQ(parts.userDisplay(), u"a@b");
    EXPECT_EQ(parts.full(), u"a\\40b@Kelvo.Test/r"); // not prepared
    EXPECT_FALSE(parts.isValid());
}

TEST(JabberID, EscapingRoundTripsAndDoesNotDoubleDecode)
{
    const WideString typed = u"d'artagnan@musketeers \\ \"x\" <y> & z:/";
    const WideString escaped = TJabberID::applyJEP106(typed);
    // The backslash is missing from this set because it introduces the escapes themselves.
    EXPECT_EQ(escaped.find_first_of(u" \"&'/:<>@"), WideString::npos);
    EXPECT_EQ(TJabberID::removeJEP106(escaped), typed);
    // Decoded text is not scanned again; a second pass would change the node.
    EXPECT_EQ(TJabberID::removeJEP106(u"\\5c20"), u"\\20"); // a backslash then "20", not a blank
    EXPECT_EQ(TJabberID::removeJEP106(u"a\\2fb"), u"a/b");
}

TEST(JabberID, StringprepProfiles)
{
    WideString out;
    EXPECT_TRUE(xmpp_nodeprep(u"ALICE", out));
    EXPECT_EQ(out, u"alice");
    EXPECT_FALSE(xmpp_nodeprep(u"a@b", out));
    // A refused text is still written to the output unchanged, replacing the earlier "alice", so
    // only the return value tells failure.
    EXPECT_EQ(out, u"a@b");
    EXPECT_TRUE(xmpp_nameprep(u"KELVO.test", out));
    EXPECT_EQ(out, u"kelvo.test");
    EXPECT_TRUE(xmpp_resourceprep(u"Desk Top", out));
    // Unlike the node and domain profiles, this one keeps capitals.
    EXPECT_EQ(out, u"Desk Top");
    EXPECT_FALSE(xmpp_nodeprep(WideString(2000, u'a'), out)); // longer than the buffer
}
