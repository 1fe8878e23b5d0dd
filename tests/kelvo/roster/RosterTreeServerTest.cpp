// The roster trees in both layouts over the real Plugins/VxREZAVoz.so
// against the harness's ejabberd: tree1 logs in through the plugin with
// tree2 (two resources), tree3 (offline) and tree4 in its roster; changes
// made through the tree show after the server's roster push.
#include "../skin/SessionFixture.h"

#include "REZAVoz/session/CorePeer.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/roster/RosterTree.h"

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;
using vxtest::CorePeer;

namespace {

// The tree as text, one node a line; resources are counted, not named
// (their order is the order their presences came in).
std::string Dump(TVxBaseRosterTree& tree, const TVxRosterNode& node, int depth = 0)
{
    std::string text;
    for (const auto& child : node.Children()) {
        if (child->IsResource())
            continue;
        std::string line = std::string(static_cast<std::size_t>(depth) * 2, ' ');
        if (child->IsGroup())
            line += "[" + WideToUtf8(child->Data.GroupName) + "]";
        else
            line += WideToUtf8(ItemName(child->Data.Item.Get()));
        if (child->ChildCount() > 0 && child->IsContact())
            line += " (" + std::to_string(child->ChildCount()) + " resources)";
        text += (child->Visible() ? "" : "~") + line + "\n" + Dump(tree, *child, depth + 1);
    }
    return text;
}

class RosterTreeServerTest : public vxtest::SessionFixture {
protected:
    static WideString Jid(const char* user) { return Utf8ToWide(vxtest::XmppServer::Get().User(user).jid); }
    // Removes the other from the owner's roster and waits for the server's
    // answer: the removal and the unsubscriptions it sends to the other are
    // then done, and cannot cancel the subscriptions this run asks for.
    void Forget(CorePeer& owner, const WideString& other)
    {
        bool answered = false;
        const int id = owner.js.RegisterCallback("/packet/iq[@id=\"forget\"]",
                                                 {[&](const std::string&, TXMLTag*) { answered = true; }});
        owner.Send(u"<iq type='set' id='forget'><query xmlns='jabber:iq:roster'><item jid='" + other +
                   u"' subscription='remove'/></query></iq>");
        loop.PumpUntil([&] { return answered || !owner.js.GetActive(); }, std::chrono::seconds(20));
        owner.js.UnRegisterCallback(id);
        ASSERT_TRUE(answered) << "the removal of " << WideToUtf8(other) << " was not answered";
    }
    TVxXMPPProfile Profile()
    {
        const vxtest::XmppServer& server = vxtest::XmppServer::Get();
        TVxXMPPProfile profile;
        profile.JID = Jid("tree1");
        profile.Password = Utf8ToWide(server.User("tree1").password);
        profile.Resource = u"kelvo";
        profile.Host = Utf8ToWide(server.Host());
        profile.Port = server.StartTlsPort();
        return profile;
    }
    bool Settles(const std::function<bool()>& condition)
    {
        return loop.PumpUntil(condition, std::chrono::seconds(20));
    }
    // A round trip to the server (the own card fetched), so that everything
    // sent before has been taken; then the logout and its event.
    void RoundTripAndLogout(IVxXMPPSession* session, const WideString& me)
    {
        const std::size_t fetched = Count(kFetchResult);
        ComPtr<IVxXMPPVCard> card;
        OleCheck(session->QueryVCard(me, card.ReleaseAndGetAddressOf()));
        OleCheck(card->Fetch());
        ASSERT_TRUE(WaitFor(kFetchResult, fetched + 1));
        const std::size_t disconnects = Count(vxtest::kDisconnect);
        Logout(session);
        ASSERT_TRUE(WaitFor(vxtest::kDisconnect, disconnects + 1));
    }
    void SetUp() override
    {
        SessionFixture::SetUp();
        auto sink = MakeCom<vxtest::TEventSink>(kFetchResult, &fired);
        sessionHooks.push_back(HookEvent(kFetchResult, sink.Get()));
    }
    static constexpr const char16_t* kFetchResult = EVENT_XMPP_VCARD_FETCHRESULT;
};

TEST_F(RosterTreeServerTest, ContactsInTheirGroupsInBothLayouts)
{
    const WideString me = Jid("tree1"), ann = Jid("tree2"), bob = Jid("tree3"), cid = Jid("tree4");
    {
        CorePeer clean("tree1", "clean", false);
        for (const WideString& other : {ann, bob, cid})
            Forget(clean, other);
    }
    std::vector<std::unique_ptr<CorePeer>> peers;
    for (const auto& [user, resource] : {std::pair{"tree2", "desk"}, {"tree2", "laptop"}, {"tree4", "desk"}}) {
        peers.push_back(std::make_unique<CorePeer>(user, resource));
        Forget(*peers.back(), me);
        CorePeer* peer = peers.back().get();
        peer->js.RegisterCallback("/packet/presence[@type=\"subscribe\"]", {[peer, me](const std::string&, TXMLTag*) {
                                      peer->Send(u"<presence to='" + me + u"' type='subscribed'/>");
                                  }});
    }

    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ASSERT_TRUE(session);
    TVxMessagePool pool;
    SetMessagePool(&pool);
    TVxSinglelevelRosterTree single;
    TVxMultilevelRosterTree multi;
    for (TVxBaseRosterTree* tree : {static_cast<TVxBaseRosterTree*>(&single), static_cast<TVxBaseRosterTree*>(&multi)}) {
        tree->resize(320, 480);
        tree->show();
    }

    // First login: the contacts come in one by one as the server pushes them.
    ASSERT_TRUE(Login(session.Get(), Profile()));
    ComPtr<IVxXMPPRoster> roster;
    OleCheck(session->Get_Roster(roster.ReleaseAndGetAddressOf()));
    ASSERT_EQ(roster->Add(ann, u"Ann", u"Friends", VARIANT_TRUE), S_OK);
    ASSERT_EQ(roster->Add(bob, u"Bob", u"Friends", VARIANT_TRUE), S_OK);
    ASSERT_EQ(roster->Add(cid, u"Cid", u"Work\\Team", VARIANT_TRUE), S_OK);
    ASSERT_TRUE(Settles([&] { return single.Store().FindItemNode(bob, u"Friends", false) != nullptr; }));
    {
        ComPtr<IVxXMPPRosterItem> item;
        OleCheck(roster->Get_Items(Variant(bob), item.ReleaseAndGetAddressOf()));
        ComPtr<IVxWideStringList> groups;
        OleCheck(item->Get_SubGroup(groups.ReleaseAndGetAddressOf()));
        OleCheck(groups->Add(kNormalGroupName));
    }
    ASSERT_TRUE(Settles([&] { return single.Store().FindItemNode(bob, kNormalGroupName, false) != nullptr; }));
    // Ann and Cid have approved the requests: the next login gets their presences.
    const auto approved = [&](const WideString& jid) {
        ComPtr<IVxXMPPRosterItem> item;
        if (roster->Get_Items(Variant(jid), item.ReleaseAndGetAddressOf()) != S_OK || !item)
            return false;
        TVxXMPPSubscriptionState state = XMPPssNone;
        OleCheck(item->Get_SubscriptionState(&state));
        return state == XMPPssTo || state == XMPPssBoth;
    };
    ASSERT_TRUE(Settles([&] { return approved(ann) && approved(cid); }));
    RoundTripAndLogout(session.Get(), me);
    EXPECT_EQ(single.Store().Root().ChildCount(), 0);
    EXPECT_EQ(multi.Store().Root().ChildCount(), 0);

    // Second login: the whole roster at once, then the presences.
    ASSERT_TRUE(Login(session.Get(), Profile()));
    ComPtr<IVxXMPPRosterItem> user;
    OleCheck(session->Get_User(user.ReleaseAndGetAddressOf()));
    ComPtr<IVxXMPPPresence> own;
    OleCheck(user->Get_Presence(own.ReleaseAndGetAddressOf()));
    ASSERT_EQ(own->ChangePresence(u"", 0, XMPPswNone), S_OK);
    const auto annNode = [&](TVxBaseRosterTree& tree) { return tree.Store().FindItemNode(ann, u"Friends", false); };
    ASSERT_TRUE(Settles([&] {
        return annNode(single) && annNode(single)->ChildCount() == 2 &&
               single.Store().FindItemNode(cid, u"Work\\Team", false) &&
               ItemShow(single.Store().FindItemNode(cid, u"Work\\Team", false)->Data.Item.Get()) == XMPPswNone;
    })) << Dump(single, single.Store().Root());
    EXPECT_EQ(Dump(single, single.Store().Root()),
              "[normal]\n  Bob\n[]\n  tree1\n[Friends]\n  Ann (2 resources)\n  Bob\n[Work\\Team]\n  Cid\n[block]\n");
    EXPECT_EQ(Dump(multi, multi.Store().Root()),
              "[normal]\n  Bob\n[]\n  tree1\n[Friends]\n  Ann (2 resources)\n  Bob\n[Work]\n  [Team]\n    Cid\n[block]\n");
    EXPECT_EQ(single.ViewIndex(single.Store().FindGroupNode(u"Friends")).data().toString(),
              QStringLiteral("Friends [2/3]"));

    // Three chat messages from Ann wait in the pool: "(3)" before her name.
    for (int i = 0; i < 3; ++i)
        peers[0]->Send(u"<message to='" + me + u"' type='chat'><body>hello " + Utf8ToWide(std::to_string(i)) + u"</body></message>");
    ASSERT_TRUE(Settles([&] { return pool.GetCount() == 3; }));
    EXPECT_TRUE(single.ViewIndex(annNode(single)).data().toString().startsWith(QStringLiteral("(3)Ann")))
        << single.ViewIndex(annNode(single)).data().toString().toStdString();

    if (const char* shot = std::getenv("KELVO_ROSTER_SCREENSHOT"))
        single.grab().save(QString::fromLocal8Bit(shot));

    // Cid dropped onto Friends: both trees show him there once the server confirms.
    single.DropNodes({single.Store().FindItemNode(cid, u"Work\\Team", false)}, single.Store().FindGroupNode(u"Friends"));
    ASSERT_TRUE(Settles([&] { return multi.Store().FindItemNode(cid, u"Friends", false) != nullptr; }));
    ASSERT_TRUE(Settles([&] { return single.Store().FindGroupNode(u"Work\\Team") == nullptr; }));
    EXPECT_EQ(multi.Store().FindGroupNode(u"Work"), nullptr);

    // Bob blocked through the tree: only in the block group, drawn ghosted.
    single.Confirm = [](const WideString&) { return true; };
    single.DropNodes({single.Store().FindItemNode(bob, u"Friends", false)}, single.Store().GetBlockGroupNode());
    ASSERT_TRUE(Settles([&] { return single.Store().FindItemNode(bob, kBlockGroupName, false) != nullptr; }));
    ASSERT_TRUE(Settles([&] { return single.Store().FindGroupNode(kNormalGroupName) == nullptr; }));
    EXPECT_TRUE(single.ViewIndex(single.Store().FindItemNode(bob, kBlockGroupName, false))
                    .data(TVxBaseRosterTree::GhostedRole)
                    .toBool());

    // Ann removed from the roster: her nodes go; Friends stays with Cid.
    ASSERT_EQ(roster->Remove(ann), S_OK);
    ASSERT_TRUE(Settles([&] { return annNode(single) == nullptr && annNode(multi) == nullptr; }));
    const std::string after = "[]\n  tree1\n[Friends]\n  Cid\n[block]\n  Bob\n";
    EXPECT_EQ(Dump(single, single.Store().Root()), after);
    EXPECT_EQ(Dump(multi, multi.Store().Root()), after);

    // The server kept every change: the next login shows the same.
    RoundTripAndLogout(session.Get(), me);
    ASSERT_TRUE(Login(session.Get(), Profile()));
    Settles([&] { return Dump(single, single.Store().Root()) == after; });
    EXPECT_EQ(Dump(single, single.Store().Root()), after);
    EXPECT_EQ(Dump(multi, multi.Store().Root()), after);
    Logout(session.Get());
    SetMessagePool(nullptr);
}

} // namespace
