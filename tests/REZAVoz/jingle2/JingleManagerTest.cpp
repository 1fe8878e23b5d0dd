// The per-login Jingle manager: what it tells the host and answers peers.
#include "REZAVoz/MediaTestHost.h"
#include "REZAVoz/jingle2/VxJingleManager.h"

using namespace vx;

namespace {

class JingleManagerTest : public vxtest::MediaTestHost {};

TEST_F(JingleManagerTest, RequestsOfPeersReachTheHostOrGetTheirError)
{
    Watch(u"/event/xmpp/jingle/session/request");
    Watch(u"/event/xmpp/jingle/session/intiate");
    auto manager = MakeCom<TVxJingleManager>(session);

    session.Receive(u"<iq type='set' id='j1' from='bob@kelvo.test/pc'>"
                    u"<jingle xmlns='urn:xmpp:jingle:1' action='session-info' sid='pic-3'/>"
                    u"<start xmlns='urn:xmpp:jingle:apps:file-transfer:1'/></iq>");
    EXPECT_TRUE(session.sent.empty()); // not answered
    Deliver();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/event/xmpp/jingle/session/request");
    EXPECT_EQ(seen[0].wParam.ToString(), u"bob@kelvo.test/pc");
    EXPECT_EQ(seen[0].lParam.ToString(), u"pic-3");

    struct Case { const char* rule; const char16_t* stanza; const char16_t* answer; };
    const Case cases[] = {
        {"an offer no session kind can take",
         u"<iq type='set' id='j2' from='bob@kelvo.test/pc'><jingle xmlns='urn:xmpp:jingle:1' "
         u"action='session-initiate' sid='c1'/></iq>",
         u"<iq id=\"j2\" to=\"bob@kelvo.test/pc\" type=\"error\"><error type=\"cancel\">"
         u"<feature-not-implemented xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>"},
        {"an action for a session that does not exist",
         u"<iq type='set' id='j3' from='bob@kelvo.test/pc'><jingle xmlns='urn:xmpp:jingle:1' "
         u"action='transport-info' sid='nope'/></iq>",
         u"<iq id=\"j3\" to=\"bob@kelvo.test/pc\" type=\"error\"><error type=\"cancel\">"
         u"<bad-request xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>"},
        {"an error for a session", u"<iq type='error' id='j4' from='bob@kelvo.test/pc'>"
                                   u"<jingle xmlns='urn:xmpp:jingle:1' sid='c1'/></iq>", nullptr},
        {"another protocol's jingle", u"<iq type='set' id='j5' from='bob@kelvo.test/pc'>"
                                      u"<jingle xmlns='urn:example:other' action='x'/></iq>", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        session.sent.clear();
        session.Receive(c.stanza);
        if (c.answer) {
            ASSERT_EQ(session.sent.size(), 1u);
            EXPECT_EQ(session.sent[0], c.answer);
        } else {
            EXPECT_TRUE(session.sent.empty());
        }
    }
    Deliver();
    EXPECT_EQ(seen.size(), 1u); // no session was announced

    manager.Reset();
    session.sent.clear();
    session.Receive(u"<iq type='set' id='j6' from='bob@kelvo.test/pc'><jingle xmlns='urn:xmpp:jingle:1' "
                    u"action='transport-info' sid='nope'/></iq>");
    EXPECT_TRUE(session.sent.empty()); // gone with the login
}

TEST_F(JingleManagerTest, ItListsNoSessionAndAsksPeersForFileSessions)
{
    auto manager = MakeCom<TVxJingleManager>(session);
    std::int32_t count = -1;
    EXPECT_EQ(manager->Get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    ComPtr<IVxJingleSession> found;
    EXPECT_EQ(manager->QuerySession(u"c1", found.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(found);
    EXPECT_EQ(manager->Get_Items(0, found.ReleaseAndGetAddressOf()), VX_E_INDEX_OUT_OF_BOUND);
    EXPECT_EQ(manager->New(u"bob@kelvo.test/pc", XMPPJstAudio, found.ReleaseAndGetAddressOf()), E_NOTIMPL);

    EXPECT_EQ(manager->RequestSession(u"pic-9", u"bob@kelvo.test/pc"), S_OK);
    ASSERT_EQ(session.sent.size(), 1u);
    EXPECT_EQ(session.sent[0], u"<iq id=\"vx42_1\" to=\"bob@kelvo.test/pc\" type=\"set\">"
                               u"<jingle action=\"session-info\" initiator=\"bob@kelvo.test/pc\" sid=\"pic-9\" "
                               u"xmlns=\"urn:xmpp:jingle:1\"/>"
                               u"<start xmlns=\"urn:xmpp:jingle:apps:file-transfer:1\"/></iq>");
    session.active = false;
    EXPECT_EQ(manager->RequestSession(u"pic-9", u"bob@kelvo.test/pc"), S_OK);
    EXPECT_EQ(session.sent.size(), 1u);
}

} // namespace
