// The service cache and its entities without a server: answers handed to the
// entities' handlers, feature objects by the features listed, identity
// look-ups, and the system text of the version answer.
#include "REZAVoz/discovery/VxExResponders.h"
#include "REZAVoz/discovery/VxXMPPService.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace vx;

namespace {

// Reports a literal that does not parse together with its text; the check does not stop the test,
// so the caller may still get a null tag.
std::unique_ptr<TXMLTag> Parse(const WideString& xml)
{
    auto tag = CreateTagFromXML(xml);
    EXPECT_TRUE(tag) << WideToUtf8(xml);
    return tag;
}

// The cache is a global that the library's functions look up by themselves. Each test gets a new
// one, so the entity counts start at zero and no entity is carried over to the next test.
class ServiceCatchTest : public testing::Test {
protected:
    void SetUp() override { ServiceCatch = std::make_unique<TVxXMPPServiceCatch>(); }
    void TearDown() override { ServiceCatch.reset(); }
};

} // namespace

TEST(ServiceKey, TheDomainIgnoresCaseTheRestIsExact)
{
    struct Case {
        const char16_t *a, *na, *b, *nb;
        bool same;
    };
    // An address splits into the part before the @, the domain and the resource, with the node as
    // a separate key. Only the domain is compared without case: "Conference" equals "conference",
    // but "Room@" differs from "room@", "/nick" from "/Nick", and "Node" from "node".
    const Case cases[] = {
        {u"conference.Kelvo.TEST", u"", u"conference.kelvo.test", u"", true},
        {u"room@Conference.kelvo.test/Nick", u"", u"room@conference.kelvo.test/Nick", u"", true},
        {u"Room@conference.kelvo.test", u"", u"room@conference.kelvo.test", u"", false},
        {u"room@conference.kelvo.test/nick", u"", u"room@conference.kelvo.test/Nick", u"", false},
        {u"pubsub.kelvo.test", u"Node", u"pubsub.kelvo.test", u"node", false},
        {u"pubsub.kelvo.test", u"node", u"pubsub.kelvo.test", u"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SameServiceKey(c.a, c.na, c.b, c.nb), c.same) << WideToUtf8(c.a) << " / " << WideToUtf8(c.b);
}

TEST_F(ServiceCatchTest, OneEntityPerAddressAndNode)
{
    ComPtr<TVxXMPPService> a = ServiceCatch->QueryService(u"proxy.kelvo.test", u"");
    EXPECT_EQ(ServiceCatch->QueryService(u"proxy.kelvo.test", u"").Get(), a.Get());
    // The cache uses the same rule as the key comparison, so another spelling of the domain finds
    // the entity already made.
    EXPECT_EQ(ServiceCatch->QueryService(u"PROXY.kelvo.test", u"").Get(), a.Get());
    EXPECT_NE(ServiceCatch->QueryService(u"proxy.kelvo.test", u"n").Get(), a.Get());
    // Four different look-ups of one address, but only two entities: one without a node and one
    // for "n".
    EXPECT_EQ(ServiceCatch->Count(), 2u);
}

TEST_F(ServiceCatchTest, DiscoInfoAnswersFillTheEntityAndErrorsLeaveIt)
{
    ComPtr<TVxXMPPService> s = ServiceCatch->QueryService(u"vjud.kelvo.test", u"");
    EXPECT_FALSE(s.As<IVxXMPPSearch>()); // nothing listed yet
    // One answer with everything the handler has to sort out: two identities, four features of
    // which two mean the same thing, and a data form.
    auto answer = Parse(
        u"<iq type='result' from='vjud.kelvo.test'><query xmlns='http://jabber.org/protocol/disco#info'>"
        u"<identity category='directory' type='user' name='vCard User Search'/>"
        u"<identity category='proxy' type='stun' name='second'/>"
        u"<feature var='jabber:iq:search'/><feature var='vcard-temp'/><feature var='jabber:iq:time'/>"
        u"<feature var='urn:xmpp:time'/>"
        u"<x xmlns='jabber:x:data' type='result'><field var='FORM_TYPE'><value>x</value></field></x>"
        u"</query></iq>");
    // The handler is called directly with the parsed tag, so no session or stream is needed. The
    // tag stays owned by the test.
    EXPECT_EQ(s->EntityDiscoInfoCallback(answer.get()), S_OK);
    // The name comes from the first identity; the second one's "second" does not replace it.
    EXPECT_EQ(s->Name(), u"vCard User Search");
    ASSERT_EQ(s->IdentitySet().List().size(), 2u);
    EXPECT_EQ(s->IdentitySet().List()[0].Types, u"user");
    // Both time features count here, although they lead to a single time object further down.
    EXPECT_EQ(s->Features().Count(), 4);
    ComPtr<IVxXMPPDataForm> form;
    ASSERT_EQ(s->Get_DataForm(form.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(form);

    // Feature objects: made once, found again, and leading back to the entity.
    ComPtr<IVxXMPPSearch> search = s.As<IVxXMPPSearch>();
    ASSERT_TRUE(search);
    // Asking again gives the same object, so a caller may compare the pointers or drop one and ask
    // anew while the entity still has it.
    EXPECT_EQ(s.As<IVxXMPPSearch>().Get(), search.Get());
    EXPECT_EQ(search.As<IVxXMPPService>().Get(), static_cast<IVxXMPPService*>(s.Get()));
    // The register feature was not in the answer, so the interface is refused, though the entity
    // does offer others.
    EXPECT_FALSE(s.As<IVxXMPPRegister>());
    // Both time protocols listed: one time object.
    ComPtr<IVxXMPPTime> time = s.As<IVxXMPPTime>();
    ASSERT_TRUE(time);
    // Asked through the search object, not the entity: a feature object passes the question on, so
    // any of them reaches its siblings.
    EXPECT_EQ(search.As<IVxXMPPTime>().Get(), time.Get());

    // An error answer is a failure and keeps what the last answer said.
    auto refused = Parse(u"<iq type='error' from='vjud.kelvo.test'><query "
                         u"xmlns='http://jabber.org/protocol/disco#info'/><error code='404' type='cancel'>"
                         u"<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    // The failure code is a base plus the error's code attribute: 0x80049C40 + 404 (0x194) gives
    // 0x80049DD4, from which a caller can get the 404 back.
    EXPECT_EQ(s->EntityDiscoInfoCallback(refused.get()), MakeHResult(0x80049C40 + 404));
    EXPECT_EQ(s->Features().Count(), 4);
    // A null tag, no answer at all, has a failure code of its own.
    EXPECT_EQ(s->EntityDiscoInfoCallback(nullptr), MakeHResult(0x80049D0C));

    // Two matching identities of one entity: listed twice.
    ComPtr<TVxXMPPService> other = ServiceCatch->QueryService(u"stun.kelvo.test", u"");
    auto twice = Parse(u"<iq type='result'><query xmlns='http://jabber.org/protocol/disco#info'>"
                       u"<identity category='proxy' type='stun'/><identity category='proxy' type='stun' name='b'/>"
                       u"</query></iq>");
    other->EntityDiscoInfoCallback(twice.get());
    // The result follows the order in which the entities entered the cache. The first address
    // matches by its second identity, so all identities are searched, and an entity appears once
    // for each match.
    EXPECT_EQ(ServiceJIDs(u"proxy", u"stun"),
              (std::vector<WideString>{u"vjud.kelvo.test", u"stun.kelvo.test", u"stun.kelvo.test"}));
    // Category names are compared exactly: "Proxy" does not find "proxy".
    EXPECT_TRUE(ServiceJIDs(u"Proxy", u"stun").empty());

    // At the logout the entities let go of their feature objects.
    ServiceCatch->Clear();
    EXPECT_FALSE(s.As<IVxXMPPRegister>());
    // The test still holds references to both entities, so they exist, but the look-up walks the
    // cache and the cache is empty.
    EXPECT_TRUE(ServiceJIDs(u"proxy", u"stun").empty());
}

TEST_F(ServiceCatchTest, ItemListsReuseCachedEntitiesAndRenameThem)
{
    ComPtr<TVxXMPPService> root = ServiceCatch->QueryService(u"kelvo.test", u"");
    ComPtr<TVxXMPPService> known = ServiceCatch->QueryService(u"pubsub.kelvo.test", u"");
    // Given a name beforehand, so that the overwriting below can be seen.
    known->SetName(u"old");
    // Three items: one address the cache does not know, one it knows, and the known address again
    // with a node, which makes it a different entity.
    auto items = Parse(u"<iq type='result'><query xmlns='http://jabber.org/protocol/disco#items'>"
                       u"<item jid='conference.kelvo.test' name='Rooms'/><item jid='pubsub.kelvo.test'/>"
                       u"<item jid='pubsub.kelvo.test' node='n1' name='Node'/></query></iq>");
    root->EntityListItemsCallback(items.get());
    auto& list = root->ServiceSet().List();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->Name(), u"Rooms");
    // The very object the cache had, not a copy: whoever held it earlier sees the new name.
    EXPECT_EQ(list[1].Get(), known.Get());
    EXPECT_EQ(known->Name(), u""); // overwritten, also when empty
    EXPECT_EQ(list[2]->Node(), u"n1");
    // The root, the known entity, the conference address and the node n1; the known address did
    // not add a fifth.
    EXPECT_EQ(ServiceCatch->Count(), 4u);
    ComPtr<IVxXMPPService> found;
    // Two items share this address, so the node decides which one is found.
    ASSERT_EQ(root->ServiceSet().Query(u"pubsub.kelvo.test", u"n1", found.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(found.Get(), static_cast<IVxXMPPService*>(list[2].Get()));
    ComPtr<IVxXMPPService> item;
    // Indexes start at zero, so 3 is the first one past the end of three items, and must fail.
    EXPECT_NE(root->ServiceSet().Get_Items(3, item.ReleaseAndGetAddressOf()), S_OK);

    // An error answer leaves the list as it was.
    auto refused = Parse(u"<iq type='error'><error code='503'/></iq>");
    root->EntityListItemsCallback(refused.get());
    EXPECT_EQ(root->ServiceSet().List().size(), 3u);
}

TEST(SystemVersion, KernelAndDistribution)
{
    vxtest::TempDir dir;
    const auto file = dir.Path() / "os-release";
    // The stream is a temporary and is closed at the end of this statement, so the text is on disk
    // before it is read. NAME is there to show that it is not the line used.
    std::ofstream(file) << "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
    const std::string text = WideToUtf8(SystemVersion(file));
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // text begins with "Linux ".
    EXPECT_EQ(text.rfind("Linux ", 0), 0u) << text;
    // The value of PRETTY_NAME without its quotes, in brackets of its own around those it already
    // contains.
    EXPECT_NE(text.find(" (Debian GNU/Linux 12 (bookworm))"), std::string::npos) << text;
    // Without the distribution file the kernel part is still given.
    EXPECT_EQ(WideToUtf8(SystemVersion(dir.Path() / "missing")).rfind("Linux ", 0), 0u);
}
