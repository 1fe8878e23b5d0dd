// The peer information panel with the real Plugins/VxREZAVoz.so against the
// harness's ejabberd: info1 logs in through the plugin, info2 is a core
// session that publishes its card.
#include "../skin/SessionFixture.h"

#include "REZAVoz/session/CorePeer.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/userinfo/UserInfo.h"

#include <QLabel>

#include <algorithm>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;
using vxtest::CorePeer;

namespace {

WideString Jid(const char* user) { return Utf8ToWide(vxtest::XmppServer::Get().User(user).jid); }

constexpr const char16_t* kFetchResult = EVENT_XMPP_VCARD_FETCHRESULT;

class UserInfoServerTest : public vxtest::SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        auto sink = MakeCom<vxtest::TEventSink>(kFetchResult, &fired);
        sessionHooks.push_back(HookEvent(kFetchResult, sink.Get()));
    }
    bool LoginAs(IVxXMPPSession* session, const char* user)
    {
        const vxtest::XmppServer& server = vxtest::XmppServer::Get();
        TVxXMPPProfile profile;
        profile.JID = Jid(user);
        profile.Password = Utf8ToWide(server.User(user).password);
        profile.Resource = u"kelvo";
        profile.Host = Utf8ToWide(server.Host());
        profile.Port = server.StartTlsPort();
        return Login(session, profile);
    }
    // Replaces the peer's own card and waits for the server's answer.
    bool Publish(CorePeer& peer, const WideString& card)
    {
        bool answered = false;
        const int hook = peer.js.RegisterCallback("/packet/iq[@id=\"publish\"]",
                                                  {[&](const std::string&, TXMLTag*) { answered = true; }});
        peer.Send(u"<iq type='set' id='publish'>" + card + u"</iq>");
        loop.PumpUntil([&] { return answered; }, std::chrono::seconds(20));
        peer.js.UnRegisterCallback(hook);
        return answered;
    }
};

TEST_F(UserInfoServerTest, ShowsThePeersCardFromTheServerAsText)
{
    CorePeer peer("info2", "panel");
    ASSERT_TRUE(Publish(peer, u"<vCard xmlns='vcard-temp'><JID>&lt;b&gt;Infy&lt;/b&gt;</JID>"
                              u"<ORG><ORGNAME>Kelvo Ltd</ORGNAME><ORGUNIT>Maps</ORGUNIT></ORG>"
                              u"<TITLE>Lead</TITLE></vCard>"));
    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ASSERT_TRUE(session);
    ASSERT_TRUE(LoginAs(session.Get(), "info1"));

    TfrmUserInfo panel;
    panel.SetJID(Jid("info2") + u"/panel");
    panel.Refresh();
    // The fetch's result refreshes the panel.
    ASSERT_TRUE(loop.PumpUntil([&] { return panel.lbFriendCompany->text() == "Kelvo Ltd"; },
                               std::chrono::seconds(20)));
    EXPECT_EQ(panel.lbFriendNickName->text(), "<b>Infy</b>");
    EXPECT_EQ(panel.lbFriendNickName->textFormat(), Qt::PlainText);
    EXPECT_EQ(panel.lbFriendUnit->text(), "Maps");
    EXPECT_EQ(panel.lbFriendTitle->text(), "Lead");
    EXPECT_EQ(panel.lbFriendEmail->text(), "empty");

    // A card fetched for someone else leaves the panel as it is.
    ASSERT_TRUE(Publish(peer, u"<vCard xmlns='vcard-temp'><ORG><ORGNAME>Changed</ORGNAME></ORG></vCard>"));
    const ComPtr<IVxXMPPVCard> own = [&] {
        ComPtr<IVxXMPPVCard> card;
        OleCheck(session->QueryVCard(Jid("info1"), card.ReleaseAndGetAddressOf()));
        return card;
    }();
    // Other results may come meanwhile (the peer's changed card, fetched
    // again): the test waits for the own card's.
    const std::size_t from = fired.size();
    OleCheck(own->Fetch());
    ASSERT_TRUE(loop.PumpUntil(
        [&] {
            return std::any_of(fired.begin() + static_cast<std::ptrdiff_t>(from), fired.end(), [&](const auto& f) {
                return f.path == kFetchResult && SameJID(f.wParam.ToString(), Jid("info1"), false);
            });
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(panel.lbFriendCompany->text(), "Kelvo Ltd");
    // Asked again, the peer's new card comes in.
    panel.SetJID(Jid("info2"));
    ASSERT_TRUE(loop.PumpUntil([&] { return panel.lbFriendCompany->text() == "Changed"; },
                               std::chrono::seconds(20)));
    EXPECT_EQ(panel.lbFriendNickName->text().toStdString(), WideToUtf8(Jid("info2")));
    Logout(session.Get());
}

} // namespace
