// The roster tree in the main window: after the automatic login against the
// harness's ejabberd its contacts page shows tree5's contacts in their groups.
#include "../main/MainFixture.h"

#include "REZAVoz/session/CorePeer.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/roster/ConferenceTree.h"
#include "kelvo/roster/RosterTree.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;

namespace {

class RosterMainWindowTest : public vxtest::MainFixture {
protected:
    static const vxtest::XmppServer& Server() { return vxtest::XmppServer::Get(); }
    static WideString Jid(const char* name) { return Utf8ToWide(Server().User(name).jid); }
};

TEST_F(RosterMainWindowTest, ContactsInTheirGroupsAfterLogin)
{
    setenv("SSL_CERT_FILE", Server().CaFile().c_str(), 1);
    Config().SetMainConfigString(Con_Main_ServerAddr.Key, Utf8ToWide(Server().Host()));
    Config().SetMainConfigInt(Con_Main_ServerPort.Key, Server().StartTlsPort());
    {
        // The roster as the server keeps it (no subscriptions needed).
        vxtest::CorePeer setup("tree5", "setup", false);
        setup.Send(u"<iq type='set' id='r1'><query xmlns='jabber:iq:roster'><item jid='" + Jid("tree6") +
                   u"' name='Ann'><group>Friends</group><group>Sales</group></item></query></iq>");
        setup.Send(u"<iq type='set' id='r2'><query xmlns='jabber:iq:roster'><item jid='" + Jid("tree7") +
                   u"' name='Bob'><group>block</group><group>Work</group></item></query></iq>");
        // No room bookmarks.
        setup.Send(u"<iq type='set' id='b1'><query xmlns='jabber:iq:private'>"
                   u"<storage xmlns='storage:bookmarks'/></query></iq>");
        // A round trip: the sets are taken before the session goes. Without
        // waiting for its answer the window's login raced them on a busy
        // machine, where the window's roster once never showed them.
        bool taken = false;
        setup.js.RegisterCallback("/packet/iq[@id=\"r3\"]", {[&](const std::string&, TXMLTag*) { taken = true; }});
        setup.Send(u"<iq type='get' id='r3'><query xmlns='jabber:iq:roster'/></iq>");
        ASSERT_TRUE(PumpUntil([&] { return taken; })) << "the server did not answer the roster's round trip";
    }

    const WideString jid = Jid("tree5");
    Config().UserNames().FindOrAdd(jid);
    Config().UserNames().UpdateLogin(jid, jid);
    Config().SetMainConfigString(Con_Main_AutoLoginUser.Key, jid);
    form = std::make_unique<TfrmMain>();
    form->SavedPassword = [](const WideString&) { return Utf8ToWide(Server().User("tree5").password); };
    form->resize(300, 560);
    form->show();
    ASSERT_TRUE(PumpUntil([&] { return form->LoggedIn(); }));

    TVxBaseRosterTree* tree = form->RosterTree;
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(dynamic_cast<TVxSinglelevelRosterTree*>(tree)); // option\singleleveltree defaults to true
    TVxRosterStore& store = tree->Store();
    ASSERT_TRUE(PumpUntil([&] {
        return store.FindItemNode(Jid("tree6"), u"Sales", false) && store.FindItemNode(Jid("tree7"), u"block", false);
    }));
    EXPECT_TRUE(store.FindItemNode(Jid("tree6"), u"Friends", false));
    EXPECT_EQ(store.FindGroupNode(u"Work"), nullptr); // a blocked contact shows in "block" only
    EXPECT_TRUE(tree->isVisible());
    EXPECT_EQ(tree->ViewIndex(store.FindItemNode(Jid("tree6"), u"Sales", false)).data().toString(),
              QStringLiteral("Ann"));
    // The picture of the contact comes from the skin's roster pictures.
    EXPECT_FALSE(tree->ViewIndex(store.FindItemNode(Jid("tree6"), u"Sales", false)).data(Qt::DecorationRole).isNull());
    if (const char* dir = std::getenv("KELVO_SCREENSHOT_DIR"))
        form->grab().save(QString::fromUtf8(dir) + "/main-roster.png");

    // The room page: without bookmarks its tree shows the link to a new room.
    TVxConferenceTree* rooms = form->ConferenceTree;
    ASSERT_NE(rooms, nullptr);
    EXPECT_EQ(rooms->parentWidget()->objectName(), QStringLiteral("tbsConference"));
    ASSERT_TRUE(PumpUntil([&] { return rooms->ShowsLink(); }));
}

} // namespace
