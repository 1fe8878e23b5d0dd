// The main window's actions by the roster tree's selection, against the
// harness's ejabberd: the window logs in as win3, whose roster holds win4
// (both, in "normal", online), win5 (to, in "Friends", offline), win6 (from,
// in "block") and win1 (none, no group); win3 is online a second time.
#include "LoopbackRelay.h"
#include "WindowFixture.h"

#include "kelvo/contacts/AddRosterItem.h"
#include "kelvo/main/MainForm.h"
#include "kelvo/roster/ConferenceTree.h"
#include "kelvo/roster/RosterTree.h"
#include "kelvo/uri/UriCommands.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/Storm.h"
#include "platform/loop/UnhandledException.h"

#include "support/WhenShown.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

using namespace vx;
using namespace vx::host;

namespace {

// The actions the selection decides, and the two menus.
const std::vector<std::string> kSelectionActions = {
    "Ac_Chat",          "Ac_Message",         "Ac_TransferFile",   "Ac_EditFriend",     "Ac_DeleteFriend",
    "Ac_EditGroup",     "Ac_DeleteGroup",     "Ac_RosterItemInfo", "Ac_ResendRequest",  "AC_ResendAuth",
    "Ac_BlockFriend",   "Ac_MuiMessage",      "AC_RemoveFromGroup", "AC_MoveToNormal",  "AC_RemoveFromNomal",
    "Invite Room",      "Move To Group"};

class MainActionsTest : public vxtest::WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        const WideString me = Jid("win3");
        // Everyone forgets everyone. Each side's removals are taken by the
        // server before the new requests: they come over other connections,
        // and a removal taken after them would undo the new subscription.
        {
            vxtest::CorePeer clean("win3", "clean", false);
            for (const char* other : {"win4", "win5", "win6", "win1"})
                Forget(clean, Jid(other));
            ASSERT_TRUE(RoundTrip(clean));
        }
        for (const char* name : {"win4", "win5", "win6", "win1"}) {
            peers[name] = std::make_unique<vxtest::WatchingPeer>(name, "desk");
            Forget(*peers[name], me);
            ASSERT_TRUE(RoundTrip(*peers[name]));
        }
        // win3, online for a moment, asks and approves.
        vxtest::WatchingPeer self("win3", "setup");
        for (const char* name : {"win4", "win5"})
            self.Send(u"<presence to='" + Jid(name) + u"' type='subscribe'/>");
        for (const char* name : {"win4", "win6"})
            peers[name]->Send(u"<presence to='" + me + u"' type='subscribe'/>");
        ASSERT_TRUE(PumpUntil([&] {
            return !self.From(Jid("win4") + u"/desk").empty() && !self.From(Jid("win5") + u"/desk").empty() &&
                   !peers["win6"]->From(me + u"/setup").empty() && !peers["win4"]->From(me + u"/setup").empty();
        }));
        // One item per roster set, as the server wants it.
        for (const auto& [name, group] : {std::pair{"win4", u"<group>normal</group>"},
                                          {"win5", u"<group>Friends</group>"}, {"win6", u"<group>block</group>"},
                                          {"win1", u""}})
            self.Send(u"<iq type='set' id='group'><query xmlns='jabber:iq:roster'><item jid='" + Jid(name) + u"'>" +
                      group + u"</item></query></iq>");
        // A round trip: the roster set has been taken.
        self.Send(u"<iq type='get' id='done'><query xmlns='jabber:iq:roster'/></iq>");
        bool done = false;
        self.js.RegisterCallback("/packet/iq[@id=\"done\"]", {[&](const std::string&, TXMLTag*) { done = true; }});
        ASSERT_TRUE(PumpUntil([&] { return done; }));
        // win5 is offline from now on.
        peers.erase("win5");
        UseUserStore("win3");
        Config().SetUserConfigBool(Con_User_HideSelfNode, false);
    }
    // Waits for the answer to a request sent after what the peer sent before.
    bool RoundTrip(vxtest::CorePeer& peer)
    {
        auto answered = std::make_shared<bool>(false);
        peer.js.RegisterCallback("/packet/iq[@id=\"taken\"]",
                                 {[answered](const std::string&, TXMLTag*) { *answered = true; }});
        peer.Send(u"<iq type='get' id='taken'><query xmlns='jabber:iq:roster'/></iq>");
        return PumpUntil([&] { return *answered; });
    }
    void TearDown() override
    {
        other.reset();
        peers.clear();
        WindowFixture::TearDown();
    }

    // Logged in as win3 (online a second time as "other"), the roster as set up.
    void LogInWithTheRoster()
    {
        other = std::make_unique<vxtest::WatchingPeer>("win3", "other");
        ASSERT_TRUE(LogInAs("win3"));
        ASSERT_TRUE(PumpUntil([&] {
            return Subscription("win4") == XMPPssBoth && Subscription("win5") == XMPPssTo &&
                   Subscription("win6") == XMPPssFrom && Item("win1") && Subscription("win1") == XMPPssNone &&
                   Group(u"normal") && Group(u"Friends") && OwnResource(u"other") && OwnResource(handler->resource) &&
                   ItemShow(Item("win4").Get()) != XMPPswOffline;
        })) << "the roster did not come as set up: " << Subscription("win4") << Subscription("win5")
            << Subscription("win6") << (Item("win1") != nullptr) << Subscription("win1") << (Group(u"normal") != nullptr)
            << (Group(u"Friends") != nullptr) << (OwnResource(u"other") != nullptr)
            << (OwnResource(handler->resource) != nullptr) << (Item("win4") ? ItemShow(Item("win4").Get()) : -1);
    }
    // The selection's action that asks first, cancelled: nothing moves.
    void CancelledAsksAndLeavesTheRoster(const char* action, TVxRosterNode* node, const char* question)
    {
        TVxRosterNode* const normal = Tree().FindContactNode(Jid("win4"), false)->Parent();
        boxAnswer = QMessageBox::Cancel;
        Select(node);
        boxes.clear();
        form->Action(action)->trigger();
        EXPECT_EQ(boxes, std::vector<QString>{QString::fromLatin1(question)});
        const TVxRosterNode* win5 = Tree().FindContactNode(Jid("win5"), false);
        const TVxRosterNode* win4 = Tree().FindContactNode(Jid("win4"), false);
        ASSERT_TRUE(Group(u"Friends") && win5 && win4);
        EXPECT_EQ(win5->Parent(), Group(u"Friends"));
        EXPECT_EQ(win4->Parent(), normal);
    }
    TVxBaseRosterTree& Tree() { return *form->RosterTree; }
    ComPtr<IVxXMPPRosterItem> Item(const char* name)
    {
        TVxRosterNode* node = Tree().FindContactNode(Jid(name), false);
        return node ? node->Data.Item : nullptr;
    }
    TVxXMPPSubscriptionState Subscription(const char* name)
    {
        TVxXMPPSubscriptionState state = XMPPssNone;
        if (const ComPtr<IVxXMPPRosterItem> item = Item(name))
            OleCheck(item->Get_SubscriptionState(&state));
        return state;
    }
    TVxRosterNode* Group(const WideString& name)
    {
        for (const auto& child : Tree().Store().Root().Children())
            if (child->IsGroup() && child->Data.GroupName == name)
                return child.get();
        return nullptr;
    }
    TVxRosterNode* OwnResource(const WideString& resource)
    {
        TVxRosterNode* own = Tree().FindContactNode(Jid("win3"), false);
        if (own)
            for (const auto& child : own->Children())
                if (child->IsResource() && child->Data.Resource == resource)
                    return child.get();
        return nullptr;
    }
    void Select(TVxRosterNode* node)
    {
        Tree().setCurrentIndex(node ? Tree().ViewIndex(node) : QModelIndex());
        if (!node)
            Tree().selectionModel()->clear();
    }
    // The pop-up menu about to open updates the actions too.
    void OpenMenu() { emit form->popRosterTree->aboutToShow(); }
    QMenu* Menu(const char* name) { return form->popRosterTree->findChild<QMenu*>(QString::fromLatin1(name)); }
    // What the rules allow now, by name.
    std::set<std::string> Allowed()
    {
        std::set<std::string> allowed;
        for (const std::string& name : kSelectionActions) {
            if (name == "Invite Room" || name == "Move To Group") {
                if (Menu(name == "Invite Room" ? "mniInviteRoom" : "mniMoveToGroup")->menuAction()->isEnabled())
                    allowed.insert(name);
                continue;
            }
            QAction* action = form->Action(name);
            if (action->property("allowed").toBool())
                allowed.insert(name);
            // An action nobody runs yet stays disabled.
            EXPECT_EQ(action->isEnabled(), action->property("allowed").toBool() && action->property("wired").toBool())
                << name;
        }
        return allowed;
    }

    std::map<std::string, std::unique_ptr<vxtest::WatchingPeer>> peers;
    std::unique_ptr<vxtest::WatchingPeer> other;
};

TEST_F(MainActionsTest, EnablingFollowsTheSelectionAndTheSubscription)
{
    // Before any login: nothing of a session.
    MakeForm();
    for (const char* name : {"Ac_Status_Online", "Ac_Chat", "Ac_AddGroup", "Ac_JoinRoom", "Ac_Filter"})
        EXPECT_FALSE(form->Action(name)->isEnabled()) << name;
    EXPECT_TRUE(form->Action("Ac_Login")->isVisible());
    EXPECT_FALSE(form->Action("Ac_Logout")->isVisible());
    // Actions without a handler are hidden; those whose window is missing are disabled.
    for (const char* name : {"Ac_Help", "Ac_EditStatus", "Ac_Register", "Ac_IncomingJoin", "AC_IncomingRemove"})
        EXPECT_FALSE(form->Action(name)->isVisible()) << name;
    form.reset();

    ASSERT_NO_FATAL_FAILURE(LogInWithTheRoster());
    EXPECT_FALSE(form->Action("Ac_Login")->isVisible());
    EXPECT_TRUE(form->Action("Ac_Logout")->isVisible());
    EXPECT_TRUE(form->Action("Ac_AddGroup")->isEnabled());

    const std::set<std::string> contact = {"Ac_Chat",        "Ac_Message",        "Ac_DeleteFriend",
                                           "Ac_BlockFriend", "Ac_EditFriend",     "AC_RemoveFromGroup",
                                           "Ac_RosterItemInfo"};
    auto with = [](std::set<std::string> set, std::initializer_list<const char*> more) {
        set.insert(more.begin(), more.end());
        return set;
    };
    struct Case {
        const char* name;
        std::function<TVxRosterNode*()> node;
        std::set<std::string> allowed;
        const char* blockCaption;
    };
    const std::vector<Case> cases = {
        {"nothing selected", [] { return nullptr; }, {}, nullptr},
        {"General", [&] { return Group(u""); }, {"Ac_MuiMessage"}, nullptr},
        {"a named group", [&] { return Group(u"Friends"); }, {"Ac_MuiMessage", "Ac_EditGroup", "Ac_DeleteGroup"},
         nullptr},
        {"block", [&] { return Group(u"block"); }, {"Ac_MuiMessage"}, nullptr},
        {"both, online, under normal", [&] { return Tree().FindContactNode(Jid("win4"), false); },
         with(contact, {"Ac_TransferFile", "AC_RemoveFromNomal", "Invite Room", "Move To Group"}), "Block him/her"},
        {"to, offline, in a group", [&] { return Tree().FindContactNode(Jid("win5"), false); },
         with(contact, {"AC_MoveToNormal", "AC_ResendAuth", "Move To Group"}), "Block him/her"},
        {"from, in block", [&] { return Tree().FindContactNode(Jid("win6"), false); },
         with(contact, {"Ac_ResendRequest"}), "Unblock"},
        {"none, no group", [&] { return Tree().FindContactNode(Jid("win1"), false); },
         with(contact, {"AC_MoveToNormal", "Ac_ResendRequest", "Move To Group"}), "Block him/her"},
        {"the own contact", [&] { return Tree().FindContactNode(Jid("win3"), false); }, {"Ac_RosterItemInfo"},
         nullptr},
        {"the own default resource", [&] { return OwnResource(handler->resource); }, {"Ac_RosterItemInfo"}, nullptr},
        {"another own resource", [&] { return OwnResource(u"other"); },
         {"Ac_RosterItemInfo", "Ac_Chat", "Ac_Message", "Invite Room", "Ac_TransferFile"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVxRosterNode* node = c.node();
        if (std::string(c.name) != "nothing selected") {
            ASSERT_NE(node, nullptr);
        }
        Select(node);
        EXPECT_EQ(Allowed(), c.allowed);
        if (c.blockCaption) {
            EXPECT_EQ(form->Action("Ac_BlockFriend")->text(), QString::fromLatin1(c.blockCaption));
        }
    }

    // The menu's own preparation: the own node's item, and the groups to move to.
    Select(Tree().FindContactNode(Jid("win5"), false));
    OpenMenu();
    EXPECT_EQ(form->Action("AC_ShowOrHideSelf")->text(), QStringLiteral("Hide Self"));
    EXPECT_TRUE(form->Action("AC_ShowOrHideSelf")->isEnabled());
    EXPECT_EQ(form->RosterGroups, std::vector<WideString>{u""}); // not block, normal, nor its own
    QMenu* move = Menu("mniMoveToGroup");
    ASSERT_EQ(move->actions().size(), 1);
    EXPECT_EQ(move->actions()[0]->text(), QStringLiteral("General"));
    move->actions()[0]->trigger();
    ASSERT_TRUE(PumpUntil([&] { return Tree().FindContactNode(Jid("win5"), false)->Parent() == Group(u""); }));

    // Asking for the subscription again: win1 approves.
    Select(Tree().FindContactNode(Jid("win1"), false));
    form->Action("Ac_ResendRequest")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return Subscription("win1") == XMPPssTo; }));
    OpenMenu();
    EXPECT_FALSE(Allowed().contains("Ac_ResendRequest"));
    EXPECT_TRUE(Allowed().contains("AC_ResendAuth"));

    // Removing a contact asks first, naming it as the roster does (win1 has
    // no name of its own: its address).
    boxes.clear();
    form->Action("Ac_DeleteFriend")->trigger();
    EXPECT_EQ(boxes, std::vector<QString>{QString::fromStdU16String(u"Do you want to delete " + Jid("win1") + u"?")});
    ASSERT_TRUE(PumpUntil([&] { return Item("win1") == nullptr; }));

    // Logged out everything of a session is off again.
    handler->password.clear();
    form->AcLogout();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
    for (const char* name : {"Ac_Status_Online", "Ac_Chat", "Ac_AddGroup", "Ac_ResendRequest"})
        EXPECT_FALSE(form->Action(name)->isEnabled()) << name;
}

// The question before removing a group, the one before blocking a contact
// and the skin's file dialog each come in a login of their own: the storm mode
// ends the login in the first loop it meets.
TEST_F(MainActionsTest, RemovingAGroupAsksFirst)
{
    ASSERT_NO_FATAL_FAILURE(LogInWithTheRoster());
    CancelledAsksAndLeavesTheRoster("Ac_DeleteGroup", Group(u"Friends"), "Do you want to delete group?");
}

TEST_F(MainActionsTest, BlockingAContactAsksFirst)
{
    ASSERT_NO_FATAL_FAILURE(LogInWithTheRoster());
    CancelledAsksAndLeavesTheRoster("Ac_BlockFriend", Tree().FindContactNode(Jid("win4"), false),
                                    "Do you Move roster to blockgroup?");
}

// A contact blocked hears at once that we are gone: the block list keeps
// every later presence of ours from it, and without a word it went on seeing
// us online. Unblocked, it sees us again.
TEST_F(MainActionsTest, ABlockedContactSeesUsGo)
{
    ASSERT_NO_FATAL_FAILURE(LogInWithTheRoster());
    const WideString me = WindowFullJid();
    vxtest::WatchingPeer& win4 = *peers["win4"];
    const auto seen = [&](const WideString& type) {
        const auto from = win4.From(me);
        return std::any_of(from.begin(), from.end(), [&](const TXMLTag* p) { return p->GetAttribute(u"type") == type; });
    };
    ASSERT_TRUE(PumpUntil([&] { return seen(u""); })) << "win4 never saw us online";
    ASSERT_FALSE(seen(u"unavailable"));
    boxAnswer = QMessageBox::Ok;
    Select(Tree().FindContactNode(Jid("win4"), false));
    const WideString group = Tree().Store().GetGroupPath(Tree().FindContactNode(Jid("win4"), false));
    ASSERT_FALSE(group.empty());
    form->Action("Ac_BlockFriend")->trigger();
    EXPECT_TRUE(PumpUntil([&] { return seen(u"unavailable"); }));
    ASSERT_TRUE(PumpUntil([&] { return Tree().Store().FindItemNode(Jid("win4"), kBlockGroupName, false) != nullptr; }));

    // Unblocked, by the same action or by a drop on another group (what the
    // drag ends in), it sees us online again: nothing of ours reached it
    // while it was blocked.
    const auto onlineSince = [&](std::size_t count) {
        const auto from = win4.From(me);
        return std::any_of(from.begin() + static_cast<std::ptrdiff_t>(std::min(count, from.size())), from.end(),
                           [](const TXMLTag* p) { return p->GetAttribute(u"type").empty(); });
    };
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "a drop on another group" : "the Unblock action");
        const std::size_t before = win4.From(me).size();
        TVxRosterNode* blockedNode = Tree().Store().FindItemNode(Jid("win4"), kBlockGroupName, false);
        ASSERT_NE(blockedNode, nullptr);
        if (drop) {
            Tree().Store().MoveNodeTo(*blockedNode, Tree().Store().FindGroupNode(group));
        } else {
            Select(blockedNode);
            form->Action("Ac_BlockFriend")->trigger();
        }
        EXPECT_TRUE(PumpUntil([&] { return onlineSince(before); }));
        ASSERT_TRUE(
            PumpUntil([&] { return Tree().Store().FindItemNode(Jid("win4"), kBlockGroupName, false) == nullptr; }));
        if (drop)
            break;
        const std::size_t online = win4.From(me).size();
        Select(Tree().FindContactNode(Jid("win4"), false));
        form->Action("Ac_BlockFriend")->trigger();
        ASSERT_TRUE(PumpUntil([&] {
            const auto from = win4.From(me);
            return from.size() > online && from.back()->GetAttribute(u"type") == u"unavailable";
        }));
        ASSERT_TRUE(
            PumpUntil([&] { return Tree().Store().FindItemNode(Jid("win4"), kBlockGroupName, false) != nullptr; }));
    }
}

// A new contact is never proposed for the block group, whoever proposes the
// group: the Add action on the block group's row, a link's "add" naming it.
TEST_F(MainActionsTest, NoCallerProposesTheBlockGroupForANewContact)
{
    ASSERT_NO_FATAL_FAILURE(LogInWithTheRoster());
    std::vector<QString> proposed;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* dialog = dynamic_cast<TfrmAddRosterItem*>(QApplication::activeModalWidget())) {
            proposed.push_back(dialog->edtGroups->text());
            dialog->reject();
        }
    });
    watch.start();
    const struct {
        const char* caller;
        std::function<void()> run;
        const char* group;
    } cases[] = {
        {"the Add action on the block group",
         [&] {
             Select(Group(u"block"));
             form->Action("Ac_AddFriend")->trigger();
         },
         ""},
        {"a link naming the block group", [&] { (void)ExecuteURICommand(u"kelvo:" + Jid("win2") + u"?add;group=block"); }, ""},
        {"a link naming another group", [&] { (void)ExecuteURICommand(u"kelvo:" + Jid("win2") + u"?add;group=Friends"); },
         "Friends"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        ASSERT_NE(Group(u"block"), nullptr);
        proposed.clear();
        c.run();
        ASSERT_TRUE(PumpUntil([&] { return !proposed.empty(); }));
        EXPECT_EQ(proposed, std::vector<QString>{QString::fromLatin1(c.group)});
    }
}

// The window alone, without the contacts the actions need.
class PlainWindowTest : public vxtest::WindowFixture {};

// The skin's file dialog needs no roster.
TEST_F(PlainWindowTest, ChangeSkinOpensTheSkinsFileDialog)
{
    ASSERT_TRUE(LogInAs("win3"));
    // Cancelled once the dialog's loop has turned: what its first turn
    // delivers comes before.
    vxtest::TWhenShown<QFileDialog> dialog([] {
        const QPointer<QDialog> shown = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QMetaObject::invokeMethod(
            shown, [shown] { if (shown) shown->reject(); }, Qt::QueuedConnection);
    });
    form->Action("Ac_Skin")->trigger();
    EXPECT_TRUE(dialog.Seen());
}

// A link run while the login's replay of a handed-over command is still to
// come: the replay fires while the link's dialog is open (the dialog stays
// until it has), finds the link's command taken, and the dialog shows once.
TEST_F(PlainWindowTest, ALinkRunBeforeTheLoginsReplayShowsItsDialogOnce)
{
    ASSERT_TRUE(LogInAs("win3"));
    // The replay comes half a second after the login: a machine too busy to
    // run the link before it logs in again.
    for (int again = 0; form->UriReplayDone() && again < 3; ++again) {
        form->AcLogout();
        ASSERT_TRUE(PumpUntil([&] { return LoginFrameShows() && !form->LoggedIn(); })) << "the logout did not end";
        form->AcLogin();
        ASSERT_TRUE(PumpUntil([&] { return form->LoggedIn(); })) << "the login again did not come";
    }
    ASSERT_FALSE(form->UriReplayDone()) << "the login's replay always ran before the link";
    std::vector<QPointer<QDialog>> shown;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<TfrmAddRosterItem*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (std::find(shown.begin(), shown.end(), dialog) == shown.end())
            shown.emplace_back(dialog);
        if (form->UriReplayDone() || shown.size() > 1)
            dialog->reject();
    });
    watch.start();
    (void)ExecuteURICommand(u"kelvo:" + Jid("win2") + u"?add");
    ASSERT_TRUE(PumpUntil([&] { return form->UriReplayDone() && !QApplication::activeModalWidget(); }))
        << "the replay did not come, or a dialog stayed";
    EXPECT_EQ(shown.size(), 1u) << "the link's dialog was shown again by the replay";
}

// The relay cut inside the first wait of the program for the server that
// comes within a pump (a synchronous request), then forgotten.
vxtest::LoopbackRelay* gCutInWait = nullptr;
void CutInWait()
{
    if (gCutInWait && MessageLoop::PumpDepth() > 1) {
        gCutInWait->Cut();
        gCutInWait = nullptr;
    }
}

// A login's first wait for the server is the "block" privacy list being
// set; the connection lost during it ends the login as any lost connection
// does, and no failure goes on to the program's last resort (the report of
// an unhandled exception).
TEST_F(PlainWindowTest, AConnectionLostWhileTheBlockListIsSetEndsTheLoginQuietly)
{
    vxtest::LoopbackRelay relay(Server().StartTlsPort());
    Config().SetMainConfigInt(Con_Main_ServerPort.Key, relay.Port());
    std::vector<std::string> escaped;
    const UnhandledExceptionHandler before =
        SetUnhandledExceptionHandler([&](std::exception_ptr e) { escaped.push_back(ExceptionMessage(e)); });
    const storm::PumpHook storming = storm::CurrentPumpHook();
    gCutInWait = &relay;
    storm::SetPumpHook(&CutInWait);
    handler = MakeCom<vxtest::WindowLoginHandler>();
    handler->jid = Jid("win3");
    handler->password = Utf8ToWide(Server().User("win3").password);
    MakeForm();
    form->MainFrameService()->SetUIHandler(handler.Get());
    const bool cut = PumpUntil([&] { return gCutInWait == nullptr; });
    const bool ended = cut && PumpUntil([&] { return !form->LoggedIn() && !IsXMPPConnected(form->XMPPSession.Get()); });
    storm::SetPumpHook(storming);
    gCutInWait = nullptr;
    SetUnhandledExceptionHandler(before);
    form.reset(); // no login again through the relay that goes
    EXPECT_TRUE(cut);
    EXPECT_TRUE(ended);
    EXPECT_EQ(escaped, std::vector<std::string>{});
}

// The room bookmark "Daily" of win3, automatic join off, in the private
// storage on the server; taken out again at the end, so that no later login
// of win3 joins it.
class AutoJoinTest : public MainActionsTest {
protected:
    void SetUp() override
    {
        MainActionsTest::SetUp();
        room = u"autojoin@" + Utf8ToWide(Server().MucHost());
        self = std::make_unique<vxtest::WatchingPeer>("win3", "bookmarks");
        self->js.RegisterCallback("/packet/iq[@id=\"bk\"]", {[this](const std::string&, TXMLTag* tag) {
                                      stored = std::make_unique<TXMLTag>(*tag);
                                      ++answers;
                                  }});
        Store(u"<conference jid='" + room + u"' name='Daily' autojoin='false'><nick>win3</nick></conference>");
        ASSERT_EQ(AutoJoin(), "off");
    }
    void TearDown() override
    {
        if (self) { // none when the set-up failed before it
            Store(u"");
            (void)AutoJoin();
            self.reset();
        }
        MainActionsTest::TearDown();
    }
    void Store(const WideString& conferences)
    {
        // Its own id: the answer to a store is not the answer AutoJoin waits for.
        self->Send(u"<iq type='set' id='bk-store'><query xmlns='jabber:iq:private'><storage xmlns='storage:bookmarks'>" +
                   conferences + u"</storage></query></iq>");
    }
    // What the server keeps of the room's automatic join.
    std::string AutoJoin()
    {
        const int before = answers;
        self->Send(u"<iq type='get' id='bk'><query xmlns='jabber:iq:private'>"
                   u"<storage xmlns='storage:bookmarks'/></query></iq>");
        if (!PumpUntil([&] { return answers > before; }) || !stored)
            return "no answer";
        const WideString xml = stored->XML();
        if (xml.find(room) == WideString::npos)
            return "no bookmark";
        return xml.find(u"autojoin='true'") != WideString::npos || xml.find(u"autojoin=\"true\"") != WideString::npos
            ? "on" : "off";
    }
    // The room's node selected in the window's room tree.
    bool SelectRoom()
    {
        TVxConferenceTree& rooms = *form->ConferenceTree;
        if (!PumpUntil([&] { return rooms.FindRoomNode(room) != nullptr; }))
            return false;
        rooms.SelectNode(rooms.ViewIndex(rooms.FindRoomNode(room)));
        return rooms.GetSelectedRoomData() == rooms.FindRoomNode(room);
    }

    WideString room;
    std::unique_ptr<vxtest::WatchingPeer> self;
    int answers = 0;
    std::unique_ptr<TXMLTag> stored;
};

// "Auto join room" turns the selected bookmark's automatic join on and off
// on the server, in the user's private storage.
TEST_F(AutoJoinTest, AutoJoinRoomTogglesTheBookmarkOnTheServer)
{
    ASSERT_TRUE(LogInAs("win3"));
    ASSERT_TRUE(SelectRoom());
    boxes.clear();
    form->Action("Ac_AutoJoinRoom")->trigger();
    EXPECT_EQ(AutoJoin(), "on");
    form->Action("Ac_AutoJoinRoom")->trigger();
    EXPECT_EQ(AutoJoin(), "off");
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
}

// The boxes shown while it lives, by their text (a box may be closed again
// by the program before a watch for the modal window sees it).
class ShownBoxes : public QObject {
public:
    ShownBoxes() { QApplication::instance()->installEventFilter(this); }
    ~ShownBoxes() override { QApplication::instance()->removeEventFilter(this); }
    std::vector<QString> texts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched))
                texts.push_back(box->text());
        return false;
    }
};

// The connection is gone when the bookmarks are saved: the action ends in a
// box that says so (which the lost connection's clean-up closes with the
// other dialogs), the window is logged out and the server keeps what it had.
TEST_F(AutoJoinTest, ASaveWithoutTheConnectionIsTold)
{
    vxtest::LoopbackRelay relay(Server().StartTlsPort());
    Config().SetMainConfigInt(Con_Main_ServerPort.Key, relay.Port());
    ASSERT_TRUE(LogInAs("win3"));
    ASSERT_TRUE(SelectRoom());
    relay.Cut();
    {
        ShownBoxes shown;
        form->Action("Ac_AutoJoinRoom")->trigger();
        ASSERT_EQ(shown.texts.size(), 1u);
        EXPECT_FALSE(shown.texts.front().isEmpty());
    }
    EXPECT_FALSE(form->LoggedIn());
    EXPECT_EQ(AutoJoin(), "off");
    form.reset(); // no login again through the relay that goes
}

} // namespace
