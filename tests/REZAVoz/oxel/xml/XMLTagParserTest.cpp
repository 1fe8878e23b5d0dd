#include "REZAVoz/oxel/xml/XMLTagParser.h"

#include "support/AddressSanitizer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vx {
namespace {

std::vector<WideString> ParseAll(TXMLTagParser& p, std::u16string_view text, std::u16string_view root = {})
{
    p.ParseString(text, root);
    std::vector<WideString> out;
    while (auto t = p.popTag())
        out.push_back(t->XML());
    return out;
}

std::vector<WideString> ParseAll(std::u16string_view text, std::u16string_view root = {})
{
    TXMLTagParser p;
    return ParseAll(p, text, root);
}

using Xmls = std::vector<WideString>;

TEST(XMLTagParser, QueuesTopLevelElementsInOrder)
{
    TXMLTagParser p;
    p.ParseString(u"<a/><b x='1'>t</b>", {});
    EXPECT_EQ(p.Count(), 2);
    EXPECT_EQ(p.popTag()->Name(), u"a");
    EXPECT_EQ(p.popTag()->XML(), u"<b x=\"1\">t</b>");
    EXPECT_EQ(p.popTag(), nullptr);
    EXPECT_EQ(p.Count(), 0);
}

TEST(XMLTagParser, StreamHeaderIsFinishedAtItsStartTag)
{
    const auto got = ParseAll(u"<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                              u"xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='x.org' version='1.0'>"
                              u"<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>",
                              u"stream:stream");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], u"<stream:stream from=\"x.org\" id=\"s1\" version=\"1.0\" xmlns=\"jabber:client\" "
                      u"xmlns:stream=\"http://etherx.jabber.org/streams\"/>");
    EXPECT_EQ(got[1], u"<stream:features><bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"/></stream:features>");
}

// Only a top-level element of the stream header's name is the header; inside
// a stanza it holds what it holds, as the stream cutter counts it.
TEST(XMLTagParser, TheHeadersNameInsideAnElementIsAnElement)
{
    const auto got = ParseAll(u"<m><stream:stream><a/></stream:stream><c/></m>", u"stream:stream");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], u"<m><stream:stream><a/></stream:stream><c/></m>");
}

TEST(XMLTagParser, LenientStructure)
{
    struct Case {
        const char16_t* text;
        Xmls expected;
    };
    const Case cases[] = {
        {u"<a><b></c></a>", {u"<a><b/></a>"}},                 // any end tag closes the innermost element
        {u"<m><body> \n</body></m>", {u"<m><body/></m>"}},     // blank text is dropped
        {u"<m><body>  hi  </body></m>", {u"<m><body>  hi  </body></m>"}}, // other text keeps its blanks
        {u"<a/><b x='1'", {u"<a/>"}},                          // cut inside a start tag
        {u"<a><b/>", {}},                                      // unclosed element
        {u"text<a/>more", {u"<a/>"}},                          // text outside elements
        {u"<a><![CDATA[<b>&]]></a>", {u"<a>&lt;b&gt;&amp;</a>"}}, // CDATA becomes plain text
        {u"<a>x<!--c-->y<?pi?></a>", {u"<a>xy</a>"}},
        {u"<a>&lt;&#65;</a>", {u"<a>&lt;A</a>"}},
        {u"< a >", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseAll(c.text), c.expected) << WideToUtf8(c.text);
}

TEST(XMLTagParser, ARunOfTextAndCDataIsOneTextAndBlanksStayInMixedContent)
{
    struct Case {
        const char16_t* xml;
        const char16_t* data; // of the top element
        const char16_t* written;
    };
    const Case cases[] = {
        {u"<body>if (a <![CDATA[<]]> b) return;</body>", u"if (a < b) return;",
         u"<body>if (a &lt; b) return;</body>"},
        {u"<body> x<![CDATA[y]]> <!-- note --><![CDATA[z]]>&amp; </body>", u"xy z&", u"<body> xy z&amp; </body>"},
        // Text, element, text: two runs; the first is the element's text.
        {u"<body> x <b>inner</b>y</body>", u"x", u"<body> x <b>inner</b>y</body>"},
        // Blanks between elements are content where the element holds text or is XHTML...
        {u"<p>Hello <b>x</b> <i>y</i></p>", u"Hello", u"<p>Hello <b>x</b> <i>y</i></p>"},
        {u"<body xmlns='http://www.w3.org/1999/xhtml'><strong>bold</strong> <em>em</em>\n</body>", u"",
         u"<body xmlns=\"http://www.w3.org/1999/xhtml\"><strong>bold</strong> <em>em</em>\n</body>"},
        {u"<body xmlns='http://www.w3.org/1999/xhtml'><p><b>x</b> <i>y</i></p></body>", u"",
         u"<body xmlns=\"http://www.w3.org/1999/xhtml\"><p><b>x</b> <i>y</i></p></body>"},
        // ...and layout elsewhere, also inside XHTML when another namespace begins.
        {u"<query xmlns='jabber:iq:roster'>\n  <item/>\n  <item/>\n</query>", u"",
         u"<query xmlns=\"jabber:iq:roster\"><item/><item/></query>"},
        {u"<body xmlns='http://www.w3.org/1999/xhtml'><x xmlns='urn:x'> <y/> </x></body>", u"",
         u"<body xmlns=\"http://www.w3.org/1999/xhtml\"><x xmlns=\"urn:x\"><y/></x></body>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.xml));
        TXMLTagParser p;
        p.ParseString(c.xml, {});
        const auto tag = p.popTag();
        ASSERT_TRUE(tag);
        EXPECT_EQ(tag->Data(), c.data);
        EXPECT_EQ(tag->XML(), c.written);
    }
}

TEST(XMLTagParser, RepeatedAttributeKeepsTheFirstValue)
{
    EXPECT_EQ(ParseAll(u"<a id='1' id='2'/>"), (Xmls{u"<a id=\"1\"/>"}));
}

TEST(XMLTagParser, HostileNamesNeverEnterATree)
{
    TXMLTagParser p;
    // An element name that is not an XML name drops its whole top-level element.
    EXPECT_EQ(ParseAll(p, u"<m><a\"b/><c/></m><ok/>"), (Xmls{u"<ok/>"}));
    EXPECT_EQ(p.Rejected(), 1);
    // Attribute names that are not XML names are left out...
    EXPECT_EQ(ParseAll(p, u"<m c<d='2' a+b='1' e='3'/>"), (Xmls{u"<m e=\"3\"/>"}));
    EXPECT_EQ(p.Rejected(), 0);
    // ... but a quote in one breaks the tag (the stream cutter refuses it).
    EXPECT_EQ(ParseAll(p, u"<m a\"b='1' e='3'/>"), Xmls{});
    EXPECT_EQ(p.Rejected(), 1);
    EXPECT_EQ(ParseAll(p, u"<>x</><ok/>"), (Xmls{u"<ok/>"}));
}

TEST(XMLTagParser, DepthIsBounded)
{
    TXMLTagParser p;
    p.SetMaxDepth(3);
    EXPECT_EQ(ParseAll(p, u"<a><b><c/></b></a>"), (Xmls{u"<a><b><c/></b></a>"}));
    EXPECT_EQ(ParseAll(p, u"<a><b><c><d/></c></b></a><e/>"), (Xmls{u"<e/>"}));
    EXPECT_EQ(p.Rejected(), 1);

    std::u16string deep;
    for (int i = 0; i < 100000; ++i)
        deep += u"<d>";
    TXMLTagParser q;
    EXPECT_EQ(ParseAll(q, deep + u"<ok/>"), Xmls{});
    EXPECT_EQ(q.Rejected(), 1);
}

TEST(XMLTagParser, DeclarationsInTextAreNotUsed)
{
    EXPECT_EQ(ParseAll(u"<!DOCTYPE m [<!ENTITY e 'EVIL'><!ATTLIST m type CDATA 'set'>]><m>&e;</m>"),
              (Xmls{u"<m>e</m>"}));
}

TEST(XMLTagParser, RoundTripsWhatItSerialises)
{
    const std::u16string_view stanzas[] = {
        u"<message from=\"a@b/c\" id=\"vx1_2\" to=\"d@e\" type=\"chat\"><body>\u4f60\u597d &lt;&amp;&gt; "
        u"'\"</body><active xmlns=\"http://jabber.org/protocol/chatstates\"/></message>",
        u"<iq id=\"1\" type=\"result\"><query xmlns=\"jabber:iq:roster\"><item jid=\"x@y\" name=\"&lt;&quot;&apos;\" "
        u"subscription=\"both\"><group>G</group></item></query></iq>",
        u"<presence><show>away</show><status>\U0001F600</status><c hash=\"sha-1\" node=\"n\" ver=\"v=\"/></presence>",
    };
    for (auto s : stanzas) {
        const auto got = ParseAll(s);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], s);
    }
}

TEST(XMLTagParser, ParseFileReadsUtf8AndKeepsTheQueue)
{
    vxtest::TempDir dir;
    const auto path = (dir.Path() / "prefs.xml").string();
    {
        std::ofstream f(path, std::ios::binary);
        f << "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<prefs>\r\n  <name>\xE4\xB8\xAD</name>\r\n</prefs>\r\n";
    }
    TXMLTagParser p;
    p.ParseString(u"<first/>", {});
    p.ParseFile(path);
    p.ParseFile((dir.Path() / "missing.xml").string());
    ASSERT_EQ(p.Count(), 2);
    EXPECT_EQ(p.popTag()->Name(), u"first");
    auto prefs = p.popTag();
    EXPECT_EQ(prefs->GetBasicText(u"name"), u"\u4e2d");
}

} // namespace
} // namespace vx

namespace vx {
namespace {

TEST(XMLTagParser, ParsedTreesCanBeChangedLikeBuiltOnes)
{
    auto t = CreateTagFromXML(u"<message to='a' type='chat' x-custom='1'><body>hi</body>tail</message>");
    ASSERT_TRUE(t);
    t->setAttribute(u"id", u"42");
    t->removeAttribute(u"type");
    t->setAttribute(u"x-custom", u"2");
    auto* body = t->GetFirstTag(u"body");
    static_cast<TXMLCData*>(*body->Nodes().begin())->Set_Text(u"a longer text than before");
    t->AddBasicTag(u"thread", u"t1");
    EXPECT_EQ(t->XML(), u"<message id=\"42\" to=\"a\" x-custom=\"2\"><body>a longer text than before</body>tail"
                        u"<thread>t1</thread></message>");
    const TXMLTag copy(*t);
    t.reset();
    EXPECT_EQ(copy.XML(), u"<message id=\"42\" to=\"a\" x-custom=\"2\"><body>a longer text than before</body>tail"
                          u"<thread>t1</thread></message>");
}

TEST(XMLTagParser, LongAttributeValuesKeepTheirOrder)
{
    const WideString big(70000, u'v');
    auto t = CreateTagFromXML(u"<a zz='1' " + WideString(u"long='") + big + u"' id='x' to='y'/>");
    ASSERT_TRUE(t);
    const TAttrList& a = t->Attributes();
    ASSERT_EQ(a.Count(), 4);
    EXPECT_EQ(a.Name(0), u"id");
    EXPECT_EQ(a.Name(1), u"long");
    EXPECT_EQ(a.Value(1).size(), 70000u);
    EXPECT_EQ(a.Name(3), u"zz");
    t->setAttribute(u"b", big);
    EXPECT_EQ(t->Attributes().Count(), 5);
    EXPECT_EQ(t->GetAttribute(u"b"), big);
    EXPECT_EQ(t->GetAttribute(u"to"), u"y");
}

// A parsed tree's nodes share blocks that live as long as its root; a node
// removed or cleared from it must still be reported when used afterwards.
TEST(XMLTagParser, UsingARemovedParsedNodeIsReportedUnderTheSanitizer)
{
#ifndef KELVO_TEST_ASAN
    GTEST_SKIP() << "only under AddressSanitizer";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto read = [](const TXMLNode* n) {
        volatile XMLNodeType type = n->NodeType();
        (void)type;
    };
    auto t = CreateTagFromXML(u"<iq id='1'><query xmlns='q'><item jid='a'>text</item></query><x/></iq>");
    ASSERT_TRUE(t);
    const TXMLTag* query = t->GetFirstTag(u"query");
    const TXMLTag* item = query->GetFirstTag(u"item");
    const TXMLNode* text = *item->Nodes().begin();
    const TXMLTag* x = t->GetFirstTag(u"x");
    ASSERT_TRUE(x);
    t->RemoveTag(query);
    EXPECT_EQ(t->XML(), u"<iq id=\"1\"><x/></iq>");
    EXPECT_DEATH(read(query), "use-after-poison");
    EXPECT_DEATH(read(item), "use-after-poison");
    EXPECT_DEATH(read(text), "use-after-poison");
    read(x);
    t->ClearTags();
    EXPECT_DEATH(read(x), "use-after-poison");
#endif
}

// The blocks of a freed tree serve the next trees built on the thread: those
// come out whole, whatever their sizes, and the freed tree stays gone (a use
// of it is still reported under the sanitizer).
TEST(XMLTagParser, TreesBuiltInTheBlocksOfFreedOnesAreWholeAndTheFreedOnesStayGone)
{
    std::vector<WideString> texts;
    for (const std::size_t items : {0, 1, 12, 150, 2000}) {
        WideString text = u"<iq id='r" + Utf8ToWide(std::to_string(items)) + u"'><query xmlns='jabber:iq:roster'>";
        for (std::size_t i = 0; i < items; ++i)
            text += u"<item jid='c" + Utf8ToWide(std::to_string(i)) + u"@kelvo.test' name='\u540c'><group>g</group></item>";
        texts.push_back(text + u"</query></iq>");
    }
    std::vector<WideString> first;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<TXMLTag>> trees;
        for (const WideString& text : texts) {
            trees.push_back(CreateTagFromXML(text));
            ASSERT_TRUE(trees.back());
            if (round == 0)
                first.push_back(trees.back()->XML());
            else
                EXPECT_EQ(trees.back()->XML(), first[trees.size() - 1]) << round;
        }
        // Freed in another order than built, so blocks change hands.
        std::reverse(trees.begin() + std::ptrdiff_t(round % 2), trees.end());
    }
#ifdef KELVO_TEST_ASAN
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto tree = CreateTagFromXML(texts[2]);
    const TXMLTag* query = tree->GetFirstTag(u"query");
    tree.reset();
    EXPECT_DEATH(
        [&] {
            volatile XMLNodeType type = query->NodeType();
            (void)type;
        }(),
        "use-after-poison|heap-use-after-free");
#endif
}

// A parsed tree whose nodes were given something of their own (a value
// changed, a cached namespace, a child or text built by code, a name block)
// frees all of it with the tree; the sanitizer's leak check sees any that is
// not.
TEST(XMLTagParser, WhatNodesOfAParsedTreeWereGivenIsFreedWithTheTree)
{
    const WideString text = u"<message id='m1'><body>hi</body><x xmlns='urn:x'><y a='1'/>tail</x><z/></message>";
    const std::function<void(TXMLTag&)> changes[] = {
        [](TXMLTag& m) { m.GetFirstTag(u"x")->GetFirstTag(u"y")->setAttribute(u"b", u"2"); },
        [](TXMLTag& m) { m.GetFirstTag(u"body")->setAttribute(u"xml:lang", u"en"); },
        [](TXMLTag& m) { (void)m.GetFirstTag(u"x")->Namespace(); },
        [](TXMLTag& m) { m.GetFirstTag(u"z")->AddTag(u"w")->AddCData(u"built"); },
        [](TXMLTag& m) { m.GetFirstTag(u"x")->addInsertedXML(u"<raw/>"); },
        [](TXMLTag& m) { m.GetFirstTag(u"x")->GetFirstTag(u"y")->AssignTag(TXMLTag(u"renamed-element")); },
        [](TXMLTag& m) { m.RemoveTag(m.GetFirstTag(u"x")); },
        [](TXMLTag& m) { m.GetFirstTag(u"x")->ClearAll(); },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        std::unique_ptr<TXMLTag> tree = CreateTagFromXML(text);
        ASSERT_TRUE(tree);
        changes[i](*tree);
        EXPECT_FALSE(tree->XML().empty()) << i;
        tree.reset();
    }
}

} // namespace
} // namespace vx
