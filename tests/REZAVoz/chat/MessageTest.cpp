// The message object without a server: the XML text of received messages.
#include "REZAVoz/chat/VxXMPPMessage.h"
#include "REZAVoz/oxel/xml/XMLTag.h"

#include <gtest/gtest.h>

using namespace vx;

namespace {

std::size_t CountChildren(const WideString& xml, WideStringView name, WideStringView ns)
{
    const auto tag = CreateTagFromXML(xml);
    EXPECT_TRUE(tag);
    std::size_t n = 0;
    const TXMLTagList children = tag->ChildTags();
    for (int i = 0; i < children.Count(); ++i)
        if (children.GetTag(i)->Name() == name && children.GetTag(i)->AttributeView(u"xmlns") == ns)
            ++n;
    return n;
}

} // namespace

// A received message's XML is its received element, with one more HTML body
// and one more link appended from the stored values; the received element
// itself stays as it came.
TEST(ReceivedMessage, XmlAppendsTheHtmlBodyAndTheLinkToACopy)
{
    struct Case {
        const char* rule;
        WideString received;
        std::size_t html, links; // children expected in XML
    } cases[] = {
        {"plain", u"<message from='bob@kelvo.test/pc' id='m1' type='chat'><body>hi</body></message>", 0, 0},
        {"with an HTML body",
         u"<message from='bob@kelvo.test/pc' id='m2' type='chat'><body>hi</body>"
         u"<vxhtml xmlns='http://www.w3.org/1999/xhtml-urlencode'>%3Cb%3Ehi%3C/b%3E</vxhtml></message>",
         2, 0},
        {"with a link",
         u"<message from='bob@kelvo.test/pc' id='m3'><body>see</body><x xmlns='jabber:x:oob'>"
         u"<url>http://example.org/</url><desc>ex</desc></x></message>",
         0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const auto received = CreateTagFromXML(c.received);
        ASSERT_TRUE(received);
        const WideString before = received->XML();
        ComPtr<TVxXMPPMessage> msg = MakeCom<TVxXMPPMessage>();
        msg->SetJabberMessage(*received);
        WideString xml;
        ASSERT_EQ(msg->Get_XML(&xml), S_OK);
        EXPECT_EQ(CountChildren(xml, u"vxhtml", u"http://www.w3.org/1999/xhtml-urlencode"), c.html);
        EXPECT_EQ(CountChildren(xml, u"x", u"jabber:x:oob"), c.links);
        if (c.html == 0 && c.links == 0) {
            EXPECT_EQ(xml, before);
        }
        // Asked again: the same text, nothing appended twice.
        WideString again;
        ASSERT_EQ(msg->Get_XML(&again), S_OK);
        EXPECT_EQ(again, xml);
        EXPECT_EQ(received->XML(), before);
    }
}
