// The recent contacts in the main window's login cycle: made after the
// automatic login against the harness's ejabberd, a stranger's message puts
// it on the recent page, its menu writes to it, and lastcontracts.txt holds
// it when the login ends. On the harness's Xvfb: the message window holds
// chat views.
#include "../main/MainFixture.h"

#include "Components/VxComponent/VxChatEngine.h"

#include "REZAVoz/session/CorePeer.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/messagecentre/MessageForm.h"
#include "kelvo/recent/LastContracts.h"
#include "kelvo/recent/RecentTree.h"
#include "kelvo/transfer/FileTransferHistory.h"
#include "support/XmppServer.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;

namespace {

// The web engine is prepared before the application is made.
class RecentApp : public testing::Environment {
public:
    void SetUp() override
    {
        PrepareChatViewEngine();
        vxtest::GuiApp();
    }
};
[[maybe_unused]] testing::Environment* const kApp = testing::AddGlobalTestEnvironment(new RecentApp);

class RecentMainWindowTest : public vxtest::MainFixture {
protected:
    static const vxtest::XmppServer& Server() { return vxtest::XmppServer::Get(); }
    static WideString Jid(const char* name) { return Utf8ToWide(Server().User(name).jid); }
};

TEST_F(RecentMainWindowTest, AStrangersMessageIsListedAndStoredPerLogin)
{
    setenv("SSL_CERT_FILE", Server().CaFile().c_str(), 1);
    Config().SetMainConfigString(Con_Main_ServerAddr.Key, Utf8ToWide(Server().Host()));
    Config().SetMainConfigInt(Con_Main_ServerPort.Key, Server().StartTlsPort());
    const WideString jid = Jid("recent1");
    Config().UserNames().FindOrAdd(jid);
    Config().UserNames().UpdateLogin(jid, jid);
    Config().SetMainConfigString(Con_Main_AutoLoginUser.Key, jid);
    form = std::make_unique<TfrmMain>();
    form->SavedPassword = [](const WideString&) { return Utf8ToWide(Server().User("recent1").password); };
    form->show();
    EXPECT_EQ(RecentContacts(), nullptr); // none while logged out
    ASSERT_TRUE(PumpUntil([&] { return form->LoggedIn(); }));
    ASSERT_NE(RecentContacts(), nullptr);
    const std::string file = RecentContacts()->FileName();
    EXPECT_EQ(file, Config().GetUserPath() + kLastContractsFileName);

    TVxLastContactsTree* tree = form->LastContactsTree;
    ASSERT_NE(tree, nullptr);
    const WideString stranger = Jid("recent2");
    {
        vxtest::CorePeer peer("recent2", "desk", true);
        // To the program's resource: a message to the bare JID waits offline
        // while the program has sent no presence.
        peer.Send(u"<message type='chat' to='" + GetOwnFullJID() + u"'><body>hello</body></message>");
        ASSERT_TRUE(PumpUntil([&] { return !tree->NodeJIDs().empty(); }))
            << "listed: " << RecentContacts()->GetRecentCount();
    }
    const std::vector<WideString> nodes = tree->NodeJIDs();
    EXPECT_EQ(nodes, (std::vector<WideString>{stranger + u"/desk"}));
    EXPECT_TRUE(tree->IsNodeVisible(stranger)); // roster\showoffline is on by default
    EXPECT_TRUE(tree->NodeText(stranger).contains(QStringLiteral("recent2"))) << tree->NodeText(stranger).toStdString();
    EXPECT_EQ(ReadFile(file), TVxLastContracts::Encode({stranger + u"/desk"}));

    // The menu's "Send message" writes to the selected entry.
    emit form->popLastContactsTree->aboutToShow();
    EXPECT_FALSE(form->Action("Ac_LastMessage")->isEnabled()); // nothing selected
    tree->SelectNode(tree->model()->index(0, 0));
    emit form->popLastContactsTree->aboutToShow();
    ASSERT_TRUE(form->Action("Ac_LastMessage")->isEnabled());
    form->Action("Ac_LastMessage")->trigger();
    TfrmMessage* window = MessageWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->Layout(), 0);
    EXPECT_EQ(window->frmSend->GetRecipients(true), stranger + u"/desk;");
    FreeMessageWindow();

    // The window goes: the list goes with the login, its file stays.
    form.reset();
    EXPECT_EQ(RecentContacts(), nullptr);
    // So do the login's transfers, which hold its message store: left to a
    // static destructor, the store's last writes ran after the crypto
    // library had ended, and the program crashed on its way out.
    EXPECT_EQ(transfer::FileTransferHistory(), nullptr);
    EXPECT_EQ(ReadFile(file), TVxLastContracts::Encode({stranger + u"/desk"}));
}

} // namespace
