#include "REZAVoz/oxel/stream/StreamCutter.h"
#include "REZAVoz/oxel/xml/XMLTagParser.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

using namespace vx;

namespace {

struct Outcome {
    std::vector<WideString> fragments;
    bool ended = false;
    bool operator==(const Outcome&) const = default;
};

Outcome Feed(const std::vector<WideString>& pieces, std::size_t maxStanza = TStreamCutter::kDefaultMaxStanza)
{
    TStreamCutter cutter(u"stream:stream", maxStanza);
    Outcome out;
    for (const auto& piece : pieces) {
        auto r = cutter.Push(piece);
        out.fragments.insert(out.fragments.end(), r.fragments.begin(), r.fragments.end());
        out.ended = out.ended || r.streamEnded;
    }
    return out;
}

// The same text one character at a time.
Outcome FeedByCharacter(const std::vector<WideString>& pieces)
{
    std::vector<WideString> single;
    for (const auto& piece : pieces)
        for (char16_t c : piece)
            single.emplace_back(1, c);
    return Feed(single);
}

std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    for (const auto& f : o.fragments)
        os << "[" << WideToUtf8(f) << "]";
    return os << (o.ended ? " ended" : "");
}

const WideString kHeader =
    u"<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' id='1' version='1.0'>";

} // namespace

TEST(StreamCutter, CutsTheStreamIntoFragments)
{
    struct Case {
        const char* name;
        std::vector<WideString> pieces;
        Outcome expected;
    };
    const Case cases[] = {
        {"declaration and header give the header alone",
         {u"<?xml version='1.0'?>" + kHeader},
         {{kHeader}}},
        {"two stanzas in one piece", {u"<presence/><message><body>x</body></message>"},
         {{u"<presence/>", u"<message><body>x</body></message>"}}},
        {"a stanza over three pieces", {u"<message><bo", u"dy>hi</body></mes", u"sage>"},
         {{u"<message><body>hi</body></message>"}}},
        {"an empty presence with nothing after it", {u"<presence/>"}, {{u"<presence/>"}}},
        {"a message without blanks", {u"<message><body>hi</body></message>"}, {{u"<message><body>hi</body></message>"}}},
        {"nested element of the same name", {u"<message><message>x</message></message><presence/>"},
         {{u"<message><message>x</message></message>", u"<presence/>"}}},
        {"keep-alive blanks give nothing", {u"    ", u"\r\n\t "}, {}},
        {"blanks between stanzas are dropped", {u"<a/>    <b/>"}, {{u"<a/>", u"<b/>"}}},
        {"the end tag first ends the stream and nothing after counts", {u"</stream:stream><message/>"}, {{}, true}},
        {"the end tag after a stanza in the same piece", {u"<presence/></stream:stream>"}, {{u"<presence/>"}, true}},
        {"the end tag split over pieces", {u"<presence/></stream:st", u"ream>"}, {{u"<presence/>"}, true}},
        {"'>' and '/>' inside attribute values",
         {u"<message id='a>b' to=\"c/>d\"><body>x</body></message>"},
         {{u"<message id='a>b' to=\"c/>d\"><body>x</body></message>"}}},
        {"tags inside CDATA", {u"<message><body><![CDATA[</message><x/>]]></body></message>"},
         {{u"<message><body><![CDATA[</message><x/>]]></body></message>"}}},
        {"a comment inside a stanza", {u"<iq><!-- </iq> --></iq>"}, {{u"<iq><!-- </iq> --></iq>"}}},
        {"top-level comments and instructions are dropped", {u"<!-- hi --><?pi x?><a/>"}, {{u"<a/>"}}},
        {"predefined entities and character references pass",
         {u"<m a='&amp;&#60;'>&lt;&gt;&amp;&apos;&quot;&#65;&#x1F600;</m>"},
         {{u"<m a='&amp;&#60;'>&lt;&gt;&amp;&apos;&quot;&#65;&#x1F600;</m>"}}},
        {"the header's attributes may hold '>'", {u"<stream:stream id='a>b'><a/>"},
         {{u"<stream:stream id='a>b'>", u"<a/>"}}},
        {"an empty element with a blank before '/>'", {u"<presence />"}, {{u"<presence />"}}},
        {"blanks around '=' and tabs and line breaks between attributes",
         {u"<a b = 'x'\tc=\"y\"\r\nd='z'/><e f='1'g='2'>t</e>"},
         {{u"<a b = 'x'\tc=\"y\"\r\nd='z'/>", u"<e f='1'g='2'>t</e>"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Feed(c.pieces), c.expected) << c.name;
        EXPECT_EQ(FeedByCharacter(c.pieces), c.expected) << c.name << " (one character at a time)";
    }
}

TEST(StreamCutter, WhatAStreamMayNotCarryIsRefusedAfterTheGoodFragmentsBeforeIt)
{
    struct Case {
        WideString text;
        std::vector<WideString> good;
        const char* condition;
    };
    const Case cases[] = {
        {u"hello", {}, kNotWellFormed},
        {u"<a/>x", {u"<a/>"}, kNotWellFormed},
        {u"<a/><b>1</b></message>", {u"<a/>", u"<b>1</b>"}, kNotWellFormed},
        {u"<![CDATA[x]]>", {}, kNotWellFormed},
        {u"<!DOCTYPE x [<!ENTITY e 'v'>]><a/>", {}, kRestrictedXml},
        {u"<a/><!ENTITY e 'v'>", {u"<a/>"}, kRestrictedXml},
        {u"<m><!DOCTYPE x></m>", {}, kRestrictedXml},
        {u"<m>&nbsp;</m>", {}, kRestrictedXml},
        {u"<m a='&e;'/>", {}, kRestrictedXml},
        {u"<m>a & b</m>", {}, kNotWellFormed},
        {u"<m>&#1;</m>", {}, kNotWellFormed},
        {u"<m>&#X41;</m>", {}, kNotWellFormed},
        {u"<m>\u0001</m>", {}, kNotWellFormed},
        {u"<m>\uFFFE</m>", {}, kNotWellFormed},
        {WideString(u"<\0/>", 4), {}, kNotWellFormed},
        {u"<m a='<'/>", {}, kNotWellFormed},
    };
    for (const auto& c : cases) {
        for (const bool byCharacter : {false, true}) {
            TStreamCutter cutter;
            TStreamCutter::Result r;
            const auto take = [&](WideStringView piece) {
                auto part = cutter.Push(piece);
                r.fragments.insert(r.fragments.end(), part.fragments.begin(), part.fragments.end());
                if (r.error.empty()) {
                    r.error = part.error;
                    r.condition = part.condition;
                }
            };
            if (byCharacter)
                for (std::size_t i = 0; i < c.text.size(); ++i)
                    take(WideStringView(c.text).substr(i, 1));
            else
                take(c.text);
            EXPECT_FALSE(r.error.empty()) << WideToUtf8(c.text);
            EXPECT_EQ(r.condition, c.condition) << WideToUtf8(c.text) << ": " << r.error;
            EXPECT_EQ(r.fragments, c.good) << WideToUtf8(c.text);
            EXPECT_TRUE(cutter.Push(u"<c/>").fragments.empty()); // nothing more until Reset
        }
    }
}

// A start tag the tag parser would read as another number of elements (or as
// an element the cutter did not count) breaks the framing: the cutter ends the
// stream, and the parser refuses the same text whole, whatever reaches it.
TEST(StreamCutter, AStartTagTheParserWouldReadOtherwiseEndsTheStream)
{
    const WideStringView broken[] = {
        u"<m/x><b></b></m>",       // "/" after the name, not before ">"
        u"<a !/>",                 // a character that cannot start an attribute
        u"<a b='1' !>",            //  ... after an attribute
        u"<a b='1'!/>",            //  ... right after a value
        u"<a 1='x'/>",             //  ... a digit
        u"<a =''/>",               //  ... "=" without a name
        u"<a / >",                 // "/" and ">" apart
        u"<a b='1'/x><c/></a>",    // "/" after a value, not before ">"
        u"<a b></a>",              // an attribute without a value
        u"<a b/>",                 //  ... before "/>"
        u"<a b c='1'/>",           //  ... before another attribute
        u"<a b=1/>",               // a value without quotes
        u"<a b= />",               //  ... none at all
        u"< a/>",                  // no name
        u"<></>",                  //  ... nor anything
        u"<c xmlns='x' t\" id=\"1\"></c>", // a quote in an attribute's name
        u"<a t\"='1'/>",            //  ... right before "="
        u"<a t'=\"1\"/>",           //  ... the other quote
    };
    for (const WideStringView text : broken) {
        SCOPED_TRACE(WideToUtf8(text));
        for (const bool byCharacter : {false, true}) {
            TStreamCutter cutter;
            std::vector<WideString> fragments;
            std::string condition;
            const auto take = [&](WideStringView piece) {
                const auto part = cutter.Push(piece);
                fragments.insert(fragments.end(), part.fragments.begin(), part.fragments.end());
                if (condition.empty())
                    condition = part.condition;
            };
            const WideString all = u"<ok/>" + WideString(text) + u"<ok/>";
            if (byCharacter)
                for (std::size_t i = 0; i < all.size(); ++i)
                    take(WideStringView(all).substr(i, 1));
            else
                take(all);
            EXPECT_EQ(condition, kNotWellFormed);
            EXPECT_EQ(fragments, std::vector<WideString>{u"<ok/>"});
        }
        // What the parse thread does with such text: nothing of it is built.
        TXMLTagParser parser;
        parser.ParseString(text, u"stream:stream");
        EXPECT_EQ(parser.Count(), 0);
        EXPECT_EQ(parser.Rejected(), 1);
    }
}

// What the cutter hands on as one stanza is one element to the parse
// thread's parser too, however odd its inside.
TEST(StreamCutter, EveryFragmentIsOneElementToTheParser)
{
    const WideString stanzas[] = {
        u"<m><stream:stream><a/></stream:stream><c/></m>", // the header's name inside a stanza
        u"<m><stream:stream/><c/></m>",
        u"<m><a></a  ><c/></m>",                             // blanks after an end tag's name
        u"<m><a></a b='>'><c/></m>",                         // an end tag ends at its first ">"
        u"<m a='&lt;/m&gt;' b=\"'\">t</m>",                 // quotes and markup inside values
        u"<m><![CDATA[</m>]]><!-- </m> --><?pi </m>?></m>",
    };
    for (const WideString& stanza : stanzas) {
        SCOPED_TRACE(WideToUtf8(stanza));
        const Outcome cut = Feed({kHeader + stanza});
        ASSERT_EQ(cut.fragments.size(), 2u);
        EXPECT_EQ(cut.fragments[1], stanza);
        TXMLTagParser parser;
        parser.ParseString(stanza, u"stream:stream");
        EXPECT_EQ(parser.Rejected(), 0);
        EXPECT_EQ(parser.Count(), 1);
    }
}

// Past the soft bounds (size or depth) a stanza is read past alone: what is
// kept of it is a note of its name, id, sender and type; the stanzas around it
// go on. Past the hard bounds, and for the stream header, the stream ends.
TEST(StreamCutter, StanzasPastTheSoftBoundsAreDroppedAloneWithANote)
{
    using Dropped = TStreamCutter::Dropped;
    const TStreamCutter::Limits limits{64, 4, 256, 8};
    const WideString x100(100, u'x');
    struct Case {
        const char* name;
        WideString text;
        std::vector<Dropped> dropped;
        std::vector<WideString> fragments;
        std::string error;
    };
    const Case cases[] = {
        {"past the size",
         u"<iq type='get' id='a' from='b@c/d'><q>" + x100 + u"</q></iq><ok/>",
         {{0, u"iq", u"a", u"b@c/d", u"get", "size"}},
         {u"<ok/>"},
         ""},
        {"references in its attributes and a reference cut by the reads",
         u"<iq id='&lt;1' type='set'>" + x100 + u"&amp;" + x100 + u"</iq><ok/>",
         {{0, u"iq", u"<1", u"", u"set", "size"}},
         {u"<ok/>"},
         ""},
        {"its start tag alone past the size", u"<ok/><message id='" + x100 + u"'>t</message>",
         {{1, u"message", u"", u"", u"", "size"}}, {u"<ok/>"}, ""},
        {"a name across the size", u"<m id='n'><" + WideString(100, u'n') + u" a='1'/></m><ok/>",
         {{0, u"m", u"n", u"", u"", "size"}}, {u"<ok/>"}, ""},
        {"past the depth", u"<message id='m'><a><b><c><d>t</d></c></b></a></message><ok/>",
         {{0, u"message", u"m", u"", u"", "depth"}}, {u"<ok/>"}, ""},
        {"an empty element past the depth", u"<m id='e'><a><b><c/><c><d/></c></b></a></m><ok/>",
         {{0, u"m", u"e", u"", u"", "depth"}}, {u"<ok/>"}, ""},
        {"at the depth", u"<m><a><b><c/></b></a></m>", {}, {u"<m><a><b><c/></b></a></m>"}, ""},
        // A request only too deep keeps its text, for an answer that echoes it.
        {"a request past the depth",
         u"<iq type='get' xml:lang='fr'><a><b><c><d/></c></b></a></iq><ok/>",
         {{0, u"iq", u"", u"", u"get", "depth", u"", u"", u"fr",
           u"<iq type='get' xml:lang='fr'><a><b><c><d/></c></b></a></iq>"}},
         {u"<ok/>"},
         ""},
        {"a request past the depth, then the size",
         u"<iq type='set' id='r'><a><b><c><d>" + x100 + u"</d></c></b></a></iq><ok/>",
         {{0, u"iq", u"r", u"", u"set", "size"}},
         {u"<ok/>"},
         ""},
        {"an answer past the depth", u"<iq type='result' id='s'><a><b><c><d/></c></b></a></iq><ok/>",
         {{0, u"iq", u"s", u"", u"result", "depth"}}, {u"<ok/>"}, ""},
        {"two in a row", u"<a id='1'>" + x100 + u"</a><b id='2'>" + x100 + u"</b><ok/>",
         {{0, u"a", u"1", u"", u"", "size"}, {0, u"b", u"2", u"", u"", "size"}}, {u"<ok/>"}, ""},
        {"past the hard size", u"<ok/><m>" + x100 + x100 + x100 + u"</m><ok/>", {}, {u"<ok/>"},
         "Stanza too large"},
        {"past the hard depth", u"<ok/><m><a><b><c><d><e><f><g><h/></g></f></e></d></c></b></a></m><ok/>", {},
         {u"<ok/>"}, "Elements nested too deep"},
        {"the stream header past the size", u"<stream:stream id='" + x100 + u"'>", {}, {}, "Stream header too large"},
        // A stream error past the size keeps its condition and the start of its text.
        {"a stream error past the size",
         u"<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
         u"<text xmlns='urn:ietf:params:xml:ns:xmpp-streams'>" + x100 + u"&amp;y</text></stream:error><ok/>",
         {{0, u"stream:error", u"", u"", u"", "size", u"conflict", x100 + u"&amp;y"}},
         {u"<ok/>"},
         ""},
        {"a stream error whose condition follows its text",
         u"<stream:error><text>" + x100 + u"</text><host-gone/><text>second</text></stream:error><ok/>",
         {{0, u"stream:error", u"", u"", u"", "size", u"host-gone", x100 + u"second"}},
         {u"<ok/>"},
         ""},
    };
    for (const Case& c : cases) {
        for (const bool byCharacter : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byCharacter ? ", by character" : ""));
            TStreamCutter cutter(u"stream:stream", limits);
            std::vector<WideString> fragments;
            std::vector<Dropped> dropped;
            std::string error;
            std::string condition;
            std::size_t mostPending = 0;
            const auto take = [&](WideStringView piece) {
                auto part = cutter.Push(piece);
                for (Dropped& d : part.dropped) {
                    // Counted from the start, not from the push.
                    d.after += fragments.size();
                    dropped.push_back(d);
                }
                fragments.insert(fragments.end(), part.fragments.begin(), part.fragments.end());
                if (error.empty()) {
                    error = part.error;
                    condition = part.condition;
                }
                mostPending = std::max(mostPending, cutter.Pending());
            };
            if (byCharacter)
                for (std::size_t i = 0; i < c.text.size(); ++i)
                    take(WideStringView(c.text).substr(i, 1));
            else
                take(c.text);
            EXPECT_EQ(fragments, c.fragments);
            EXPECT_EQ(dropped, c.dropped);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(condition, c.error.empty() ? "" : kPolicyViolation);
            // What is read past is not kept: one character at a time, at
            // most the soft bound is held (plus a reference's start).
            if (byCharacter) {
                EXPECT_LE(mostPending, limits.maxStanza + 8);
            }
        }
    }
}

TEST(StreamCutter, OneStanzaIsBoundedAndMemoryDoesNotGrowPastTheBound)
{
    // The hard bound alone (equal to the soft one).
    TStreamCutter cutter(u"stream:stream", TStreamCutter::Limits{1000, 256, 1000, 10000});
    cutter.Push(u"<message><body>");
    const WideString chunk(100, u'x');
    std::size_t pushed = 0;
    std::string error;
    for (int i = 0; i < 100 && error.empty(); ++i) {
        error = cutter.Push(chunk).error;
        if (error.empty())
            pushed += chunk.size();
        EXPECT_LE(cutter.Pending(), 1000u + chunk.size());
    }
    EXPECT_EQ(error, "Stanza too large");
    EXPECT_LT(pushed, 1000u);

    // A stanza of exactly the bound passes; cut fragments no longer count.
    TStreamCutter fits(u"stream:stream", 20);
    const WideString stanza = u"<a>" + WideString(13, u'x') + u"</a>"; // 20 characters
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fits.Push(stanza).fragments, std::vector<WideString>{stanza});
}

// An end tag between stanzas ends the stream when it is the stream's and
// breaks it otherwise, however long it is and wherever the reads end (past the
// size bound its start is no longer held).
TEST(StreamCutter, AnEndTagBetweenStanzasEndsOrBreaksTheStreamWhereverTheReadsEnd)
{
    const TStreamCutter::Limits limits{20, 8, 1024, 16};
    struct Case {
        std::string text;
        bool ends; // else: "End tag outside an element"
    };
    const Case cases[] = {
        {"</" + std::string(70, 'x') + "\n</stream:stream>", false},
        {"</stream:streamx>", false},
        {"</stream:strea>", false},
        {"</ stream:stream>", false},
        {"</stream:stream" + std::string(40, ' ') + "x>", false},
        {"</stream:stream>", true},
        {"</stream:stream" + std::string(40, ' ') + "\t\n>", true},
    };
    for (const Case& c : cases) {
        const std::string text = "<a/>" + c.text;
        // Reads of every size, and every cut in two.
        std::vector<std::vector<std::string>> splits;
        for (std::size_t n = 1; n <= text.size(); ++n) {
            std::vector<std::string> reads;
            for (std::size_t at = 0; at < text.size(); at += n)
                reads.push_back(text.substr(at, n));
            splits.push_back(reads);
        }
        for (std::size_t cut = 1; cut < text.size(); ++cut)
            splits.push_back({text.substr(0, cut), text.substr(cut)});
        for (const auto& reads : splits) {
            TStreamCutter cutter(u"stream:stream", limits);
            bool ended = false;
            std::string error;
            for (const std::string& read : reads) {
                const TStreamCutter::Cut& cut = cutter.PushUtf8(read);
                ended = ended || cut.streamEnded;
                error += cut.error;
            }
            EXPECT_EQ(ended, c.ends) << c.text << " in reads of " << reads.front().size();
            EXPECT_EQ(error, c.ends ? "" : "End tag outside an element") << c.text << " in reads of " << reads.front().size();
        }
    }
}

TEST(StreamCutter, EveryFragmentIsCountedTheSameWhereverTheReadsEnd)
{
    // Comments and instructions count like stanzas, up to their last character.
    for (const WideString& kind : {WideString(u"<!--x-->"), WideString(u"<?p x?>")}) {
        const WideString head = kind.substr(0, kind.size() - 3);
        const WideString tail = kind.substr(kind.size() - 3);
        const WideString fits = head + WideString(20 - kind.size(), u'y') + tail; // 20 characters
        const WideString over = head + WideString(21 - kind.size(), u'y') + tail; // 21 characters
        for (std::size_t cut = 1; cut < 21; ++cut) {
            TStreamCutter a(u"stream:stream", 20);
            std::string error = a.Push(fits.substr(0, std::min(cut, fits.size()))).error;
            if (cut < fits.size())
                error += a.Push(fits.substr(cut)).error;
            EXPECT_EQ(error, "") << WideToUtf8(fits) << " cut at " << cut;
            EXPECT_EQ(a.Push(u"<b/>").fragments, std::vector<WideString>{u"<b/>"});

            TStreamCutter b(u"stream:stream", TStreamCutter::Limits{20, 256, 20, 10000});
            const auto first = b.Push(over.substr(0, cut));
            const auto second = b.Push(over.substr(cut));
            EXPECT_EQ(first.error + second.error, "Stanza too large") << WideToUtf8(over) << " cut at " << cut;
            EXPECT_EQ(first.condition + second.condition, kPolicyViolation);
        }
    }
}

TEST(StreamCutter, ResetStartsAfreshForANewStream)
{
    TStreamCutter cutter;
    cutter.Push(u"<message><body>half");
    EXPECT_GT(cutter.Pending(), 0u);
    cutter.Reset();
    EXPECT_EQ(cutter.Pending(), 0u);
    EXPECT_EQ(cutter.Push(kHeader).fragments, std::vector<WideString>{kHeader});
}

namespace {

// A tree as text, every text node with its kind, so that a text split in two
// or kept whole shows.
void Dump(const TXMLTag& tag, WideString& out)
{
    out += u"<" + WideString(tag.Name());
    for (const auto& a : tag.Attributes())
        out += u" " + WideString(a.Name) + u"=[" + WideString(a.Value) + u"]";
    out += u">";
    for (TXMLNode* node : tag.Nodes()) {
        if (node->IsTag()) {
            Dump(*static_cast<TXMLTag*>(node), out);
        } else {
            const auto* text = static_cast<TXMLCData*>(node);
            out += (text->IsCDataSection() ? u"{cdata:" : u"{text:") + WideString(text->Data()) + u"}";
        }
    }
    out += u"</>";
}

WideString Dumped(const TXMLTag* tag)
{
    WideString out;
    if (tag)
        Dump(*tag, out);
    return out;
}

// The fragments of the text pushed in the given pieces, each as the tree
// built from the cutter's spans (empty when rejected) and as the tag parser
// reads the fragment on its own.
struct Trees {
    std::vector<WideString> built;
    std::vector<WideString> parsed;
};

// `handed`: each cut is handed over (as to the socket reader's builder) and
// built only after the next piece was pushed.
Trees BuildAndParse(const std::vector<WideString>& pieces, const TStreamCutter::Limits& limits = {},
                    bool handed = false)
{
    TStreamCutter cutter(u"stream:stream", limits);
    TXMLTagParser builder;
    TXMLTagParser parser;
    Trees trees;
    TStreamCutter::Cut held;
    const auto build = [&](const TStreamCutter::Cut& cut) {
        for (std::size_t i = 0; i < cut.fragments.size(); ++i) {
            const std::unique_ptr<TXMLTag> built = builder.BuildCut(cut.fragments[i], cut.Spans(i), u"stream:stream");
            trees.built.push_back(Dumped(built.get()));
            parser.ParseString(cut.fragments[i], u"stream:stream");
            const std::unique_ptr<TXMLTag> parsed = parser.popTag();
            EXPECT_EQ(parser.Count(), 0);
            trees.parsed.push_back(Dumped(parsed.get()));
        }
    };
    for (const WideString& piece : pieces) {
        const TStreamCutter::Cut& cut = cutter.PushText(piece);
        EXPECT_EQ(cut.error, "");
        EXPECT_FALSE(cut.badNames);
        if (!handed) {
            build(cut);
            continue;
        }
        build(held);
        cutter.Handover(held);
    }
    build(held);
    return trees;
}

} // namespace

// The tree built from what the cutter saw is the tag parser's tree of the
// fragment, wherever the reads end.
TEST(StreamCutter, TreesBuiltFromTheCutterSpansAreTheParsersTrees)
{
    const WideString stanzas[] = {
        // Several values with references, each short and decoded on its own.
        u"<m a='&lt;' b='&amp;x' c='&#65;&#x42;' d='&quot;&apos;' e='&#x1F600;' f='plain'/>",
        u"<m>a &lt;b&gt; &#x1F600;&amp;<b>&#32;</b>  <c> </c></m>", // text with references, blank text
        u"<m>a<!-- x -->b<?pi y?>c<![CDATA[ <raw> &amp; ]]>d<![CDATA[plain]]><![CDATA[ ]]></m>",
        u"<m x:y='1' y='2' y='3' z = \"4\"\t><e/><e\n/><a></b><c/></m>", // repeated names, blanks, odd end tag
        u"<m a='\t&#10;\n'>\u00e9\u4e2d<\u00e9l \u00e9='v'/></m>",
        u"<m><a><b><c>deep</c></b></a>tail</m>",
        u"<stream:stream xmlns='jabber:client'>", // the header: finished at its start tag
        u"<m><stream:stream/><stream:stream>in</stream:stream></m>",
        // Runs of text and CDATA are one text; blanks stay in mixed content only.
        u"<m><body>if (a <![CDATA[<]]> b) &amp;<!-- c --> <![CDATA[x]]></body><q> <i/> </q></m>",
        u"<html xmlns='http://jabber.org/protocol/xhtml-im'><body xmlns='http://www.w3.org/1999/xhtml'> "
        u"<strong>b</strong> <em>e <u>u</u></em> <x xmlns='urn:x'> <y/> </x></body></html>",
        u"<p>Hello <b>x</b> <i>y</i></p>",
        // Common names among others that differ from one by a character or
        // by their length; the last "xmlns" decides what the blanks are.
        u"<iq type='get' id='a1' to='x@y/z' from='y' xmlns='jabber:client'><query xmlns='jabber:iq:roster' "
        u"ver='1'><item jid='a@b' name='&lt;n&gt;' subscription='both'><group>G</group></item></query></iq>",
        u"<m fron='1' typ='2' types='3' xmlnsx='4' xml:lan='5' subscriptions='6' i='7' mime-typ='8'/>",
        u"<bodyy><bod/><query2/><Message/><x> <y/> </x></bodyy>",
        u"<m xmlns='http://www.w3.org/1999/xhtml' xmlns='urn:x'> <b/> <c xmlns='urn:y' "
        u"xmlns='http://www.w3.org/1999/xhtml'> <d/> </c></m>",
    };
    for (const WideString& stanza : stanzas) {
        SCOPED_TRACE(WideToUtf8(stanza));
        // A stanza before it leaves spans behind in the first read.
        for (std::size_t cut = 0; cut <= stanza.size(); ++cut) {
            for (const bool handed : {false, true}) {
                const Trees trees = BuildAndParse({u"<p a='1'/>" + stanza.substr(0, cut), stanza.substr(cut)}, {}, handed);
                ASSERT_EQ(trees.built.size(), 2u);
                EXPECT_EQ(WideToUtf8(trees.built[1]), WideToUtf8(trees.parsed[1])) << "cut at " << cut << ", handed " << handed;
            }
        }
    }
}

// Names a tree shares are matched whole: one that differs from a shared name
// by a character or by its length keeps its own text, as element and as
// attribute, built from the spans or parsed.
TEST(StreamCutter, NamesCloseToSharedOnesKeepTheirOwnText)
{
    for (const WideString name : {u"fron", u"frm", u"froms", u"tyPe", u"typ", u"xmlnz", u"xml:lan", u"subscriptiom",
                                  u"i", u"iqq", u"mime-typo", u"stream:streak", u"from", u"xmlns:stream"}) {
        SCOPED_TRACE(WideToUtf8(name));
        const WideString expected = u"<" + name + u" " + name + u"=[v]></>";
        const Trees trees = BuildAndParse({u"<" + name + u" " + name + u"='v'/>"});
        ASSERT_EQ(trees.built.size(), 1u);
        EXPECT_EQ(trees.built[0], expected);
        EXPECT_EQ(trees.parsed[0], expected);
    }
}

TEST(StreamCutter, SpansOfAFragmentPastTheBoundOnlyAtItsEndStay)
{
    // The header and an empty element end one character past the bound: they
    // are still handed on (the bound is tested after), and so are their spans.
    const TStreamCutter::Limits limits{20, 8, 1024, 16};
    const WideString header = u"<stream:stream a='1'>"; // 21 characters
    const WideString empty = u"<m a='1' b='22222'/>";    // 20 characters
    const WideString over = u"<m a='1' b='333333'/>";    // 21 characters
    for (const bool handed : {false, true}) {
        const Trees trees = BuildAndParse({header + empty, over + empty}, limits, handed);
        ASSERT_EQ(trees.built.size(), 4u);
        EXPECT_EQ(trees.built, trees.parsed);
        EXPECT_EQ(trees.built[0], u"<stream:stream a=[1]></>");
        EXPECT_EQ(trees.built[2], u"<m a=[1] b=[333333]></>");
    }
}

TEST(StreamCutter, ABadlyNamedElementIsRejectedWhole)
{
    // "#TEXT" and "#CDATA" are among the names a tree shares, but no XML names.
    for (const WideString stanza :
         {u"<m><1a/></m>", u"<m><a-></a-><b.c/><-x/></m>", u"<9/>", u"<m><#TEXT/></m>", u"<#CDATA>x</#CDATA>"}) {
        TStreamCutter cutter;
        const TStreamCutter::Cut& cut = cutter.PushText(stanza);
        ASSERT_EQ(cut.fragments.size(), 1u) << WideToUtf8(stanza);
        // Only the tag parser's own test may build it.
        EXPECT_TRUE(cut.badNames);
        TXMLTagParser builder;
        EXPECT_EQ(builder.BuildCut(cut.fragments[0], cut.Spans(0), u"stream:stream"), nullptr);
        EXPECT_EQ(builder.Rejected(), 1);
    }
}
