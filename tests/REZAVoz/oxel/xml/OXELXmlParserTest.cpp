/*
 * Runs TOXELXmlParser over short UTF-16 texts and compares what it reports with fixed
 * expectations. The scanner is pulled: a test loads a buffer, calls StartScan, then calls Scan
 * until it returns false, reading the current part through the Cur accessors after each true.
 * ScanAll wraps that loop and copies the parts out, and TextOf reduces them to their text. Tests
 * on attributes, tag ends or declarations drive the scanner by hand or look at it after the loop,
 * because the copied parts do not carry those.
 */
#include "REZAVoz/oxel/xml/OXELXmlParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx {
namespace {

// Owns its strings, so a list of parts can still be compared once the scanner that produced it is
// gone. Attributes are not recorded here; a test that needs them reads CurAttr while the scanner
// stands on the tag.
struct Part {
    TPartType type;
    WideString name;
    WideString content;
    bool operator==(const Part&) const = default;
};

// GoogleTest picks this up to print parts when a comparison fails; the type appears as its enum
// number.
std::ostream& operator<<(std::ostream& os, const Part& p)
{
    return os << int(p.type) << " '" << WideToUtf8(p.name) << "' '" << WideToUtf8(p.content) << "'";
}

// Takes the scanner by reference so that a caller can set options before the scan and query its
// tables afterwards. The normalize setting is applied after StartScan and before the first Scan.
std::vector<Part> ScanAll(TOXELXmlParser& s, std::u16string_view text, bool normalize = false)
{
    s.LoadFromBuffer(text);
    s.StartScan();
    s.SetNormalize(normalize);
    std::vector<Part> parts;
    while (s.Scan())
        parts.push_back({s.CurPartType(), WideString(s.CurName()), WideString(s.CurContent())});
    return parts;
}

std::vector<Part> ScanAll(std::u16string_view text, bool normalize = false)
{
    TOXELXmlParser s;
    return ScanAll(s, text, normalize);
}

// Joins the ptContent parts only, so CDATA is left out and the borders between parts vanish: "c;"
// after a tag is simply appended to the text before it.
WideString TextOf(std::u16string_view text, bool useDeclarations = true)
{
    TOXELXmlParser s;
    s.SetUseDeclarations(useDeclarations);
    WideString out;
    for (const auto& p : ScanAll(s, text))
        if (p.type == ptContent)
            out += p.content;
    return out;
}

TEST(OXELXmlParser, RecognisesEveryKindOfPart)
{
    // A processing instruction hands back its raw attribute text, leading blank included, as
    // content. The prolog, the comment and the DOCTYPE come back with empty content.
    const auto parts = ScanAll(u"<?xml version='1.0'?><?pi a='1'?><!--c--><!DOCTYPE r><r><![CDATA[<b>]]>t</r>");
    const std::vector<Part> expected = {
        {ptXmlProlog, u"", u""}, {ptPI, u"pi", u" a='1'"}, {ptComment, u"", u""}, {ptDtdc, u"r", u""},
        {ptStartTag, u"r", u""}, {ptCData, u"", u"<b>"},   {ptContent, u"", u"t"}, {ptEndTag, u"r", u""},
    };
    EXPECT_EQ(parts, expected);
}

TEST(OXELXmlParser, TagsAndAttributes)
{
    TOXELXmlParser s;
    // The attributes are written z then b but expected as b then z. The later tags have a blank
    // before ">", a line break between name and attribute, and blanks around "=".
    s.LoadFromBuffer(u"<a z='1' b=\"2\"/></a ><c\n k = 'v' >");
    s.StartScan();
    ASSERT_TRUE(s.Scan());
    EXPECT_EQ(s.CurPartType(), ptEmptyTag);
    EXPECT_EQ(s.CurName(), u"a");
    const TAttrList& attrs = s.CurAttr();
    ASSERT_EQ(attrs.Count(), 2);
    EXPECT_EQ(attrs.Name(0), u"b");
    EXPECT_EQ(attrs.Value(0), u"2");
    EXPECT_EQ(attrs.Name(1), u"z");
    EXPECT_TRUE(s.CurTagComplete());
    ASSERT_TRUE(s.Scan());
    EXPECT_EQ(s.CurPartType(), ptEndTag);
    EXPECT_EQ(s.CurName(), u"a");
    ASSERT_TRUE(s.Scan());
    EXPECT_EQ(s.CurPartType(), ptStartTag);
    EXPECT_EQ(s.CurName(), u"c");
    EXPECT_EQ(s.CurAttr().Value(0), u"v");
    // Asked twice, because Scan must keep returning false once the text is used up.
    EXPECT_FALSE(s.Scan());
    EXPECT_FALSE(s.Scan());
}

TEST(OXELXmlParser, RepeatedAttributeNamesAreAllKeptNewestFirst)
{
    TOXELXmlParser s;
    s.LoadFromBuffer(u"<a b='1' b='2' a='0'>");
    s.StartScan();
    ASSERT_TRUE(s.Scan());
    const TAttrList& attrs = s.CurAttr();
    ASSERT_EQ(attrs.Count(), 3);
    EXPECT_EQ(attrs.Value(0), u"0");
    EXPECT_EQ(attrs.Value(1), u"2");
    EXPECT_EQ(attrs.Value(2), u"1");
}

TEST(OXELXmlParser, CutOffTagEndsAtTheLastCharacter)
{
    TOXELXmlParser s;
    const std::u16string_view text = u"<message to='a'";
    s.LoadFromBuffer(text);
    s.StartScan();
    ASSERT_TRUE(s.Scan());
    EXPECT_EQ(s.CurPartType(), ptStartTag);
    EXPECT_FALSE(s.CurTagComplete());
    // CurFinal points at the last character of the part, not one past it. The text has 15
    // characters, so the distance from CurStart is 14.
    EXPECT_EQ(*s.CurFinal(), u'\'');
    EXPECT_EQ(s.CurFinal() - s.CurStart(), ptrdiff_t(text.size() - 1));
    EXPECT_FALSE(s.Scan());
}

TEST(OXELXmlParser, AttributeReadingStopsAtTheTag)
{
    TOXELXmlParser s;
    // The bad name ends attribute reading for its tag, so the correct b='2' behind it is lost too
    // and the count is 0, not 1.
    s.LoadFromBuffer(u"<a 1x='1' b='2'><c d><e f='3'/>");
    s.StartScan();
    ASSERT_TRUE(s.Scan());
    EXPECT_EQ(s.CurAttr().Count(), 0); // a name cannot start with a digit
    ASSERT_TRUE(s.Scan());
    EXPECT_EQ(s.CurName(), u"c");
    EXPECT_EQ(s.CurAttr().Count(), 0); // "d" has no value; the next tag's is not taken
    ASSERT_TRUE(s.Scan());
    EXPECT_EQ(s.CurName(), u"e");
    EXPECT_EQ(s.CurAttr().Value(0), u"3");
}

struct TextCase {
    const char16_t* xml;
    const char16_t* text;
};

// Makes every row of the table below a test of its own, so one failing row does not hide the
// others.
class ScannerText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ScannerText, ReferencesInText)
{
    EXPECT_EQ(TextOf(GetParam().xml), GetParam().text) << WideToUtf8(GetParam().xml);
}

// A numeric reference that names no usable character becomes one blank: bad or absent digits,
// zero, a surrogate such as D800, a value above 10FFFF, or one too long to fit. An unknown named
// reference loses its "&" and ";" here, while in attribute values it stays as written.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScannerText,
    ::testing::Values(TextCase{u"a &lt; b &amp; c &gt; &apos;&quot;", u"a < b & c > '\""},
                      TextCase{u"&#20013;&#x4E2D;&#X4e2d;", u"\u4e2d\u4e2d\u4e2d"},
                      TextCase{u"&#128512;", u"\U0001F600"},
                      TextCase{u"[&#xZZ;][&#12a;][&#;]", u"[ ][ ][ ]"},
                      TextCase{u"[&#0;][&#xD800;][&#x110000;][&#99999999999999;]", u"[ ][ ][ ][ ]"},
                      TextCase{u"&nbsp;x", u"nbspx"},
                      TextCase{u"AT&T rocks", u"AT&T rocks"},       // no ";" at all: the "&" stays
                      TextCase{u"a & b<x/>c;", u"a & bc;"},        // no ";" before the next tag
                      TextCase{u"&&&&", u"&&&&"}));

TEST(OXELXmlParser, ReferencesInAttributeValues)
{
    TOXELXmlParser s;
    s.LoadFromBuffer(u"<a v='&lt;&amp;&gt;&apos;&quot;' w='&nbsp;' x='&#65;&#x42;&#X43;&#x;' y='&amp;#65;' z='a&b'/>");
    s.StartScan();
    ASSERT_TRUE(s.Scan());
    const TAttrList& a = s.CurAttr();
    // Only the first Find is asserted. Each later expected value differs from the one before it,
    // so a miss that left v alone would still fail the comparison.
    WideStringView v;
    ASSERT_TRUE(a.Find(u"v", v));
    EXPECT_EQ(v, u"<&>'\"");
    a.Find(u"w", v);
    EXPECT_EQ(v, u"&nbsp;"); // undeclared names stay as written
    a.Find(u"x", v);
    EXPECT_EQ(v, u"AB  "); // upper-case X and empty hex digits give a blank
    a.Find(u"y", v);
    EXPECT_EQ(v, u"&#65;"); // a replacement is not read again
    a.Find(u"z", v);
    EXPECT_EQ(v, u"a&b");
}

TEST(OXELXmlParser, CDataSectionIsKeptUnchanged)
{
    EXPECT_EQ(ScanAll(u"<![CDATA[<message to='x'>&amp;]]>")[0], (Part{ptCData, u"", u"<message to='x'>&amp;"}));
    // Without "]]>" the section runs to the end of the text and is still reported.
    EXPECT_EQ(ScanAll(u"<![CDATA[open")[0], (Part{ptCData, u"", u"open"}));
}

TEST(OXELXmlParser, Normalisation)
{
    EXPECT_EQ(ScanAll(u"<a> \n </a>", false)[1], (Part{ptContent, u"", u" \n "}));
    // Normalising trims the ends and packs each inner run of blanks into one. The five parts left
    // are the two tags of a, the start of b, "x y" and the end of b, which puts the text at index
    // 3.
    const auto packed = ScanAll(u"<a> \n </a><b>  x \t\n y  </b>", true);
    ASSERT_EQ(packed.size(), 5u); // the blank text part is skipped
    EXPECT_EQ(packed[3], (Part{ptContent, u"", u"x y"}));
}

TEST(OXELXmlParser, PrologAndProcessingInstructions)
{
    TOXELXmlParser s;
    ScanAll(s, u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?><a/>");
    EXPECT_EQ(s.XmlVersion(), u"1.0");
    EXPECT_EQ(s.Encoding(), u"ISO-8859-1");
    EXPECT_TRUE(s.Standalone());
    EXPECT_EQ(s.CurEncoding(), u"ISO-8859-1");

    // The same scanner is loaded again: the ISO-8859-1 of the first document must not carry over,
    // and a prolog that names no encoding gives UTF-8.
    ScanAll(s, u"<?xml version='1.0'?>");
    EXPECT_EQ(s.CurEncoding(), u"UTF-8");
    // The target is matched by case, so "XML" makes an ordinary processing instruction.
    EXPECT_EQ(ScanAll(u"<?XML version='1.0'?>")[0].type, ptPI);
    EXPECT_EQ(s.Source(), u"<MEM>");
}

TEST(OXELXmlParser, DeclaredEntitiesAndDefaults)
{
    // Entity f is declared only by expanding %pe;, so the count of three entities below also
    // proves that parameter entities are expanded inside the subset.
    const std::u16string_view doc =
        u"<!DOCTYPE r [<!ENTITY e 'E&amp;'><!ENTITY tag '<i/>'><!ENTITY % pe '<!ENTITY f \"F\">'>%pe;"
        u"<!ATTLIST r d CDATA 'dflt' fx CDATA #FIXED 'fixed' tok NMTOKEN #IMPLIED>"
        u"<!ELEMENT r ANY><!NOTATION n SYSTEM 'x'>]>"
        u"<r fx='given' tok='  a   b '>[&e;][&f;][&tag;]</r>";
    TOXELXmlParser s;
    const auto parts = ScanAll(s, doc);
    EXPECT_EQ(s.RootName(), u"r");
    EXPECT_EQ(s.Entities().Count(), 3);
    EXPECT_EQ(s.ParEntities().Count(), 1);
    EXPECT_EQ(s.Notations().Count(), 1);
    ASSERT_EQ(s.Elements().Count(), 1);
    EXPECT_EQ(s.Elements().Item(0)->ElemType, etAny);

    // Replacement text is scanned in place. The values of e and f melt into the text around them,
    // giving one part "[E&][F][", while the value of tag is markup and splits the text with an
    // empty tag.
    std::vector<Part> expected = {{ptDtdc, u"r", u""},       {ptStartTag, u"r", u""}, {ptContent, u"", u"[E&][F]["},
                                  {ptEmptyTag, u"i", u""},   {ptContent, u"", u"]"},  {ptEndTag, u"r", u""}};
    EXPECT_EQ(parts, expected);

    // StartScan goes back to the beginning of the loaded buffer. The first Scan gives the DOCTYPE,
    // the second the start tag whose attributes are checked.
    s.StartScan();
    s.SetNormalize(false);
    ASSERT_TRUE(s.Scan());
    ASSERT_TRUE(s.Scan());
    const TAttrList& a = s.CurAttr();
    WideStringView v;
    EXPECT_TRUE(a.Find(u"d", v));
    EXPECT_EQ(v, u"dflt");
    // A #FIXED value wins over the one written in the tag. The NMTOKEN value is packed to "a b"
    // even though normalising is off.
    a.Find(u"fx", v);
    EXPECT_EQ(v, u"fixed");
    a.Find(u"tok", v);
    EXPECT_EQ(v, u"a b");
}

TEST(OXELXmlParser, DeclarationsAreIgnoredWhenSwitchedOff)
{
    const std::u16string_view doc = u"<!DOCTYPE r [<!ENTITY e 'E'><!ATTLIST r d CDATA 'x'>]><r>[&e;]</r>";
    EXPECT_EQ(TextOf(doc, false), u"[e]");
    TOXELXmlParser s;
    s.SetUseDeclarations(false);
    const auto parts = ScanAll(s, doc);
    EXPECT_EQ(s.Entities().Count(), 0);
    // The DOCTYPE is still one part and its subset is skipped as a whole, leaving the start tag,
    // the text and the end tag.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[1], (Part{ptStartTag, u"r", u""}));
}

TEST(OXELXmlParser, EntityExpansionIsBounded)
{
    // Each level doubles; without bounds this would be 2^40 characters.
    std::u16string doc = u"<!DOCTYPE r [<!ENTITY a0 'xxxxxxxxxxxxxxxx'>";
    // Entity a0 is 16 characters, a1 is two of those, 32, a2 is 64, and so on. The entity self
    // refers to itself, and a40 is also used in an attribute value, so both paths must stop.
    for (int i = 1; i <= 40; ++i) {
        const auto prev = u"&a" + Utf8ToWide(std::to_string(i - 1)) + u";";
        doc += u"<!ENTITY a" + Utf8ToWide(std::to_string(i)) + u" '" + prev + prev + u"'>";
    }
    doc += u"<!ENTITY self '&self;'>]><r a='&a40;'>&a40;&self;</r>";
    TOXELXmlParser s;
    size_t text = 0;
    for (const auto& p : ScanAll(s, doc))
        text += p.content.size();
    EXPECT_LE(text, TOXELXmlParser::kMaxEntityExpansion + 1024);
    EXPECT_NE(TextOf(doc).find(u"&a"), WideString::npos); // past the bound, references stay as written
}

TEST(OXELXmlParser, ExternalEntitiesAreNeverLoaded)
{
    const std::u16string_view doc =
        u"<!DOCTYPE r SYSTEM 'file:///etc/passwd' [<!ENTITY ext SYSTEM '/etc/passwd'>]><r>[&ext;]</r>";
    // Had the file been read, its text would stand between the brackets in place of the reference.
    EXPECT_EQ(TextOf(doc), u"[&ext;]");
}

// The scanner reads start tags by the rules the stream cutter frames by: a
// tag it reads otherwise is marked, so that nothing is built of it.
TEST(OXELXmlParser, StartTagsThatAreNotWellFormedAreMarked)
{
    // Each text is exactly one tag, which lets the loop expect CurFinal on its last character.
    struct Case {
        std::u16string_view text;
        bool wellFormed;
        TPartType type;
    };
    // In these rows a tag is ptEmptyTag only if reading gets as far as "/>". In "<a !/>" it stops
    // at "!", so the tag counts as a start tag although it ends in "/>".
    const Case cases[] = {
        {u"<m/x>", false, ptStartTag}, // "/" after the name, not before ">"
        {u"<a !/>", false, ptStartTag}, // a character that cannot start an attribute
        {u"<a b='1' !>", false, ptStartTag},
        {u"<a b='1'!/>", false, ptStartTag},
        {u"<a 1='x'/>", false, ptStartTag},
        {u"<a / >", false, ptStartTag},
        {u"<a b='1'/x>", false, ptStartTag},
        {u"<a b>", false, ptStartTag}, // an attribute without a value
        {u"<a b/>", false, ptEmptyTag},
        {u"<a b c='1'/>", false, ptStartTag},
        {u"<a b=1/>", false, ptStartTag}, // a value without quotes
        {u"< a/>", false, ptEmptyTag},    // no name
        {u"<c t\" id='1'>", false, ptStartTag}, // a quote in an attribute's name
        {u"<a t\"='1'>", false, ptStartTag},
        {u"<a t'=\"1\">", false, ptStartTag},
        {u"<a/>", true, ptEmptyTag},
        {u"<a />", true, ptEmptyTag},
        {u"<a b = 'x'\tc=\"y\"\r\n/>", true, ptEmptyTag},
        {u"<a b='1'c='2'>", true, ptStartTag},
        {u"<a b='/x'>", true, ptStartTag}, // inside a value "/" is text
        {u"</a b='>", true, ptEndTag},     // an end tag ends at its first ">"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.text));
        TOXELXmlParser s;
        s.LoadFromBuffer(c.text);
        s.StartScan();
        ASSERT_TRUE(s.Scan());
        EXPECT_EQ(s.CurPartType(), c.type);
        // A malformed tag is still complete: its ">" is found, and scanning could go on behind it.
        EXPECT_TRUE(s.CurTagComplete());
        EXPECT_EQ(s.CurTagWellFormed(), c.wellFormed);
        EXPECT_EQ(s.CurFinal(), s.CurStart() + c.text.size() - 1);
    }
}

TEST(OXELXmlParser, MalformedInputNeverFails)
{
    // Texts cut off or broken at various points. Which parts come out is not checked, only that
    // the scan ends.
    const std::u16string_view docs[] = {u"<", u"</", u"<>", u"<a", u"<a b", u"<a b=", u"<a b='", u"<!--", u"<?",
                                        u"<!DOCTYPE", u"<!DOCTYPE [", u"<![CDATA[", u"&", u"&#", u"<a/ b='1'>",
                                        u"<!DOCTYPE r [<!ENTITY", u"<!DOCTYPE r [<!ATTLIST a b", u"<!DOCTYPE r [%"};
    for (auto d : docs) {
        SCOPED_TRACE(WideToUtf8(d));
        TOXELXmlParser s;
        s.LoadFromBuffer(d);
        s.StartScan();
        int n = 0;
        // The limit turns a Scan that no longer moves forward into a failure instead of an endless
        // loop.
        while (s.Scan())
            ASSERT_LT(++n, 100);
    }
}

TEST(OXELXmlParser, EmbeddedNulEndsTheDocument)
{
    // The length is given because a constructor taking the pointer alone would stop at the NUL: 4
    // characters, the NUL and 4 more make 9.
    const WideString doc(u"<a/>\0<b/>", 9);
    EXPECT_EQ(ScanAll(doc).size(), 1u);
}

} // namespace
} // namespace vx
