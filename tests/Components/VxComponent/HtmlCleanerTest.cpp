// The allowlist of outside HTML: what stays, what goes, what is rewritten.
#include "Components/VxComponent/VxHtmlCleaner.h"

#include <gtest/gtest.h>

#include <QString>

#include <string>

namespace {

constexpr const char* kSender = "ann@kelvo.test/home";

struct CleanCase {
    // Used as the test's name suffix, so it must be unique in the table and usable in an
    // identifier.
    const char* name;
    const char* in;
    const char* out;
};

class CleanTable : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanTable, WritesOnlyTheAllowlist)
{
    // The comparison is of the exact text, so it also pins the spelling of the output: lower-case
    // names, quoted values, "<br/>" and one space after the colon in styles.
    EXPECT_EQ(vx::CleanPeerHtml(GetParam().in, kSender), GetParam().out);
}

// A refused element goes in one of two ways. Unknown ones such as table or h1, and links with a
// refused address, are unwrapped and their text stays; script, style, iframe, object, svg, math
// and button take their content with them. In a kept element each attribute and style declaration
// is judged alone: "color:red;background:url(...)" keeps the colour, and a style with nothing left
// loses the whole attribute. Character references are decoded before the check, so
// "jav&#x09;ascript:" is refused like the plain spelling.
const CleanCase kCleanCases[] = {
    {"PlainText", "hello world", "hello world"},
    {"TextIsEscaped", "a &lt; b &amp; c > d", "a &lt; b &amp; c &gt; d"},
    {"Formatting", "<b>b</b><i>i</i><u>u</u><em>e</em><strong>s</strong><br>",
     "<b>b</b><i>i</i><u>u</u><em>e</em><strong>s</strong><br/>"},
    {"OldEditorUpperCase", "<FONT FACE=\"Arial\" COLOR=\"#ff0000\" SIZE=3><DIV>Old</DIV></FONT>",
     "<font face=\"Arial\" color=\"#ff0000\" size=\"3\"><div>Old</div></font>"},
    {"ComposerBody",
     "<div><font face=\"Tahoma\" color=\"#000000\" size=\"-2\"><b>x</b></font></div>",
     "<div><font face=\"Tahoma\" color=\"#000000\" size=\"-2\"><b>x</b></font></div>"},
    {"ScriptGoesWithItsText", "a<script>alert(1)</script>b", "ab"},
    {"StyleElementGoes", "<style>body{background:url(http://x)}</style>t", "t"},
    {"EventAttributesGo", "<div onclick=\"alert(1)\" onmouseover=x>t</div>", "<div>t</div>"},
    {"JavascriptLinkKeepsText", "<a href=\"javascript:alert(1)\">x</a>", "x"},
    {"SpacedJavascriptLink", "<a href=\" jav&#x09;ascript:alert(1)\">x</a>", "x"},
    {"DataLink", "<a href=\"data:text/html,<script>1</script>\">x</a>", "x"},
    {"FileLink", "<a href=\"file:///etc/passwd\">x</a>", "x"},
    {"RelativeLink", "<a href=\"/path\">x</a>", "x"},
    {"WebLinks",
     "<a href=\"http://a/\">1</a><a href=\"HTTPS://b/\" target=\"_blank\">2</a><a href=\"ftp://c/\">3</a>",
     "<a href=\"http://a/\">1</a><a href=\"HTTPS://b/\">2</a><a href=\"ftp://c/\">3</a>"},
    {"MailAndXmppLinks", "<a href=\"mailto:a@b\" title=\"t\">m</a><a href=\"xmpp:bob@kelvo.test\">x</a>",
     "<a href=\"mailto:a@b\" title=\"t\">m</a><a href=\"xmpp:bob@kelvo.test\">x</a>"},
    {"IframeObjectEmbed", "<iframe src=\"http://x\">f</iframe><object data=x>o</object><embed src=x>", ""},
    {"SvgWithScript", "<svg><script>alert(1)</script><circle r=1 /></svg>t", "t"},
    {"MathGoes", "<math><mi>x</mi></math>t", "t"},
    {"FormControlsGo", "<form action=x><input value=v><button>b</button>t</form>", "t"},
    {"UnknownElementsUnwrap", "<table><tr><td>cell</td></tr></table><h1>h</h1><ul><li>l</li></ul>",
     "cellhl"},
    {"CommentsGo", "a<!-- <script>x</script> -->b", "ab"},
    {"SenderPicture",
     "<img class=\"vximg\" src=\"xmpp:ann@kelvo.test/home?recvfile;sid=ab12.png|protocol=jingle\"/>",
     "<img class=\"vximg\" src=\"xmpp:ann@kelvo.test/home?recvfile;sid=ab12.png|protocol=jingle\"/>"},
    {"SenderPictureOtherResourceAndCase",
     "<img src=\"xmpp:Ann@Kelvo.Test/work?recvfile;sid=1.gif|protocol=smiley\" onerror=\"alert(1)\">",
     "<img src=\"xmpp:Ann@Kelvo.Test/work?recvfile;sid=1.gif|protocol=smiley\"/>"},
    {"ThirdPartyPicture", "<img src=\"xmpp:eve@kelvo.test/x?recvfile;sid=1.png|protocol=jingle\">t", "t"},
    {"CommandPicture", "<img src=\"xmpp:ann@kelvo.test?login;pwd=x\">t", "t"},
    {"PictureWithoutSid", "<img src=\"xmpp:ann@kelvo.test?recvfile;protocol=jingle\">t", "t"},
    {"HttpPicture", "<img src=\"http://127.0.0.1:9/x.png\">t", "t"},
    {"FilePicture", "<img src=\"file:///etc/hosts\">t", "t"},
    {"DataPicture", "<img src=\"data:image/png;base64,AAAA\">t", "t"},
    {"ImgClassOtherThanOurs", "<img class=\"x\" src=\"xmpp:ann@kelvo.test?recvfile;sid=a\">",
     "<img src=\"xmpp:ann@kelvo.test?recvfile;sid=a\"/>"},
    {"TextStylesStay", "<span style=\"color: red; FONT-WEIGHT:bold;font-family:'Courier New', mono\">t</span>",
     "<span style=\"color: red; font-weight: bold; font-family: &#39;Courier New&#39;, mono\">t</span>"},
    {"RgbColourStays", "<span style=\"color: rgb(1, 2, 3)\">t</span>",
     "<span style=\"color: rgb(1, 2, 3)\">t</span>"},
    {"CssUrlGoes", "<p style=\"color:red;background:url(http://x/)\">t</p>", "<p style=\"color: red\">t</p>"},
    {"CssUrlInAllowedProperty", "<p style=\"background-color:url(http://x/)\">t</p>", "<p>t</p>"},
    {"CssEscapesGo", "<p style=\"color: \\75rl(x)\">t</p>", "<p>t</p>"},
    {"CssExpressionGoes", "<p style=\"color: expression(alert(1))\">t</p>", "<p>t</p>"},
    {"CssPositionGoes", "<div style=\"position:fixed;top:0\">t</div>", "<div>t</div>"},
    {"BlockAlignAndDir", "<p align=\"CENTER\" dir=\"rtl\" id=\"x\">t</p>", "<p align=\"center\" dir=\"rtl\">t</p>"},
    {"BadFontAttributes", "<font color=\"red;x:y\" size=\"100\" face=\"a<b\">t</font>", "<font>t</font>"},
    {"AttributeQuotesEscaped", "<a href=\"http://a/?q=&quot;x&quot;\" title=\"it's\">t</a>",
     "<a href=\"http://a/?q=&quot;x&quot;\" title=\"it&#39;s\">t</a>"},
    {"BodyAndHtmlUnwrap", "<html><body xmlns=\"http://www.w3.org/1999/xhtml\"><p>t</p></body></html>",
     "<p>t</p>"},
    {"Empty", "", ""},
    // Direction controls, raw or as character references, in text and in values.
    {"OverrideInTextIsMarked", "\u202Etcejbus live", "[U+202E]tcejbus live"},
    {"OverrideAsReferenceIsMarked", "<b>&#x202E;abc&#8236;</b>", "<b>[U+202E]abc[U+202C]</b>"},
    {"IsolatesAreMarked", "a\u2066b\u2067c\u2068d\u2069", "a[U+2066]b[U+2067]c[U+2068]d[U+2069]"},
    {"ControlInATitleIsMarked", "<a href=\"http://a/\" title=\"x\u202Dy\">t</a>",
     "<a href=\"http://a/\" title=\"x[U+202D]y\">t</a>"},
    {"ImplicitMarksAndHebrewStay", "\u05E9\u05DC\u05D5\u05DD \u200F1\u200E", "\u05E9\u05DC\u05D5\u05DD \u200F1\u200E"},
};

INSTANTIATE_TEST_SUITE_P(HtmlCleaner, CleanTable, testing::ValuesIn(kCleanCases),
                         [](const testing::TestParamInfo<CleanCase>& p) { return p.param.name; });

TEST(HtmlCleaner, NoPictureWithoutASender)
{
    // The table keeps this same address when the sender is known; with an empty sender there is
    // nothing to match it against, so the picture goes and the text stays.
    EXPECT_EQ(vx::CleanPeerHtml("<img src=\"xmpp:ann@kelvo.test?recvfile;sid=a\">t", ""), "t");
}

TEST(HtmlCleaner, TheProgramsOwnLinksStayOnlyWhenTheCheckSaysSo)
{
    // The check sees the address decoded and trimmed: the html below has blanks around it and
    // "&amp;", yet it must equal this string with a plain "&".
    const vx::TVxLinkCheck own = [](std::string_view url) { return url == "kelvo-file:open?path=a&mac=1"; };
    const std::string html = "<a href=\" kelvo-file:open?path=a&amp;mac=1 \" onclick=\"x()\">o</a>"
                             "<a href=\"kelvo-file:open?path=b&amp;mac=1\">p</a>";
    // The accepted link is written from the trimmed address and escaped again, without its
    // onclick. The second differs only in its path, fails the check and is unwrapped to "p".
    EXPECT_EQ(vx::CleanPeerHtml(html, kSender, own), "<a href=\"kelvo-file:open?path=a&amp;mac=1\">o</a>p");
    // Without a check the scheme is not on the list of allowed ones, so both links leave just
    // their text.
    EXPECT_EQ(vx::CleanPeerHtml(html, kSender), "op");
}

TEST(HtmlCleaner, EncodedBarSeparatesPictureParameters)
{
    // "%7C" is read as "|", which ends the protocol value and lets "sid" begin a new parameter.
    EXPECT_TRUE(vx::IsSenderPictureUrl("xmpp:ann@kelvo.test?recvfile;protocol=jingle%7Csid=a.png", kSender));
    // The parameter's name has to match in full; "xsid" does not count as "sid".
    EXPECT_FALSE(vx::IsSenderPictureUrl("xmpp:ann@kelvo.test?recvfile;protocol=jingle%7Cxsid=a", kSender));
    // An address without a user part is refused even though it equals the sender.
    EXPECT_FALSE(vx::IsSenderPictureUrl("xmpp:kelvo.test?recvfile;sid=a", "kelvo.test"));
}

// In a room every occupant shares the room's bare address: a picture of a
// room message names exactly the sender's occupant address, never another's.
TEST(HtmlCleaner, RoomPicturesNameTheSendersOwnOccupantAddress)
{
    constexpr const char* kOccupant = "lounge@conference.kelvo.test/ann";
    // Switches the comparison from the bare address to the whole occupant address, nickname
    // included.
    const vx::TVxPictureSender room = vx::TVxPictureSender::RoomOccupant;
    struct Case {
        const char* name;
        const char* url;
        const char* sender;
        bool kept;
    };
    // The two halves of the address are compared differently: letter case is ignored in the room's
    // part but counts in the nickname, so "Ann" is not "ann". The nickname must also match to its
    // end, which rules out "anna". A sender without a nickname matches no picture, since it names
    // the room and not an occupant.
    const Case cases[] = {
        {"own occupant", "xmpp:lounge@conference.kelvo.test/ann?recvfile;sid=a.png", kOccupant, true},
        {"room letters in any case", "xmpp:Lounge@Conference.Kelvo.Test/ann?recvfile;sid=a.png", kOccupant, true},
        {"another occupant", "xmpp:lounge@conference.kelvo.test/bob?recvfile;sid=a.png", kOccupant, false},
        {"nickname in another case", "xmpp:lounge@conference.kelvo.test/Ann?recvfile;sid=a.png", kOccupant, false},
        {"longer nickname", "xmpp:lounge@conference.kelvo.test/anna?recvfile;sid=a.png", kOccupant, false},
        {"the room itself", "xmpp:lounge@conference.kelvo.test?recvfile;sid=a.png", kOccupant, false},
        {"sender without nickname", "xmpp:lounge@conference.kelvo.test/ann?recvfile;sid=a.png",
         "lounge@conference.kelvo.test", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vx::IsSenderPictureUrl(c.url, c.sender, room), c.kept) << c.name;
        const std::string html = std::string("<img src=\"") + c.url + "\">t";
        // A dropped picture leaves exactly "t", so any other result means it was kept. This ties
        // the cleaner to the same answer as the direct call above, and both must be given the same
        // mode.
        EXPECT_EQ(vx::CleanPeerHtml(html, c.sender, {}, room) != "t", c.kept) << c.name;
    }
    // A contact's pictures may name any of its resources, as before.
    EXPECT_TRUE(vx::IsSenderPictureUrl("xmpp:ann@kelvo.test/work?recvfile;sid=a", "ann@kelvo.test/home"));
}

TEST(HtmlCleaner, DeepNestingIsFlattened)
{
    std::string deep;
    // Nothing is closed, so the text ends up 4000 elements deep.
    for (int i = 0; i < 2000; ++i)
        deep += "<b><div>";
    deep += "x";
    const std::string out = vx::CleanPeerHtml(deep, kSender);
    // Neither tag name contains an "x", so finding one proves that the innermost text survived.
    EXPECT_NE(out.find('x'), std::string::npos);
    // The start tags alone are 2000 * 8 = 16000 bytes; staying below 2000 is possible only if the
    // deeper elements are left out.
    EXPECT_LT(out.size(), 2000u);
}

TEST(HtmlCleaner, TooManyTagsShowAsText)
{
    std::string many;
    // Together with the script tag this makes 5001 start tags. The 4000 of the nesting test are
    // still handled as markup, so the limit has to stay between the two for both tests to hold.
    for (int i = 0; i < 5000; ++i)
        many += "<div>";
    const std::string out = vx::CleanPeerHtml(many + "<script>", kSender);
    // Past the limit the whole input is escaped, not just the tags beyond it: no "<" may remain,
    // and even the script tag, otherwise removed, shows up as text.
    EXPECT_EQ(out.find('<'), std::string::npos);
    EXPECT_NE(out.find("&lt;script&gt;"), std::string::npos);
}

TEST(HtmlCleaner, EscapeFollowsItsFlags)
{
    // Direction controls are marked even with both flags off.
    EXPECT_EQ(vx::HtmlEscape("\u202Eevil\u202A\u2069", false, false), "[U+202E]evil[U+202A][U+2069]");
    // The characters next to the controls' code points are not controls.
    EXPECT_EQ(vx::HtmlEscape("\u2029\u202F\u2065\u206A", false, false), "\u2029\u202F\u2065\u206A");
    // Marking alone escapes no markup, so the angle brackets stay. The input ends in the first two
    // bytes of a three-byte sequence, which must come out unchanged and not be taken for a
    // control.
    EXPECT_EQ(vx::MarkDirectionControls("<\u202E>\xE2\x80"), "<[U+202E]>\xE2\x80");
    // With both flags on, "\n" becomes a break while the "\r" before it is kept.
    EXPECT_EQ(vx::HtmlEscape("a&b<c>'\"\r\n", true, true), "a&amp;b&lt;c&gt;&apos;&quot;\r<br/>");
    // The first flag covers the apostrophe and the second the double quote; each works without the
    // other.
    EXPECT_EQ(vx::HtmlEscape("'\"", true, false), "&apos;\"");
    EXPECT_EQ(vx::HtmlEscape("'\"", false, true), "'&quot;");
}

// The one escaper every HTML the program writes goes through, in UTF-8 and
// UTF-16 alike: the text reads back exactly as it was.
TEST(HtmlCleaner, TheEscaperWritesTheHardCasesAsText)
{
    using vx::TVxApostrophe;
    using vx::TVxHtmlEscaping;
    // MarkDirection is left at its default, which is on, as the cases with empty braces show.
    const TVxHtmlEscaping attribute{.Quote = true, .Apostrophe = TVxApostrophe::Numeric};
    // For the user's own text: the controls pass through unmarked.
    const TVxHtmlEscaping own{.Quote = true, .MarkDirection = false};
    struct Case {
        const char* name;
        std::u16string text;
        TVxHtmlEscaping how;
        std::u16string written;
    };
    // "&amp;" turns into "&amp;amp;" because existing references get no special treatment; if they
    // did, text containing one would not read back as typed. The NUL case gives its length of 3,
    // as a plain literal would end at the NUL, and expects U+FFFD in its place. Empty braces mean
    // the defaults: quotes and line feeds stay, direction controls are marked.
    const Case cases[] = {
        {"markup", u"<b>x</b> & y", {}, u"&lt;b&gt;x&lt;/b&gt; &amp; y"},
        {"already escaped", u"&amp; &lt;b&gt; &#39;", {}, u"&amp;amp; &amp;lt;b&amp;gt; &amp;#39;"},
        {"quotes in content stay", u"it's \"so\"", {}, u"it's \"so\""},
        {"quotes in an attribute", u"a\"b'c", attribute, u"a&quot;b&#39;c"},
        {"named apostrophe", u"'", {.Apostrophe = TVxApostrophe::Named}, u"&apos;"},
        {"an attribute cannot be left", u"x\" onerror=\"y", attribute, u"x&quot; onerror=&quot;y"},
        {"outside the basic plane", u"\U0001F600<\U00020000", {}, u"\U0001F600&lt;\U00020000"},
        {"NUL", std::u16string(u"a\0b", 3), {}, u"a\uFFFDb"},
        {"line feeds", u"a\r\nb", {.LineBreaks = true}, u"a\r<br/>b"},
        {"line feeds kept", u"a\nb", {}, u"a\nb"},
        {"direction controls", u"\u202Eexe.fdp\u2066", {}, u"[U+202E]exe.fdp[U+2066]"},
        {"the user's own controls", u"\u202Eabc", own, u"\u202Eabc"},
        {"empty", u"", attribute, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vx::HtmlEscape(std::u16string_view(c.text), c.how), c.written);
        // Each case runs a second time through the UTF-8 overload, with text and expectation
        // converted from the same row, so the two overloads cannot drift apart. The conversions go
        // by length and carry the NUL along.
        const std::string utf8 = QString::fromStdU16String(c.text).toStdString();
        EXPECT_EQ(vx::HtmlEscape(std::string_view(utf8), c.how), QString::fromStdU16String(c.written).toStdString());
    }
}

TEST(HtmlCleaner, LinkSchemes)
{
    // The scheme is matched in any letter case, and blanks around the address are tolerated.
    for (const char* ok : {"http://a", "HTTPS://a", "ftp://a", "mailto:x@y", "xmpp:a@b?message", " http://a "})
        EXPECT_TRUE(vx::IsSafeLinkUrl(ok)) << ok;
    // Besides foreign schemes this covers addresses with none ("#", "/x"), a web scheme without
    // its slashes, a tab or line feed inside the address, and a drive letter that reads like a
    // scheme.
    for (const char* bad : {"javascript:x", "data:,x", "file:///x", "vbscript:x", "about:blank", "#", "/x",
                            "http", "http:", "java\tscript:x", "ht\ntp://a", "c:\\x"})
        EXPECT_FALSE(vx::IsSafeLinkUrl(bad)) << bad;
}

} // namespace
