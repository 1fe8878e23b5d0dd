/*
 * Checks two escapers that share a pair of flags: the HTML one replaces &, < and > even with both
 * off, the first flag adds the apostrophe and the second the double quote.
 */
#include "REZAVoz/oxel/xml/XmlEscape.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(XmlEscape, Flags)
{
    EXPECT_EQ(HTML_EscapeChars(u"<a href='x'>&\"</a>", false, false), u"&lt;a href='x'&gt;&amp;\"&lt;/a&gt;");
    EXPECT_EQ(HTML_EscapeChars(u"'\"", true, false), u"&apos;\"");
    EXPECT_EQ(HTML_EscapeChars(u"'\"", false, true), u"'&quot;");
    EXPECT_EQ(XML_EscapeChars(u"'\"\u4e2d", true, true), u"&apos;&quot;\u4e2d");
}

TEST(XmlEscape, ForbiddenCharacters)
{
    // The explicit length is needed because the zero character would otherwise end the text.
    const WideString ctl(u"a\x00\x01\x1F\t\n\r\xFFFE\xFFFFz", 11);
    EXPECT_EQ(HTML_EscapeChars(ctl, false, false), ctl); // the HTML form copies them
    EXPECT_EQ(XML_EscapeChars(ctl, false, false), u"a\t\n\rz");
}

} // namespace
} // namespace vx
