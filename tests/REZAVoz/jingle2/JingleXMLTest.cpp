// The typed Jingle elements: parsing and building, as tables of cases.
#include "REZAVoz/jingle2/VxJingle2XML.h"
#include "platform/com/Errors.h"

#include <gtest/gtest.h>

using namespace vx;

namespace {

// Checks the typed Jingle elements in both directions. Building starts from an empty element,
// fills it through setters and owned children, and compares the whole XML string. Reading goes
// through Parse, where CreateTagFromXML makes a plain tag tree and CreateFrom turns it into a
// typed session, whose getters are then compared with a table. Other cases look at copies, lookups
// and which getters add a child that was not there.
std::unique_ptr<TVxJingleXMLSession> Parse(const char16_t* xml)
{
    auto tag = CreateTagFromXML(xml);
    EXPECT_TRUE(tag);
    return TVxJingelTag::CreateFrom<TVxJingleXMLSession>(*tag);
}

TEST(JingleXML, BuildsTheStanzasAsTheyGoOnTheWire)
{
    TVxJingleXMLSession iq;
    iq.SetID(u"j1");
    iq.SetToJID(u"bob@kelvo.test/pc");
    iq.SetTypes(u"set");
    iq.SetAction(u"session-initiate");
    iq.SetInitiator(u"alice@kelvo.test/pc");
    iq.SetSessionID(u"S1");
    // The session is still without content here, so the getter makes one and hands back a pointer
    // to the child inside the session. Transport and DescInfo do the same for the content below.
    TVxJingleXMLContent* content = iq.Content();
    content->SetCreateor(u"initiator");
    content->SetContentName(u"voice");
    auto candidate = std::make_unique<TVxJingleXMLCandidate>();
    candidate->SetID(u"C1");
    candidate->SetIP(u"127.0.0.1");
    candidate->SetPort(10005);
    candidate->SetTypes(u"host");
    // The transport becomes the owner, so candidate is empty after this line.
    content->Transport()->AddCandidate(std::move(candidate));
    content->DescInfo()->SetMedia(u"video");
    auto payload = std::make_unique<TVxJingleXMLPayload>();
    payload->SetID(u"0");
    payload->SetPayloadName(u"mpeg");
    payload->AddParam(u"width", u"320");
    // This second DescInfo call must reach the same description as SetMedia did, or the XML would
    // show two of them.
    content->DescInfo()->AddPayload(std::move(payload));
    // Comparing the full text fixes the order of children and of attributes as well as their
    // values.
    EXPECT_EQ(iq.XML(),
              u"<iq id=\"j1\" to=\"bob@kelvo.test/pc\" type=\"set\"><jingle action=\"session-initiate\" "
              u"initiator=\"alice@kelvo.test/pc\" sid=\"S1\" xmlns=\"urn:xmpp:jingle:1\">"
              u"<content creator=\"initiator\" name=\"voice\">"
              u"<transport xmlns=\"urn:xmpp:jingle:transports:ice-udp:1\">"
              u"<candidate id=\"C1\" ip=\"127.0.0.1\" port=\"10005\" type=\"host\"/></transport>"
              u"<description media=\"video\" xmlns=\"urn:xmpp:jingle:apps:rtp:1\">"
              u"<payload-type id=\"0\" name=\"mpeg\"><parameter name=\"width\" value=\"320\"/></payload-type>"
              u"</description></content></jingle></iq>");

    // A replaced typed child is never duplicated.
    content->SetTransport(std::make_unique<TVxJIngleXMLTransport>());
    EXPECT_EQ(content->QueryTags(u"transport").Count(), 1);
    // The old transport held C1, so a count of 0 shows that the new one took its place and nothing
    // was merged.
    EXPECT_EQ(content->Transport()->CandidateCount(), 0);
    // The pointer content refers to the replaced element from here on and is not used again.
    iq.SetContent(std::make_unique<TVxJingleXMLContent>());
    EXPECT_EQ(iq.Jingle().QueryTags(u"content").Count(), 1);
}

TEST(JingleXML, ReadsReceivedStanzas)
{
    struct Case {
        const char* rule;
        const char16_t* xml;
        TVxJingleReason reason;
        int candidates;
        const char16_t* media;
    };
    // The table pins where a reason is looked for: busy and security-error count beside jingle,
    // media-error counts in both places, and busy inside jingle reads as vxjrSucc. Entries 0 and 4
    // are parsed again by index after the loop, so new cases belong at the end.
    const Case cases[] = {
        {"no content reads a default one",
         u"<iq from='a@x/r' type='set'><jingle xmlns='urn:xmpp:jingle:1' action='session-accept'/></iq>", vxjrSucc, 0,
         u""},
        {"busy beside jingle",
         u"<iq type='set'><jingle xmlns='urn:xmpp:jingle:1'/><reason><busy/></reason></iq>", vxjrBusy, 0, u""},
        {"security error", u"<iq type='set'><jingle xmlns='urn:xmpp:jingle:1'/><reason><security-error/></reason></iq>",
         vxjrcrypto, 0, u""},
        {"a reason inside jingle is not seen",
         u"<iq type='set'><jingle xmlns='urn:xmpp:jingle:1'><reason><busy/></reason></jingle></iq>", vxjrSucc, 0,
         u""},
        {"candidates and media",
         u"<iq type='set'><jingle xmlns='urn:xmpp:jingle:1'><content><x/><description media='audio'/>"
         u"<transport><candidate id='a' ip='1.2.3.4' port='9'/><candidate id='b' port='zz'/></transport>"
         u"</content></jingle></iq>",
         vxjrSucc, 2, u"audio"},
        {"a media error inside jingle, as other clients write it",
         u"<iq type='set'><jingle xmlns='urn:xmpp:jingle:1'><reason><media-error/><text>x</text></reason></jingle></iq>",
         vxjrMediaError, 0, u""},
        {"a media error beside jingle",
         u"<iq type='set'><jingle xmlns='urn:xmpp:jingle:1'/><reason><media-error/></reason></iq>", vxjrMediaError, 0,
         u""},
        {"busy beside jingle outweighs a media error inside",
         u"<iq type='set'><jingle xmlns='urn:xmpp:jingle:1'><reason><media-error/></reason></jingle>"
         u"<reason><busy/></reason></iq>",
         vxjrBusy, 0, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        auto s = Parse(c.xml);
        EXPECT_EQ(s->Reason(), c.reason);
        TVxJingleXMLContent* content = s->Content();
        // The lines below dereference the content, so a null one has to end the test here.
        ASSERT_TRUE(content);
        const int count = content->Transport() ? content->Transport()->CandidateCount() : 0;
        EXPECT_EQ(count, c.candidates);
        // The media is compared only if there is a description; a null one passes unchecked.
        if (content->DescInfo()) {
            EXPECT_EQ(content->DescInfo()->Media(), c.media);
        }
    }

    // A default content: empty transport, rtp description without media.
    auto s = Parse(cases[0].xml);
    EXPECT_EQ(s->Content()->DescInfo()->NameSapce(), u"urn:xmpp:jingle:apps:rtp:1");
    EXPECT_EQ(s->Content()->DescInfo()->Media(), u"");
    EXPECT_EQ(s->FromJID(), u"a@x/r");

    // Parsed content keeps other children first, then transport, then description.
    auto parsed = Parse(cases[4].xml);
    // The text of this case has x, description, transport, so the typed parse moves the transport
    // ahead of the description.
    const auto children = parsed->Content()->ChildTags();
    ASSERT_EQ(children.Count(), 3);
    EXPECT_EQ(children.Tags(0)->Name(), u"x");
    EXPECT_EQ(children.Tags(1)->Name(), u"transport");
    EXPECT_EQ(children.Tags(2)->Name(), u"description");
    EXPECT_EQ(parsed->Content()->Transport()->Candidates(1)->Port(), 0); // not a number

    // An iq without a jingle child is refused with an exception, not read as an empty session.
    EXPECT_THROW(Parse(u"<iq type='set'><query/></iq>"), Exception);
}

TEST(JingleXML, CandidateQueriesAndCopies)
{
    auto s = Parse(u"<iq><jingle xmlns='urn:xmpp:jingle:1'><content><transport>"
                   u"<candidate id='AB' ip='10.0.0.1' port='5'/><candidate id='AB' ip='10.0.0.2' port='6'/>"
                   u"<candidate id='ab' ip='10.0.0.3' port='7'/></transport></content></jingle></iq>");
    TVxJIngleXMLTransport* t = s->Content()->Transport();
    EXPECT_EQ(t->QueryCandidateByID(u"AB")->IP(), u"10.0.0.1"); // first in document order
    EXPECT_EQ(t->QueryCandidateByID(u"Ab"), nullptr);            // case counts
    EXPECT_EQ(t->QueryCandidateByIPPort(u"10.0.0.2", 6)->Port(), 6);
    EXPECT_EQ(t->QueryCandidateByIPPort(u"10.0.0.2", 7), nullptr);

    // The text is taken before copying, so that the next checks can show the source unchanged as
    // well as the copy equal.
    const WideString before = s->XML();
    auto copy = TVxJingelTag::CreateFrom<TVxJingleXMLSession>(*s);
    EXPECT_EQ(s->XML(), before);
    EXPECT_EQ(copy->XML(), before);
    // Different pointers at content and at candidate level show that the children were copied too,
    // not shared.
    EXPECT_NE(copy->Content(), s->Content());
    EXPECT_NE(copy->Content()->Transport()->Candidates(0), t->Candidates(0));
}

TEST(JingleXML, FileOfferAndScreen)
{
    TVxJingleXMLDescInfo desc;
    TVxJingleXMLFileOffer* offer = desc.FileOffer();
    EXPECT_EQ(desc.FileOffer(), offer); // made once
    EXPECT_EQ(offer->RangeOffset(), 0);
    EXPECT_EQ(offer->RangeLength(), 0);
    // The path begins with the element's own name. The two range getters above answered 0 without
    // creating the range.
    EXPECT_FALSE(offer->QueryXPTag(u"/offer/file/range")); // reading added nothing
    offer->SetFileName(u"a.png");
    // The size is 5368709120, which does not fit 32 bits; the LL suffix makes the shift 64 bits
    // wide.
    offer->SetFileSize(5LL << 30);
    offer->SetDescription(u"one");
    offer->SetDescription(u"two");
    offer->SetRangeOffset(1000);
    offer->SetRangeLength(20);
    // The range shows length before offset although offset was set first, so attributes are
    // written in name order. The second description has replaced the first.
    EXPECT_EQ(offer->XML(), u"<offer><file name=\"a.png\" size=\"5368709120\"><desc>two</desc>"
                            u"<range length=\"20\" offset=\"1000\"/></file></offer>");

    auto parsed = CreateTagFromXML(u"<description xmlns='urn:xmpp:jingle:apps:remote-assistance:1' media='screen'>"
                                   u"<vnc><screen width='1280' height='-3'/></vnc></description>");
    auto d = TVxJingelTag::CreateFrom<TVxJingleXMLDescInfo>(*parsed);
    // Unlike FileOffer, this getter returns null for a missing child and adds nothing.
    EXPECT_EQ(d->FileOfferIfAny(), nullptr);
    ASSERT_TRUE(d->VncIfAny());
    EXPECT_EQ(d->Vnc()->Width(), 1280);
    // A negative number is passed on as read; there is no range check at this level.
    EXPECT_EQ(d->Vnc()->Height(), -3);
    // Setting null removes the child.
    d->SetVnc(nullptr);
    EXPECT_EQ(d->QueryTags(u"vnc").Count(), 0);
}

} // namespace
