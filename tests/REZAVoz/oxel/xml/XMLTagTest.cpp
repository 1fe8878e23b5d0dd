/*
 * Builds small element trees, by hand through TXMLTag and TXMLCData or by parsing with
 * CreateTagFromXML, and compares what XML() writes with exact strings. Since the written form
 * shows attributes, child order, escaping and inserted raw text together, it is the main probe for
 * edits, copies and removals. Several tests parse the output again to show that values survive the
 * round trip. The tests on large, nested or mixed trees are about ownership: they pass by
 * building, moving and freeing nodes without a crash. The tests share no state, as each makes its
 * own trees.
 */
#include "REZAVoz/oxel/xml/XMLTag.h"

#include "platform/com/Errors.h"

#include <gtest/gtest.h>

#include <thread>

namespace vx {
namespace {

// The expected strings depend on the names alone, so the order of the setAttribute calls must not
// show in the output.
TEST(XMLTag, AttributesAreSerialisedSortedByName)
{
    TXMLTag iq(u"iq");
    iq.setAttribute(u"type", u"get");
    iq.setAttribute(u"to", u"example.com");
    iq.setAttribute(u"id", u"vx1_1");
    EXPECT_EQ(iq.XML(), u"<iq id=\"vx1_1\" to=\"example.com\" type=\"get\"/>");

    iq.setAttribute(u"to", u"other.org"); // replaced in place
    iq.setAttribute(u"a", u"1");          // a prefix-free smaller name goes first
    iq.setAttribute(u"idx", u"2");        // "id" is a prefix of "idx" and sorts first
    EXPECT_EQ(iq.XML(), u"<iq a=\"1\" id=\"vx1_1\" idx=\"2\" to=\"other.org\" type=\"get\"/>");
    iq.removeAttribute(u"idx");
    iq.removeAttribute(u"missing");
    // The four left are a, id, to and type. Removing an absent name is silent, and reading one
    // gives an empty string instead of an error.
    EXPECT_EQ(iq.Attributes().Count(), 4);
    EXPECT_EQ(iq.GetAttribute(u"missing"), u"");
}

TEST(XMLTag, ClosingFormsFollowContent)
{
    TXMLTag a(u"a");
    EXPECT_EQ(a.XML(), u"<a/>");
    // Even an empty text counts as content, so the tag switches from the self-closing form to a
    // start and end pair.
    a.AddCData(u"");
    EXPECT_EQ(a.XML(), u"<a></a>");

    TXMLTag b(u"b");
    // Inserted XML is written unescaped, and it also forces the start and end pair although the
    // tag has no child node.
    b.addInsertedXML(u"<raw/>");
    EXPECT_EQ(b.XML(), u"<b><raw/></b>");

    TXMLTag c(u"c");
    c.AddTag(u"d");
    c.addInsertedXML(u"<e/>");
    EXPECT_EQ(c.XML(), u"<c><d/><e/></c>");
}

TEST(XMLTag, DataIsFirstTextChildTrimmed)
{
    TXMLTag a(u"a");
    // Only the direct text children count for Data(): the result is the first one with its blanks
    // cut off, so neither "inner" inside b nor the later "y" is added. ChildCount() takes texts
    // and tags together, hence 3.
    a.AddCData(u"  x  ");
    a.AddTag(u"b")->AddCData(u"inner");
    a.AddCData(u"y");
    EXPECT_EQ(a.Data(), u"x");
    EXPECT_EQ(a.ChildCount(), 3);
    EXPECT_EQ(TXMLTag(u"e").Data(), u"");
}

TEST(XMLTag, CDataMarkersMakeACDataNode)
{
    TXMLTag a(u"a");
    // Text that starts with the section marker becomes a #CDATA node holding only what lies
    // between the markers. Writing puts one space on either side of it, so "hi" comes out as " hi
    // " within the section.
    TXMLCData* t = a.AddCData(u"<![CDATA[hi]]>");
    EXPECT_EQ(t->Name(), u"#CDATA");
    EXPECT_EQ(t->Get_Text(), u"hi");
    EXPECT_EQ(a.XML(), u"<a><![CDATA[ hi ]]></a>");

    // The markers are found in lower case too. Only the first end marker is taken out, so
    // "x]]>y]]>" leaves "xy]]>" with the second one still part of the text.
    TXMLCData lower(u"<![cdata[x]]>y]]>");
    EXPECT_EQ(lower.Name(), u"#CDATA");
    EXPECT_EQ(lower.Get_Text(), u"xy]]>");

    lower.Set_Text(u"plain"); // keeps its name
    EXPECT_EQ(lower.Name(), u"#CDATA");
    EXPECT_EQ(TXMLCData(u"plain").Name(), u"#TEXT");
}

TEST(XMLTag, CDataTextHoldingTheEndMarkerIsSplit)
{
    TXMLCData t(u"<![CDATA[a]]>");
    // An end marker inside the text would close the section early and let the rest be read as
    // markup. The writer ends the section after "]]" and opens a new one before ">", so neither
    // section contains the full marker.
    t.Set_Text(u"x]]><evil/>");
    EXPECT_EQ(t.XML(), u"<![CDATA[ x]]]]><![CDATA[><evil/> ]]>");
}

TEST(XMLTag, TextAndAttributeEscaping)
{
    // Quotes are escaped in attribute values only; in text they can stay as they are, while <, &
    // and > are replaced in both places.
    TXMLTag a(u"a");
    a.setAttribute(u"v", u"<&>'\"");
    a.AddCData(u"<&>'\"");
    EXPECT_EQ(a.XML(), u"<a v=\"&lt;&amp;&gt;&apos;&quot;\">&lt;&amp;&gt;'\"</a>");
}

TEST(XMLTag, HostileValuesCannotChangeTheStructure)
{
    TXMLTag m(u"message");
    // Written raw, this value would close the attribute and the message and then start an iq of
    // its own. The body below tries the same with an end tag.
    m.setAttribute(u"to", u"x\"/><iq type=\"set");
    m.AddBasicTag(u"body", u"</body><presence type='unavailable'/>");
    const WideString xml = m.XML();
    EXPECT_EQ(xml, u"<message to=\"x&quot;/&gt;&lt;iq type=&quot;set\"><body>&lt;/body&gt;&lt;presence "
                   u"type='unavailable'/&gt;</body></message>");
    // Control characters XML forbids are not written; tab and line breaks are.
    TXMLTag c(u"c");
    // The literal is in two pieces because \x01b would be read as the single character 0x1B. The
    // explicit lengths here and below count embedded characters, including a zero that would
    // otherwise end the text.
    c.setAttribute(u"v", WideString(u"a\x01" u"b\tc", 5));
    c.AddCData(WideString(u"x\x00y\x0Bz\n\xFFFF", 7));
    EXPECT_EQ(c.XML(), u"<c v=\"ab\tc\">xyz\n</c>");
    // Re-parsing gives back the same values.
    auto back = CreateTagFromXML(xml);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetAttribute(u"to"), u"x\"/><iq type=\"set");
    EXPECT_EQ(back->GetBasicText(u"body"), u"</body><presence type='unavailable'/>");
}

TEST(XMLTag, NamesThatAreNotXmlNamesAreRefused)
{
    const std::u16string_view bad[] = {u"a b", u"a>", u"<a", u"1a", u"a\"", u"a/b", u"-x", u"a=b", u"a&b"};
    for (auto name : bad) {
        SCOPED_TRACE(WideToUtf8(name));
        // Braces are needed: with parentheses the statement would declare a variable called name
        // instead of building a tag from it.
        EXPECT_THROW(TXMLTag{name}, Exception);
        // A fresh tag for every name lets the "<t/>" check below prove that a refused call left
        // neither a child nor an attribute behind.
        TXMLTag t(u"t");
        EXPECT_THROW(t.AddTag(name), Exception);
        EXPECT_THROW(t.setAttribute(name, u"v"), Exception);
        EXPECT_EQ(t.XML(), u"<t/>");
    }
    // Colons are allowed in names, as are non-ASCII letters, and after the first character also
    // digits, hyphens, dots and underscores.
    TXMLTag ok(u"stream:stream");
    ok.setAttribute(u"xml:lang", u"en");
    ok.AddTag(u"h\u00e9llo-1.x_\u4e2d");
    EXPECT_EQ(ok.ChildCount(), 1);
}

TEST(XMLTag, FindingChildrenByName)
{
    TXMLTag m(u"message");
    m.AddTag(u"body");
    m.AddCData(u"t");
    m.AddTag(u"x")->setAttribute(u"xmlns", u"a");
    m.AddTag(u"x")->setAttribute(u"xmlns", u"b");
    // Blanks around the wanted name are ignored, but its case is not.
    EXPECT_TRUE(m.GetFirstTag(u" body "));
    EXPECT_FALSE(m.GetFirstTag(u"Body"));
    EXPECT_TRUE(m.TagExists(u"x"));
    EXPECT_EQ(m.QueryTags(u"x").Count(), 2);
    // The star is no wildcard in QueryTags; ChildTags is the call that returns all child tags,
    // here three without the text node.
    EXPECT_EQ(m.QueryTags(u"*").Count(), 0);
    EXPECT_EQ(m.ChildTags().Count(), 3);
    EXPECT_EQ(m.QueryTags(u"x").GetTag(1)->GetAttribute(u"xmlns"), u"b");
    // Two x tags give the indexes 0 and 1; an index beyond either end yields null, so callers can
    // test the pointer instead of the count.
    EXPECT_EQ(m.QueryTags(u"x").GetTag(2), nullptr);
    EXPECT_EQ(m.QueryTags(u"x").GetTag(-1), nullptr);
}

TEST(XMLTag, NamespaceIsCachedOnceFound)
{
    // The first non-empty result is kept for good. A later change of xmlns changes the attribute
    // but not what Namespace() returns.
    TXMLTag iq(u"iq");
    iq.setAttribute(u"xmlns", u"jabber:client");
    EXPECT_EQ(iq.Namespace(false), u"jabber:client");
    iq.setAttribute(u"xmlns", u"other");
    EXPECT_EQ(iq.Namespace(false), u"jabber:client");

    TXMLTag q(u"iq");
    q.setAttribute(u"xmlns", u"own");
    q.AddTag(u"a");
    q.AddTagNS(u"query", u"jabber:iq:roster");
    // With true the namespace comes from a child: the tag's own "own" is not used, and the child
    // a, which has no xmlns, does not stop the lookup.
    EXPECT_EQ(q.Namespace(true), u"jabber:iq:roster");

    TXMLTag none(u"iq");
    EXPECT_EQ(none.Namespace(), u"");
    none.setAttribute(u"xmlns", u"late");
    EXPECT_EQ(none.Namespace(), u"late"); // nothing was cached while empty
}

TEST(XMLTag, RemovingChildren)
{
    TXMLTag a(u"a");
    TXMLTag* b = a.AddTag(u"b");
    a.AddCData(u"t");
    TXMLTag* c = a.AddTag(u"c");
    a.setAttribute(u"k", u"v");

    TXMLTag other(u"o");
    TXMLTag* foreign = other.AddTag(u"b");
    // Removal goes by the node itself and not by its name, so a tag called b that belongs to
    // another parent leaves this tree's b alone.
    a.RemoveTag(foreign);
    EXPECT_EQ(a.ChildCount(), 3);

    a.RemoveTag(c); // the last child: appending still works afterwards
    a.AddTag(u"d");
    EXPECT_EQ(a.XML(), u"<a k=\"v\"><b/>t<d/></a>");
    a.RemoveTag(b);
    EXPECT_EQ(a.XML(), u"<a k=\"v\">t<d/></a>");

    a.ClearTags();
    EXPECT_EQ(a.XML(), u"<a k=\"v\">t</a>");
    a.AddTag(u"e");
    a.ClearCData();
    EXPECT_EQ(a.XML(), u"<a k=\"v\"><e/></a>");
    a.addInsertedXML(u"<raw/>");
    // ClearAll drops attributes and children but not the inserted XML, unlike ClearTags and
    // ClearCData above, which each touch one kind of child and keep the attributes.
    a.ClearAll();
    EXPECT_EQ(a.XML(), u"<a><raw/></a>");
}

TEST(XMLTag, ParentLinks)
{
    TXMLTag a(u"a");
    TXMLTag* b = a.AddTag(u"b");
    TXMLTag* c = a.AddBasicTag(u"c", u"t");
    TXMLTag* d = a.AddTag(std::make_unique<TXMLTag>(u"d"));
    EXPECT_EQ(b->pTag(), &a);
    EXPECT_EQ(c->pTag(), &a);
    // A tag handed over ready-made is written with its parent like the others, but its parent link
    // stays null; only the calls that create the child themselves set it.
    EXPECT_EQ(d->pTag(), nullptr);
    EXPECT_EQ(a.XML(), u"<a><b/><c>t</c><d/></a>");
}

TEST(XMLTag, AssignTagCopiesDeeplyAndKeepsWhatWasThere)
{
    TXMLTag src(u"message");
    src.setAttribute(u"to", u"a@b");
    src.AddBasicTag(u"body", u"hi")->setAttribute(u"xml:lang", u"en");
    src.AddCData(u"<![CDATA[raw]]>");
    src.addInsertedXML(u"<ins/>");

    TXMLTag copy(src);
    // A copy takes attributes and children at all depths, but leaves the inserted XML behind and
    // turns the CDATA section into plain text.
    EXPECT_EQ(copy.XML(), u"<message to=\"a@b\"><body xml:lang=\"en\">hi</body>raw</message>");
    EXPECT_EQ(copy.GetFirstTag(u"body")->pTag(), &copy);

    TXMLTag dst(u"old");
    dst.setAttribute(u"to", u"x");
    dst.setAttribute(u"id", u"1");
    dst.AddTag(u"kept");
    dst.AssignTag(src);
    // AssignTag takes the source's name and merges the rest: "to" is overwritten, "id" survives,
    // and the source's children follow the one already there.
    EXPECT_EQ(dst.XML(), u"<message id=\"1\" to=\"a@b\"><kept/><body xml:lang=\"en\">hi</body>raw</message>");

    TXMLTag self(u"s");
    self.AddTag(u"c");
    // Assigning a tag to itself appends to the very list being copied, so the copy must stop at
    // the children present at the start: one c becomes two, not an endless run.
    self.AssignTag(self);
    EXPECT_EQ(self.XML(), u"<s><c/><c/></s>");
}

TEST(XMLTag, QueryRecursiveTagsStopsAtMatches)
{
    TXMLTag a(u"a");
    TXMLTag* outer = a.AddTag(u"x");
    outer->AddTag(u"x");
    TXMLTag* b = a.AddTag(u"b");
    TXMLTag* inB = b->AddTag(u"x");
    TXMLTag* inB2 = b->AddTag(u"x");

    // The x inside outer is missing from the three results because the search does not descend
    // into a match.
    const TXMLTagList all = a.QueryRecursiveTags(u"x", false);
    ASSERT_EQ(all.Count(), 3);
    EXPECT_EQ(all.GetTag(0), outer);
    EXPECT_EQ(all.GetTag(1), inB);
    EXPECT_EQ(all.GetTag(2), inB2);

    const TXMLTagList first = a.QueryRecursiveTags(u"x", true);
    ASSERT_EQ(first.Count(), 1); // matches among the children end the search
    EXPECT_EQ(first.GetTag(0), outer);

    TXMLTag r(u"r");
    r.AddTag(u"p")->AddTag(u"x");
    // This x lies earlier in the document than the one added next directly under q, yet the direct
    // child wins, since the children of a tag are looked at before going deeper.
    TXMLTag* q2 = r.AddTag(u"q")->AddTag(u"y")->AddTag(u"x");
    r.GetFirstTag(u"q")->AddTag(u"x");
    const TXMLTagList firsts = r.QueryRecursiveTags(u"x", true);
    ASSERT_EQ(firsts.Count(), 2); // the first match below each non-matching child
    EXPECT_NE(firsts.GetTag(1), q2);
    // The tag on which the search starts is not a candidate itself.
    EXPECT_EQ(a.QueryRecursiveTags(u"a", false).Count(), 0);
}

TEST(XMLTag, DeepAndWideTreesAreFreedWithoutRecursion)
{
    auto root = std::make_unique<TXMLTag>(u"r");
    TXMLTag* t = root.get();
    // A destructor calling itself for each child would need one stack frame per level here, 200000
    // in all.
    for (int i = 0; i < 200000; ++i)
        t = t->AddTag(u"d");
    for (int i = 0; i < 200000; ++i)
        root->AddCData(u"x");
    root.reset(); // must not overflow the stack
    SUCCEED();
}

TEST(XMLTag, ParsedTreesChangeCopyAndGoLikeBuiltOnes)
{
    // Uncommon names and long texts, many children (more than the first block
    // of the tree holds), a text with a CDATA section.
    std::u16string xml = u"<envelope-x kind='k' zeta='z'><note-a lang='en'>first</note-a>";
    for (int i = 0; i < 2000; ++i)
        xml += u"<entry-" + std::u16string(1, char16_t(u'a' + i % 26)) + u" n='" + std::u16string(40, u'v') + u"'>" +
               std::u16string(30, u't') + u"</entry-" + std::u16string(1, char16_t(u'a' + i % 26)) + u">";
    xml += u"<![CDATA[<raw>]]><tail/></envelope-x>";
    auto root = CreateTagFromXML(xml);
    ASSERT_TRUE(root);
    // One note-a, 2000 entries, one text and one tail make 2003.
    EXPECT_EQ(root->ChildCount(), 2003);
    EXPECT_EQ(root->XML(), CreateTagFromXML(root->XML())->XML()); // reads back the same

    auto other = CreateTagFromXML(u"<side-note a='1'><inner-part>x</inner-part></side-note>");
    TXMLTag* note = root->GetFirstTag(u"note-a");
    note->setAttribute(u"lang", u"de"); // the attributes move out of the tree's blocks
    note->AddTag(u"built")->setAttribute(u"b", u"2");
    root->RemoveTag(root->GetFirstTag(u"tail"));
    root->RemoveTag(root->GetFirstTag(u"entry-b"));
    TXMLTag* moved = root->AddTag(std::move(other)); // a parsed tree inside another
    // The copy is taken from a node of the parsed tree and read after that tree is gone, so it
    // must own everything it refers to.
    const TXMLTag copy(*note);

    root->ClearTags();
    // Only the text is left after ClearTags. It came from a CDATA section but is held as ordinary
    // text, hence the escaped form.
    EXPECT_EQ(root->XML(), u"<envelope-x kind=\"k\" zeta=\"z\">&lt;raw&gt;</envelope-x>");
    (void)moved;
    // Built on this thread, freed on another (as the reader's trees are).
    std::thread([doomed = std::move(root)]() mutable { doomed.reset(); }).join();
    EXPECT_EQ(copy.XML(), u"<note-a lang=\"de\">first<built b=\"2\"/></note-a>");
}

TEST(XMLTag, AParsedTreeAddedAsAChildGoesWithItsParent)
{
    // A received payload published inside a built request, or kept inside
    // another received tree: its nodes live in its own blocks.
    const auto entry = [] {
        // Single quotes go in and double quotes come out, which is why the expected text is spelt
        // separately below.
        return CreateTagFromXML(u"<entry-x xmlns='urn:x'><title-x>T<b-x/></title-x><summary-x>S</summary-x></entry-x>");
    };
    const std::u16string inner = u"<entry-x xmlns=\"urn:x\"><title-x>T<b-x/></title-x><summary-x>S</summary-x></entry-x>";
    {
        TXMLTag item(u"item");
        item.AddTag(u"before");
        item.AddTag(entry());
        item.AddTag(u"after");
        EXPECT_EQ(item.XML(), u"<item><before/>" + inner + u"<after/></item>");
    }
    auto outer = CreateTagFromXML(u"<publish-x node='n'><first-x><deep-x/></first-x></publish-x>");
    outer->GetFirstTag(u"first-x")->AddTag(entry());
    outer->AddTag(entry());
    EXPECT_EQ(outer->XML(), u"<publish-x node=\"n\"><first-x><deep-x/>" + inner + u"</first-x>" + inner + u"</publish-x>");
    // The tree is emptied and then takes another parsed payload, so clearing must leave it usable
    // before the final release.
    outer->ClearAll();
    outer->AddTag(entry());
    outer.reset();
}

TEST(XMLTag, CreateTagFromXMLTakesTheFirstCompleteElement)
{
    // Text before the element and a sibling after it are ignored. An element that is never closed
    // gives a null pointer, not a partial tree.
    auto t = CreateTagFromXML(u"junk<a x='1'><b/></a><c/>");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->XML(), u"<a x=\"1\"><b/></a>");
    EXPECT_FALSE(CreateTagFromXML(u"<a><b/>"));
    EXPECT_FALSE(CreateTagFromXML(u""));
}

} // namespace
} // namespace vx

namespace vx {
namespace {

TEST(XMLTag, LeftOutControlCharactersCannotEndACDataSection)
{
    TXMLCData t(u"<![CDATA[x");
    // Dropping \x01 brings "]]" and ">" together, so the end marker has to be looked for in the
    // characters actually written, not in the stored text. With the second, plain marker this
    // gives two splits and three sections.
    t.Set_Text(WideString(u"a]]\x01>b]]>c", 10));
    EXPECT_EQ(t.XML(), u"<![CDATA[ a]]]]><![CDATA[>b]]]]><![CDATA[>c ]]>");
    auto back = CreateTagFromXML(u"<m>" + t.XML() + u"</m>");
    ASSERT_TRUE(back);
    // Three sections, one run of text: one text node, the text as written.
    ASSERT_EQ(back->ChildCount(), 1);
    WideString joined;
    for (TXMLNode* n : back->Nodes()) {
        ASSERT_FALSE(n->IsTag());
        joined += static_cast<TXMLCData*>(n)->Get_Text();
    }
    // The blanks at both ends are the padding added on writing; reading does not remove them.
    EXPECT_EQ(joined, u" a]]>b]]>c ");
}

} // namespace
} // namespace vx
