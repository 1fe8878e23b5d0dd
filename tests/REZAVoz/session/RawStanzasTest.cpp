// Raw text to send while hidden: cut into its stanzas only when the whole of
// it is well-formed, else refused with the first fault named.
#include "REZAVoz/session/RawStanzas.h"
#include "platform/com/Errors.h"

#include <gtest/gtest.h>

using namespace vx;

namespace {

// Valid by itself, so in the mixed cases only the text added to it can cause the refusal.
const WideString kGood = u"<message to='a@b.c' type='chat'><body>good</body></message>";

} // namespace

TEST(RawStanzas, EveryFaultAnywhereRefusesTheWholeText)
{
    const struct {
        const char* fault;
        WideString text;
    } cases[] = {
        {"an end tag that does not match", u"<message><body>x</bodyy></message>"},
        {"a stray '<'", kGood + u" < " + kGood},
        {"an unclosed stanza", u"<message><body>x</body>"},
        {"an undeclared entity", u"<message><body>&bogus;</body></message>"},
        {"a reference to NUL", u"<message><body>&#0;</body></message>"},
        {"a bare '&'", u"<message><body>a & b</body></message>"},
        {"text between stanzas", kGood + u"hello" + kGood},
        {"an end tag between stanzas", kGood + u"</stream:stream>"},
        {"a comment", u"<message><!-- c --><body>x</body></message>"},
        {"a processing instruction", u"<?xml version='1.0'?>" + kGood},
        {"a repeated attribute", u"<message to='a' to='b'/>"},
        {"a value without quotes", u"<message to=a/>"},
        {"'<' in a value", u"<message to='<'/>"},
        {"a forbidden character", WideString(u"<message><body>\u0001</body></message>")},
        {"a lone surrogate", WideString(u"<message><body>") + char16_t(0xD800) + u"</body></message>"},
        {"nesting past the parser's bound", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        WideString text = c.text;
        // The loops include the bound itself, so the text is one level too deep: a bound of 3
        // would give four <a> and four </a>. The tags balance, which leaves the depth as the only
        // fault.
        if (text.empty()) { // the nesting case
            for (int i = 0; i <= int(kRawStanzaMaxDepth); ++i)
                text += u"<a>";
            for (int i = 0; i <= int(kRawStanzaMaxDepth); ++i)
                text += u"</a>";
        }
        try {
            const auto cut = CutRawStanzas(text);
            // Reached only when nothing was thrown.
            ADD_FAILURE() << "taken as " << cut.size() << " stanzas";
        } catch (const EOleSysError& e) {
            EXPECT_EQ(e.ErrorCode(), E_INVALIDARG);
            EXPECT_NE(e.Message().find("not well-formed"), std::string::npos) << e.Message();
        }
    }
}

TEST(RawStanzas, WellFormedTextIsCutIntoItsStanzasAsWritten)
{
    // Both forms of character reference, a bare '>' and a ']]' without a '>' after it are all
    // legal in text.
    const WideString second =
        u"<presence to=\"a@b.c/r\"><status>a &amp; b &lt;c&gt; &#x263A; &#9786; 'q' > ]]</status></presence>";
    // CDATA may hold '<' and '&' raw. The odd spaces around '=' must come back too, since the
    // pieces are compared with the source and not with a rebuilt stanza.
    const WideString third = u"<iq type='get' id='1'><q xmlns='x'><![CDATA[<raw> & ]]></q><e  a = 'v' /></iq>";
    // White space before, between and after the stanzas belongs to none of them. The pieces are
    // views, so the text stays in a variable that outlives them.
    const WideString text = u"\n " + kGood + u"\r\n\t" + second + third + u"  ";
    const std::vector<WideStringView> cut = CutRawStanzas(text);
    ASSERT_EQ(cut.size(), 3u);
    EXPECT_EQ(cut[0], kGood);
    EXPECT_EQ(cut[1], second);
    EXPECT_EQ(cut[2], third);
    // White space alone is no fault: it gives an empty list.
    EXPECT_TRUE(CutRawStanzas(u" \n").empty());
    // As deep as the parser builds.
    WideString deep;
    // Exactly the bound, the counterpart of the refused text with one level more.
    for (std::size_t i = 0; i < kRawStanzaMaxDepth; ++i)
        deep += u"<a>";
    for (std::size_t i = 0; i < kRawStanzaMaxDepth; ++i)
        deep += u"</a>";
    EXPECT_EQ(CutRawStanzas(deep).size(), 1u);
}
