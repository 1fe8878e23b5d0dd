// The chat object through its COM interfaces against the harness's ejabberd,
// with a core session of another account as the other party: messages both
// ways with HTML bodies and chat states, the send rules, offline messages
// with their stamps, and room invitations.
#include "REZAVoz/oxel/xml/XMLDateTime.h"
#include "REZAVoz/session/CorePeer.h"
#include "REZAVoz/session/XmppHost.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>

using namespace vx;
using namespace vxtest;

namespace {

constexpr const char16_t* kBeforeSend = EVENT_XMPP_MESSAGE_BEFORESEND;
constexpr const char16_t* kAfterSend = EVENT_XMPP_MESSAGE_AFTERSEND;
constexpr const char16_t* kReceive = EVENT_XMPP_MESSAGE_RECEIVE;
constexpr const char16_t* kStateNotify = EVENT_XMPP_MESSAGE_STATE_NOTIFY;
constexpr const char16_t* kConferenceMessage = EVENT_XMPP_CONFERENCE_MESSAGE;
constexpr const char16_t* kInvite = EVENT_XMPP_CONFERENCE_INVITE;

WideString Text(IVxXMPPMessage* msg, HRESULT (IVxXMPPMessage::*get)(WideString*))
{
    WideString out;
    OleCheck((msg->*get)(&out));
    return out;
}

class ChatServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
        for (const char16_t* path : {kBeforeSend, kAfterSend, kReceive, kStateNotify, kConferenceMessage, kInvite})
            host.Hook(path);
    }
    bool Online()
    {
        if (!host.Login(XmppHost::Profile("lib3", server.StartTlsPort())))
            return false;
        OleCheck(host.Session()->Send(u"<presence/>"));
        OleCheck(host.Session()->Get_Chat(chat.ReleaseAndGetAddressOf()));
        return chat != nullptr;
    }
    ComPtr<IVxXMPPMessage> NewMessage(const WideString& to, const WideString& body)
    {
        ComPtr<IVxXMPPMessage> msg;
        OleCheck(chat->NewMessage(msg.ReleaseAndGetAddressOf()));
        OleCheck(msg->Set_ToJID(to));
        OleCheck(msg->Set_Body(body));
        OleCheck(msg->Set_MessageType(XMPPmtChat));
        return msg;
    }
    ComPtr<IVxXMPPMessage> Received(std::size_t index)
    {
        return host.Fired(kReceive).at(index).wParam.ToInterface<IVxXMPPMessage>();
    }

    const XmppServer& server = XmppServer::Get();
    MessageLoop loop;
    XmppHost host;
    ComPtr<IVxXMPPChat> chat;
    const WideString carol = Utf8ToWide(server.User("lib3").jid) + u"/kelvo";
};

} // namespace

TEST_F(ChatServerTest, MessagesTravelBothWaysWithHtmlBodiesAndChatStates)
{
    ASSERT_TRUE(Online());
    CorePeer dave("lib4", "peer");

    // Out: an HTML body rides in the private element; the plain body stays.
    ComPtr<IVxXMPPMessage> out = NewMessage(dave.FullJid(), u"hello <dave>");
    ASSERT_EQ(out->Set_HtmlBody(u"<b>hello</b>"), S_OK);
    ASSERT_EQ(chat->SendStructMsg(out.Get()), S_OK);
    const TXMLTag* got = dave.WaitForMessage(u"hello &lt;dave&gt;");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->GetBasicText(u"vxhtml"), u"<b>hello</b>");
    ASSERT_TRUE(host.WaitFor(kAfterSend));
    EXPECT_EQ(host.Fired(kBeforeSend).size(), 1u);

    // A field changed after reading the XML is what goes out.
    ComPtr<IVxXMPPMessage> edited = NewMessage(dave.FullJid(), u"first");
    WideString xml;
    ASSERT_EQ(edited->Get_XML(&xml), S_OK);
    ASSERT_EQ(edited->Set_Body(u"second"), S_OK);
    ASSERT_EQ(chat->SendStructMsg(edited.Get()), S_OK);
    ASSERT_TRUE(dave.WaitForMessage(u">second<"));

    // Only an HTML body: an empty "body" and the private element.
    ComPtr<IVxXMPPMessage> htmlOnly = NewMessage(dave.FullJid(), u"");
    ASSERT_EQ(htmlOnly->Set_HtmlBody(u"<i>only</i>"), S_OK);
    ASSERT_EQ(chat->SendStructMsg(htmlOnly.Get()), S_OK);
    got = dave.WaitForMessage(u"&lt;i&gt;only");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->TagExists(u"body"));

    // The own typing state, as an event notice.
    ASSERT_EQ(chat->SendChatNotify(dave.FullJid(), XMPPcsnComposing), S_OK);
    got = dave.WaitForMessage(u"jabber:x:event");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->AttributeView(u"type"), u"chat");
    EXPECT_TRUE(got->QueryXPTag(u"/message/x[@xmlns=\"jabber:x:event\"]/composing"));
    EXPECT_TRUE(got->QueryXPTag(u"/message/x[@xmlns=\"jabber:x:event\"]/id"));
    EXPECT_EQ(chat->SendChatNotify(dave.FullJid(), static_cast<TVxXMPPChatStateNotify>(9)), E_INVALIDARG);

    // In: a typing notice alone gives one state notice and nothing else.
    dave.Send(u"<message to='" + carol + u"' type='chat'><x xmlns='jabber:x:event'><composing/></x></message>");
    ASSERT_TRUE(host.WaitFor(kStateNotify));
    EXPECT_EQ(host.Fired(kStateNotify)[0].lParam.ToInt32(), XMPPcsnComposing);
    EXPECT_EQ(host.Fired(kStateNotify)[0].wParam.ToString(), dave.FullJid());
    EXPECT_TRUE(host.Fired(kReceive).empty());

    // A chat message with both HTML forms: the private one wins; then "paused".
    dave.Send(u"<message to='" + carol + u"' type='chat'><body>/me waves</body>"
              u"<html xmlns='http://jabber.org/protocol/xhtml-im'><body xmlns='http://www.w3.org/1999/xhtml'>"
              u"<p>xhtml</p></body></html><vxhtml xmlns='http://www.w3.org/1999/xhtml-urlencode'>private</vxhtml>"
              u"<x xmlns='jabber:x:oob'><url>http://a.test/</url><desc>link</desc></x></message>");
    ASSERT_TRUE(host.WaitFor(kReceive));
    ASSERT_TRUE(host.WaitFor(kStateNotify, 2));
    EXPECT_EQ(host.Fired(kStateNotify)[1].lParam.ToInt32(), XMPPcsnPaused);
    ComPtr<IVxXMPPMessage> in = Received(0);
    EXPECT_EQ(Text(in.Get(), &IVxXMPPMessage::Get_Body), u"waves");
    EXPECT_EQ(Text(in.Get(), &IVxXMPPMessage::Get_HtmlBody), u"private");
    EXPECT_EQ(Text(in.Get(), &IVxXMPPMessage::Get_Url), u"http://a.test/");
    EXPECT_EQ(Text(in.Get(), &IVxXMPPMessage::Get_UrlDesc), u"link");
    EXPECT_EQ(Text(in.Get(), &IVxXMPPMessage::Get_FromJID), dave.FullJid());
    // The clone carries the fields, not the received element.
    ComPtr<IVxXMPPMessage> clone;
    ASSERT_EQ(in->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Text(clone.Get(), &IVxXMPPMessage::Get_HtmlBody), u"private");
    EXPECT_EQ(Text(clone.Get(), &IVxXMPPMessage::Get_XML).find(u"xhtml-im"), WideString::npos);

    // Types: none is normal, headline as sent, groupchat goes to the
    // conference event, an error with an "x" child is dropped.
    dave.Send(u"<message to='" + carol + u"'><body>plain</body></message>");
    dave.Send(u"<message to='" + carol + u"' type='headline'><body>news</body></message>");
    dave.Send(u"<message to='" + carol + u"' type='error'><body>e1</body><x xmlns='jabber:x:event'/></message>");
    dave.Send(u"<message to='" + carol + u"' type='groupchat'><body>room</body></message>");
    ASSERT_TRUE(host.WaitFor(kConferenceMessage));
    ASSERT_TRUE(host.WaitFor(kReceive, 3));
    TVxXMPPMessageType type = XMPPmtError;
    ASSERT_EQ(Received(1)->Get_MessageType(&type), S_OK);
    EXPECT_EQ(type, XMPPmtNormal);
    ASSERT_EQ(Received(2)->Get_MessageType(&type), S_OK);
    EXPECT_EQ(type, XMPPmtHeadLine);
    EXPECT_EQ(host.Fired(kReceive).size(), 3u);
    // A message kept past its delivery still reads the element it came in.
    const WideString inXml = Text(in.Get(), &IVxXMPPMessage::Get_XML);
    EXPECT_NE(inXml.find(u"<body>/me waves</body>"), WideString::npos) << WideToUtf8(inXml);
    EXPECT_NE(inXml.find(u">private</vxhtml>"), WideString::npos);
}

TEST_F(ChatServerTest, SendRulesLengthVetoAndConnection)
{
    // Not connected: refused before any hook sees the message.
    ComPtr<IVxXMPPChat> none;
    EXPECT_EQ(host.Session()->Get_Chat(none.ReleaseAndGetAddressOf()), MakeHResult(0x80049E3E));
    ASSERT_TRUE(Online());
    CorePeer dave("lib4", "peer");
    ComPtr<IVxXMPPMessage> msg = NewMessage(dave.FullJid(), u"x");

    // 7086 UTF-16 units of XML are sent, 7087 are not; a character outside
    // the basic plane counts twice.
    WideString xml;
    ASSERT_EQ(msg->Get_XML(&xml), S_OK);
    const std::size_t room = 7086 - xml.size() + 1;
    ASSERT_EQ(msg->Set_Body(WideString(room, u'a')), S_OK);
    ASSERT_EQ(msg->Get_XML(&xml), S_OK);
    ASSERT_EQ(xml.size(), 7086u);
    EXPECT_EQ(chat->SendStructMsg(msg.Get()), S_OK);
    ASSERT_EQ(msg->Set_Body(WideString(room - 1, u'a') + u"\U0001F600"), S_OK);
    EXPECT_EQ(chat->SendStructMsg(msg.Get()), MakeHResult(0x80049F62));

    // A hook that answers -1 stops the send, and aftersend does not fire.
    host.Hook(kBeforeSend, [](const Variant&, Variant* result) { *result = Variant(std::int32_t{-1}); });
    ASSERT_EQ(msg->Set_Body(u"vetoed"), S_OK);
    EXPECT_EQ(chat->SendStructMsg(msg.Get()), S_OK);
    ASSERT_TRUE(host.WaitFor(kAfterSend));
    XmppHost::Pump([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(host.Fired(kAfterSend).size(), 1u);
    for (const auto& m : dave.messages)
        EXPECT_EQ(m->XML().find(u"vetoed"), WideString::npos);

    // Nothing to say or nobody to say it to: nothing is sent, no hook runs.
    const std::size_t hooks = host.Fired(kBeforeSend).size();
    EXPECT_EQ(chat->SendStructMsg(NewMessage(u"", u"nobody").Get()), S_OK);
    EXPECT_EQ(chat->SendStructMsg(NewMessage(dave.FullJid(), u"").Get()), S_OK);
    EXPECT_EQ(host.Fired(kBeforeSend).size(), hooks);

    host.Logout();
    EXPECT_EQ(chat->SendStructMsg(NewMessage(dave.FullJid(), u"late").Get()), MakeHResult(0x80049E3E));
    EXPECT_EQ(host.Fired(kBeforeSend).size(), hooks);
}

TEST_F(ChatServerTest, OfflineMessagesArriveWithTheirStamps)
{
    const TDateTime before = NowLocal();
    bool stored = false;
    {
        CorePeer dave("lib4", "peer");
        dave.js.RegisterCallback("/packet/iq[@id=\"sync1\"]",
                                 {[&](const std::string&, TXMLTag*) { stored = true; }});
        dave.Send(u"<message to='" + Utf8ToWide(server.User("lib3").jid) +
                  u"' type='chat'><body>while you were away</body></message>");
        // Sent before we go: the server has stored it once our next request is answered.
        dave.Send(u"<iq type='get' id='sync1'><query xmlns='jabber:iq:version'/></iq>");
        ASSERT_TRUE(XmppHost::Pump([&] { return stored; }));
    }
    // A second and more from the store: a loaded server may have stored it
    // long after it was sent.
    XmppHost::Pump([] { return false; }, std::chrono::milliseconds(1100));
    ASSERT_TRUE(Online());
    ASSERT_TRUE(host.WaitFor(kReceive));
    ComPtr<IVxXMPPMessage> in = Received(0);
    EXPECT_EQ(Text(in.Get(), &IVxXMPPMessage::Get_Body), u"while you were away");
    double stamp = 0;
    ASSERT_EQ(in->Get_Stamp(&stamp), S_OK);
    // The stored time, not the arrival: at least a second before now.
    EXPECT_GE(stamp, before - 2.0 / 86400);
    EXPECT_LE(stamp, NowLocal() - 1.0 / 86400);
}

TEST_F(ChatServerTest, AnInvitationFromAnyoneButARoomIsNone)
{
    ASSERT_TRUE(Online());
    CorePeer peer("lib4", "room");
    const auto invite = [&](const WideString& from) {
        peer.Send(u"<message to='" + carol + u"'><x xmlns='http://jabber.org/protocol/muc#user'><invite from='" +
                  from + u"'><reason>join us</reason></invite><password>pw</password></x></message>");
    };
    // A contact is no room: whoever its invitation claims invited us (the
    // own address, another resource of the own account, anyone), it would
    // name the contact itself as the room, whose acceptance sends the
    // contact our presence. It fires nothing; the message goes on as the
    // contact's own.
    invite(carol);
    invite(Utf8ToWide(server.User("lib3").jid) + u"/phone");
    invite(u"boss@" + Utf8ToWide(server.Domain()) + u"/office");
    peer.Send(u"<message to='" + carol + u"' type='chat'><body>after the invitations</body></message>");
    ASSERT_TRUE(host.Pump([&] {
        for (const TFired& fired : host.Fired(kReceive))
            if (const ComPtr<IVxXMPPMessage> m = fired.wParam.ToInterface<IVxXMPPMessage>();
                m && Text(m.Get(), &IVxXMPPMessage::Get_Body) == u"after the invitations")
                return true;
        return false;
    }));
    EXPECT_TRUE(host.Fired(kInvite).empty());
}
