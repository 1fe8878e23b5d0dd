// The command URI parser on the forms links and command lines use.
#include "Components/VxComponent/VxUri.h"

#include <gtest/gtest.h>

namespace {

using vx::W;
using vx::WideString;

// The expected parts are listed as from, to, command, params, which is not the order in which the
// parser takes its outputs.
struct UriCase {
    const char* name;
    const char16_t* uri;
    bool ok;
    const char16_t* protocol;
    const char16_t* from;
    const char16_t* to;
    const char16_t* command;
    const char16_t* params;
};

// A failed parse still reports the protocol if there is a colon: "kelvo:" gives "kelvo", while an
// address without one gives an empty string. The other four parts are then empty. Parameters end
// at a space, so "body=hi there" yields "body=hi", and the separating "?" and first ";" belong to
// no part.
const UriCase kCases[] = {
    {"OpaqueAddCommand", u"xmpp:alice@example.com?add", true, u"xmpp", u"", u"alice@example.com", u"add", u""},
    {"HierarchicalWithResourceAndParams", u"kelvo://bob@example.com/alice@example.com/home?add;name=Al&group=Work",
     true, u"kelvo", u"bob@example.com", u"alice@example.com/home", u"add", u"name=Al&group=Work"},
    {"HierarchicalWithoutTo", u"kelvo://bob@example.com?login", true, u"kelvo", u"bob@example.com", u"", u"login",
     u""},
    {"RecvFilePairsKeptWhole", u"xmpp:alice@example.com?recvfile;sid=s1|protocol=jingle", true, u"xmpp", u"",
     u"alice@example.com", u"recvfile", u"sid=s1|protocol=jingle"},
    {"SchemeAloneFails", u"kelvo:", false, u"kelvo", u"", u"", u"", u""},
    {"NoColonFails", u"alice@example.com", false, u"", u"", u"", u"", u""},
    {"HierarchicalWithoutAddressFails", u"kelvo://nothing", false, u"kelvo", u"", u"", u"", u""},
    {"OneLetterDomainFails", u"xmpp:a@b?add", false, u"xmpp", u"", u"", u"", u""},
    {"TwoLetterDomainMatches", u"xmpp:a@bc?add", true, u"xmpp", u"", u"a@bc", u"add", u""},
    // Unanchored: the first match anywhere counts; Protocol is all before the first ":".
    {"CommandInsideText", u"see xmpp:alice@example.com?message;body=hi there", true, u"see xmpp", u"",
     u"alice@example.com", u"message", u"body=hi"},
    {"ParamsEndAtControlCharacter", u"xmpp:alice@example.com?add;a=1\tb=2", true, u"xmpp", u"",
     u"alice@example.com", u"add", u"a=1"},
    {"ParamsEndAtLatin1", u"xmpp:alice@example.com?add;name=Ren\u00e9e", true, u"xmpp", u"", u"alice@example.com",
     u"add", u"name=Ren"},
    {"ParamsKeepWideCharacters", u"xmpp:alice@example.com?add;name=\u4e2d\u6587", true, u"xmpp", u"",
     u"alice@example.com", u"add", u"name=\u4e2d\u6587"},
    {"CommandStopsAtEquals", u"xmpp:alice@example.com?a=b", true, u"xmpp", u"", u"alice@example.com", u"a", u""},
    // The JID's tail is one class holding "/" and "[", then an optional "]".
    {"BracketedResource", u"xmpp:alice@example.com/[res]?add", true, u"xmpp", u"", u"alice@example.com/[res]",
     u"add", u""},
    {"ReversedByteOrderMarkIsJustText", u"\ufffexmpp:alice@example.com?add", true, u"\ufffexmpp", u"",
     u"alice@example.com", u"add", u""},
    {"WideNode", u"xmpp:\u5f20\u4e09@example.com?add", true, u"xmpp", u"", u"\u5f20\u4e09@example.com", u"add",
     u""},
};

// Each row runs as a test of its own, so one failing form does not hide the others.
class ParseVxUriTest : public testing::TestWithParam<UriCase> {};

TEST_P(ParseVxUriTest, SplitsIntoFiveParts)
{
    const UriCase& c = GetParam();
    // Filled beforehand so that a part the parser leaves untouched is noticed; an empty result
    // must be written, not merely left over.
    WideString protocol = u"stale", from = u"stale", params = u"stale", command = u"stale", to = u"stale";
    // All five outputs have the same type, so the compiler would not notice a swap: params and
    // command come before to.
    EXPECT_EQ(vx::ParseVxUri(c.uri, protocol, from, params, command, to), c.ok);
    // The parts are compared after a failed parse too, since the cases also fix what is left in
    // them then.
    EXPECT_EQ(protocol, c.protocol);
    EXPECT_EQ(from, c.from);
    EXPECT_EQ(to, c.to);
    EXPECT_EQ(command, c.command);
    EXPECT_EQ(params, c.params);
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ParseVxUriTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<UriCase>& p) { return std::string(p.param.name); });

} // namespace
