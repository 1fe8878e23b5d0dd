// The viewing side of a remote-assistance offer and the per-login service.
#include "REZAVoz/MediaTestHost.h"
#include "REZAVoz/assistance/VxXMPPVNCClient.h"
#include "REZAVoz/assistance/VxXMPPVNCService.h"
#include "REZAVoz/oxel/xml/XMLTag.h"

#include <cstdlib>

using namespace vx;

namespace {

// Drives the viewer object and the service against a fake session, with no server or screen
// involved. Offers are built as XML and handed straight to the viewer, and replies are read back
// as text from session.sent. State changes are queued, so a test must call Deliver before it can
// judge what reached seen. Queued events also hold references to the viewer, which matters when it
// is released.
class RemoteAssistanceTest : public vxtest::MediaTestHost {};

TEST_F(RemoteAssistanceTest, AnOfferIsReadRefusedAndEnded)
{
    Watch(u"/event/xmpp/assistance/client/statechange");
    auto client = MakeCom<TVxXMPPVNCClient>(session);
    // The first si carries another profile and must be passed over, which is why the stream id
    // expected below is st5 and not other.
    const auto offer = CreateTagFromXML(
        u"<iq type='set' id='ra1' from='bob@kelvo.test/pc'>"
        u"<si xmlns='http://jabber.org/protocol/si' id='other' profile='http://jabber.org/protocol/si/profile/file-transfer'/>"
        u"<si xmlns='http://jabber.org/protocol/si' id='st5' "
        u"profile='http://jabber.org/protocol/si/profile/remote-assistance'>"
        u"<screen xmlns='http://jabber.org/protocol/si/profile/remote-assistance' width='1280' height='tall' "
        u"bitsperpel='8'/></si></iq>");
    client->ParserTag(*offer);
    WideString jid;
    // The starting values differ from the expected ones, so a getter that returns S_OK without
    // writing is caught: height begins at -1 and must come back as 0.
    std::int32_t width = 0, height = -1;
    TVxSISessionState state = XMPPsisError;
    WordBool controlled = VARIANT_TRUE;
    EXPECT_EQ(client->Get_JID(&jid), S_OK);
    EXPECT_EQ(client->Get_Width(&width), S_OK);
    EXPECT_EQ(client->Get_Height(&height), S_OK);
    EXPECT_EQ(client->Get_State(&state), S_OK);
    EXPECT_EQ(client->Get_Controled(&controlled), S_OK);
    EXPECT_EQ(jid, u"bob@kelvo.test/pc");
    EXPECT_EQ(client->PacketID(), u"ra1");
    EXPECT_EQ(client->StreamID(), u"st5");
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 0); // not a number: left as it was
    EXPECT_EQ(client->BitsPerPel(), 8);
    EXPECT_EQ(state, XMPPsisInitiate);
    EXPECT_EQ(controlled, VARIANT_FALSE);

    // The refusal reuses the offer's packet id ra1 and goes to its sender, so the other side can
    // match it to its request.
    EXPECT_EQ(client->Deny(), S_OK);
    ASSERT_EQ(session.sent.size(), 1u);
    EXPECT_EQ(session.sent[0], u"<iq id=\"ra1\" to=\"bob@kelvo.test/pc\" type=\"error\">"
                               u"<error code=\"403\" type=\"cancel\">"
                               u"<forbidden xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"
                               u"<text xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">Offer Declined</text>"
                               u"</error></iq>");
    EXPECT_EQ(client->Get_State(&state), S_OK);
    EXPECT_EQ(state, XMPPsisInitiate); // refusing changes no state
    // Without draining the queue first, an empty seen would prove nothing, since a wrongly posted
    // event could still be waiting.
    Deliver();
    EXPECT_TRUE(seen.empty());

    EXPECT_EQ(client->Terminate(), S_OK);
    EXPECT_EQ(client->Terminate(), S_OK); // no change, no second event
    EXPECT_EQ(client->Get_State(&state), S_OK);
    EXPECT_EQ(state, XMPPsisTerminate);
    Deliver();
    ASSERT_EQ(seen.size(), 1u);
    // The cast picks the interface pointer that the event carries; the object's own address may
    // differ from it.
    EXPECT_EQ(seen[0].wParam.ToInterface<IVxXMPPVNCClient>().Get(), static_cast<IVxXMPPVNCClient*>(client.Get()));
    EXPECT_TRUE(seen[0].lParam.IsEmpty());
    EXPECT_EQ(client->Accept(0), E_FAIL); // ended: nothing to take any more
}

TEST_F(RemoteAssistanceTest, AcceptingAnswersWithBytestreamsAndABadScreenIsRefused)
{
    // Only the width varies, so any difference in the outcome comes from that value.
    const auto offer = [](const char16_t* width) {
        return CreateTagFromXML(u"<iq type='set' id='ra2' from='bob@kelvo.test/pc'>"
                                u"<si xmlns='http://jabber.org/protocol/si' id='st6' "
                                u"profile='http://jabber.org/protocol/si/profile/remote-assistance'>"
                                u"<screen xmlns='http://jabber.org/protocol/si/profile/remote-assistance' width='" +
                                WideString(width) + u"' height='600' bitsperpel='8'/></si></iq>");
    };
    auto client = MakeCom<TVxXMPPVNCClient>(session);
    client->ParserTag(*offer(u"800"));
    ASSERT_EQ(client->Accept(0), S_OK);
    ASSERT_EQ(session.sent.size(), 1u);
    EXPECT_EQ(session.sent[0], u"<iq id=\"ra2\" to=\"bob@kelvo.test/pc\" type=\"result\">"
                               u"<si xmlns=\"http://jabber.org/protocol/si\">"
                               u"<feature xmlns=\"http://jabber.org/protocol/feature-neg\">"
                               u"<x type=\"submit\" xmlns=\"jabber:x:data\"><field var=\"stream-method\">"
                               u"<value>http://jabber.org/protocol/bytestreams</value></field></x></feature></si></iq>");
    EXPECT_EQ(client->State(), XMPPsisAccept);
    // The first call moved the state on from XMPPsisInitiate, so the same offer cannot be taken
    // twice.
    EXPECT_EQ(client->Accept(0), E_FAIL);
    EXPECT_EQ(client->Terminate(), S_OK);
    EXPECT_EQ(client->State(), XMPPsisTerminate);
    Deliver(); // the queued events let go of the object while the session lives
    client = nullptr;

    // Zero, a negative number, a value just past 8192, and text that is no number and so leaves
    // the width at 0.
    for (const char16_t* width : {u"0", u"8193", u"-5", u"wide"}) {
        SCOPED_TRACE(WideToUtf8(width));
        // Clearing per round lets the count of one below apply to this width alone.
        session.sent.clear();
        auto refused = MakeCom<TVxXMPPVNCClient>(session);
        refused->ParserTag(*offer(width));
        EXPECT_EQ(refused->Accept(0), E_INVALIDARG);
        ASSERT_EQ(session.sent.size(), 1u);
        EXPECT_NE(session.sent[0].find(u"type=\"error\""), WideString::npos);
        // Unlike Deny, which leaves the state at XMPPsisInitiate, a bad screen size ends in the
        // error state, and the peer still gets an answer.
        EXPECT_EQ(refused->State(), XMPPsisError);
    }
}

TEST_F(RemoteAssistanceTest, WithoutAnX11SessionSharingFailsBeforeAnyOffer)
{
    const char* display = std::getenv("DISPLAY");
    // Copied because later setenv and unsetenv calls may invalidate the text getenv points to; the
    // pointer itself is afterwards only tested for null, to tell unset from empty.
    const std::string kept = display ? display : "";
    auto service = MakeCom<TVxXMPPVNCService>(session);
    ComPtr<IVxXMPPVNCServer> server;
    unsetenv("DISPLAY");
    EXPECT_EQ(service->Start(u"bob@kelvo.test/pc", 0, 0, 1280, 1024, server.ReleaseAndGetAddressOf()), E_NOTIMPL);
    // A display name alone is not enough: with WAYLAND_DISPLAY also set, the session still counts
    // as unsupported.
    setenv("DISPLAY", ":0", 1);
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    EXPECT_EQ(service->Start(u"bob@kelvo.test/pc", 0, 0, 1280, 1024, server.ReleaseAndGetAddressOf()), E_NOTIMPL);
    unsetenv("WAYLAND_DISPLAY");
    if (display)
        setenv("DISPLAY", kept.c_str(), 1);
    else
        unsetenv("DISPLAY");
    // Both failures must leave the out pointer empty and send nothing, so the peer never sees an
    // offer that cannot be served.
    EXPECT_FALSE(server);
    EXPECT_TRUE(session.sent.empty());
}

} // namespace
