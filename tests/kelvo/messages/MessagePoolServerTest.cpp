// The pool on the real road of a message: the library's send and receive
// events of a logged-in Plugins/VxREZAVoz.so against the harness's ejabberd,
// with the program's own host (own full JID from the session).
#include "../skin/SessionFixture.h"

#include "kelvo/messages/MessageFilter.h"
#include "kelvo/messages/MessagePool.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace vx;
using namespace vx::host;

namespace {

class MessagePoolServerTest : public vxtest::SessionFixture {};

TEST_F(MessagePoolServerTest, MessagesToOneselfPassTheChainOutAndInAndStayPooled)
{
    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ASSERT_TRUE(session);

    std::vector<WideString> notices;
    TVxMessagePoolHost host = ProgramMessagePoolHost();
    host.ShowMessagePopup = [&](IVxXMPPMessage* m) {
        WideString body;
        (void)m->Get_Body(&body);
        notices.push_back(body);
    };
    TVxMessagePool pool(host);
    std::vector<std::pair<WideString, TVxXMPPMessageType>> seen;
    const auto filter = MakeCom<TMessageFilterController>([&](IVxXMPPMessage* m, bool&) {
        WideString body;
        TVxXMPPMessageType type = XMPPmtChat;
        OleCheck(m->Get_Body(&body));
        OleCheck(m->Get_MessageType(&type));
        seen.emplace_back(body, type);
    });
    pool.AddFilter(filter.Get());

    const TVxXMPPProfile profile = NewAccount(Utf8ToWide("pool" + std::to_string(::getpid())), u"pool-pw");
    ASSERT_TRUE(Register(session.Get(), profile));
    ASSERT_TRUE(Login(session.Get(), profile));

    // To the own full address: without presence sent, the server would keep
    // a message to the bare address offline.
    ComPtr<IVxXMPPChat> chat;
    ASSERT_EQ(session->Get_Chat(chat.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(chat->SendMsg(profile.JID + u"/kelvo", u"", u"note to self", XMPPmtChat), S_OK);
    // The send passes the chain at once and is not pooled.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(pool.GetCount(), 0);
    ASSERT_TRUE(loop.PumpUntil([&] { return pool.GetCount() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.back(), std::make_pair(WideString(u"note to self"), XMPPmtChat));
    // Pooled with its notice; the pool's own filter leaves chat alone.
    EXPECT_EQ(pool.GetLastSenderOfType(XMPPmtChat), profile.JID + u"/kelvo");
    EXPECT_EQ(notices, (std::vector<WideString>{u"note to self"}));

    ASSERT_EQ(chat->SendMsg(profile.JID + u"/kelvo", u"subject", u"a normal one", XMPPmtNormal), S_OK);
    ASSERT_TRUE(loop.PumpUntil([&] { return pool.GetCount() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(seen.size(), 4u);
    // From the own full JID the own filter gives no notice (the program's own
    // JID is known), so the pool gives its one.
    EXPECT_EQ(notices, (std::vector<WideString>{u"note to self", u"a normal one"}));
    EXPECT_EQ(pool.TakeMessagesFrom(profile.JID)->Count(), 2);
    Logout(session.Get());
}

} // namespace
