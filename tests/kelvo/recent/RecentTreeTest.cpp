// The recent-contacts tree: nodes in list order that follow the list's
// events (a contact that writes again moves up), names of contacts and of
// strangers by their card, unread counts, offline entries with ShowOffline,
// and the chat a double click opens.
#include "VxCommon/VxUtils.h"
#include "kelvo/GuiTestApp.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/recent/LastContracts.h"
#include "kelvo/recent/RecentTree.h"
#include "platform/loop/MessageLoop.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

using namespace vx;
using namespace vx::host;
using vxtest::Message;

namespace {

using JIDs = std::vector<WideString>;

void Send(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void MouseDoubleClick(QWidget* w, QPoint at)
{
    Send(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
    Send(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
    Send(w, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
    Send(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

// A login's list over a real pool, and a tree whose session is a table of
// contacts (by bare JID), cards and pooled counts.
class RecentTreeTest : public testing::Test {
protected:
    void SetUp() override
    {
        vxtest::GuiApp();
        contacts[u"amy@kelvo.local"] = {u"Amy", u"amy@kelvo.local/pc", false};
        contacts[u"bob@kelvo.local"] = {u"Bob", u"bob@kelvo.local", true};
        cards[u"zoe@other.test"] = u"Zoe Card";
        TVxRecentTreeHost host;
        host.Connected = [this] { return connected; };
        host.Contact = [this](const WideString& jid) -> std::optional<TVxRecentContact> {
            const auto found = contacts.find(JIDWithoutRes(jid));
            return found == contacts.end() ? std::nullopt : std::optional(found->second);
        };
        host.CardShowJID = [this](const WideString& bare) { return cards.count(bare) ? cards[bare] : WideString(); };
        host.PooledChats = [this](const WideString& jid, const WideString&) {
            const auto found = pooled.find(JIDWithoutRes(jid));
            return found == pooled.end() ? 0 : found->second;
        };
        host.OpenChat = [this](const WideString& jid) { chats.push_back(jid); };
        tree = std::make_unique<TVxLastContactsTree>(nullptr, host);
        tree->resize(260, 300);
        TVxMessagePoolHost poolHost;
        poolHost.OwnFullJID = [] { return WideString(u"me@kelvo.local/Kelvo"); };
        pool = std::make_unique<TVxMessagePool>(poolHost);
    }
    void TearDown() override
    {
        list.reset();
        tree.reset();
        pool.reset();
    }

    void Login(const std::string& bytes = {})
    {
        if (!bytes.empty())
            std::ofstream(dir.Path() / kLastContractsFileName, std::ios::binary) << bytes;
        list = std::make_unique<TVxLastContracts>((dir.Path() / kLastContractsFileName).string(), pool.get(),
                                                  [] { return WideString(u"me@kelvo.local/Kelvo"); });
        tree->ReloadRecent();
    }
    void Receive(const WideString& from)
    {
        pool->ProcessMessage(Message(from, u"me@kelvo.local/Kelvo", u"in").Get(), false);
        loop.ProcessMessages();
    }
    void Sent(const WideString& to)
    {
        pool->ProcessMessage(Message(u"me@kelvo.local/Kelvo", to, u"out").Get(), true);
        loop.ProcessMessages();
    }

    vxtest::TempDir dir;
    MessageLoop loop;
    bool connected = true;
    std::map<WideString, TVxRecentContact> contacts;
    std::map<WideString, WideString> cards;
    std::map<WideString, int> pooled;
    std::vector<WideString> chats;
    std::unique_ptr<TVxMessagePool> pool;
    std::unique_ptr<TVxLastContracts> list;
    std::unique_ptr<TVxLastContactsTree> tree;
};

TEST_F(RecentTreeTest, NodesFollowTheListAndMoveUpWhenAContactWritesAgain)
{
    // A service (no "@") stays in the list but gets no node.
    Login(TVxLastContracts::Encode({u"bob@kelvo.local", u"kelvo.local"}));
    EXPECT_EQ(list->Entries(), (JIDs{u"bob@kelvo.local", u"kelvo.local"}));
    EXPECT_EQ(tree->NodeJIDs(), (JIDs{u"bob@kelvo.local"}));

    Sent(u"amy@kelvo.local/pc");
    Receive(u"zoe@other.test/x");
    EXPECT_EQ(tree->NodeJIDs(), (JIDs{u"zoe@other.test/x", u"amy@kelvo.local/pc", u"bob@kelvo.local"}));
    Receive(u"amy@kelvo.local/phone");
    EXPECT_EQ(tree->NodeJIDs(), (JIDs{u"amy@kelvo.local/phone", u"zoe@other.test/x", u"bob@kelvo.local"}));
    list->RemoveRecent(u"bob@kelvo.local");
    loop.ProcessMessages();
    EXPECT_EQ(tree->NodeJIDs(), (JIDs{u"amy@kelvo.local/phone", u"zoe@other.test/x"}));

    // Events while disconnected change nothing.
    connected = false;
    Receive(u"bob@kelvo.local");
    EXPECT_EQ(tree->NodeJIDs(), (JIDs{u"amy@kelvo.local/phone", u"zoe@other.test/x"}));
    connected = true;
    tree->ReloadRecent();
    EXPECT_EQ(tree->NodeJIDs(), (JIDs{u"bob@kelvo.local", u"amy@kelvo.local/phone", u"zoe@other.test/x"}));
}

// A contact that writes again while its node is the first keeps that node,
// selected as it was, with the newest text; the first entry removed, or one
// of a contact the file named twice, goes as before.
TEST_F(RecentTreeTest, TheFirstContactWritingAgainKeepsItsNode)
{
    Login(TVxLastContracts::Encode({u"amy@kelvo.local", u"amy@kelvo.local/old", u"bob@kelvo.local"}));
    list->RemoveRecent(u"amy@kelvo.local");
    loop.ProcessMessages();
    EXPECT_EQ(tree->model()->rowCount(), 2);
    EXPECT_EQ(tree->NodeJIDs(), (JIDs{u"amy@kelvo.local/old", u"bob@kelvo.local"}));

    Receive(u"amy@kelvo.local/pc");
    tree->SelectNode(tree->model()->index(0, 0));
    for (const char16_t* from : {u"amy@kelvo.local/pc", u"amy@kelvo.local/phone"})
        pool->ProcessMessage(Message(from, u"me@kelvo.local/Kelvo", u"in").Get(), false);
    loop.ProcessMessages();
    EXPECT_EQ(tree->NodeJIDs(), (JIDs{u"amy@kelvo.local/phone", u"bob@kelvo.local"}));
    EXPECT_EQ(tree->GetSelectedRecentJID(), u"amy@kelvo.local/phone");

    Receive(u"bob@kelvo.local");
    EXPECT_EQ(tree->NodeJIDs(), (JIDs{u"bob@kelvo.local", u"amy@kelvo.local/phone"}));
    list->RemoveRecent(u"bob@kelvo.local");
    loop.ProcessMessages();
    EXPECT_EQ(tree->model()->rowCount(), 1);
    EXPECT_EQ(tree->NodeJIDs(), (JIDs{u"amy@kelvo.local/phone"}));
}

TEST_F(RecentTreeTest, NamesCountsAndOfflineEntries)
{
    Login();
    Receive(u"bob@kelvo.local");
    Receive(u"nocard@other.test/r");
    Receive(u"zoe@other.test");
    Receive(u"amy@kelvo.local/pc");
    pooled[u"amy@kelvo.local"] = 3;
    EXPECT_EQ(tree->NodeText(u"amy@kelvo.local"), QStringLiteral("(3)Amy"));
    EXPECT_EQ(tree->NodeText(u"bob@kelvo.local"), QStringLiteral("Bob"));
    // A stranger is named by its card, else by the name part of its JID.
    EXPECT_EQ(tree->NodeText(u"zoe@other.test"), QStringLiteral("Zoe Card"));
    EXPECT_EQ(tree->NodeText(u"nocard@other.test"), QStringLiteral("nocard"));

    // Offline contacts and strangers show only with ShowOffline.
    for (const WideString jid : {u"amy@kelvo.local", u"bob@kelvo.local", u"zoe@other.test"})
        EXPECT_TRUE(tree->IsNodeVisible(jid));
    tree->SetShowOffline(false);
    EXPECT_TRUE(tree->IsNodeVisible(u"amy@kelvo.local"));
    EXPECT_FALSE(tree->IsNodeVisible(u"bob@kelvo.local"));
    EXPECT_FALSE(tree->IsNodeVisible(u"zoe@other.test"));
    // A presence change refreshes that node.
    contacts[u"bob@kelvo.local"].Offline = false;
    contacts[u"amy@kelvo.local"].Offline = true;
    for (const char16_t* jid : {u"bob@kelvo.local/pc", u"amy@kelvo.local/pc"}) {
        std::int32_t event = 0;
        OleCheck(RegisterEvent(u"/event/xmpp/presence/change", &event));
        FireAsyncNoResultEvent(event, Variant(WideString(jid)), Variant());
        loop.ProcessMessages();
        (void)RemoveEvent(event);
    }
    EXPECT_TRUE(tree->IsNodeVisible(u"bob@kelvo.local"));
    EXPECT_FALSE(tree->IsNodeVisible(u"amy@kelvo.local"));
    tree->SetShowOffline(true);
    EXPECT_TRUE(tree->IsNodeVisible(u"amy@kelvo.local"));
}

TEST_F(RecentTreeTest, ADoubleClickOpensTheChat)
{
    Login();
    Receive(u"zoe@other.test/x");
    Receive(u"amy@kelvo.local/phone");
    tree->show();
    const QModelIndex first = tree->model()->index(0, 0);
    MouseDoubleClick(tree->viewport(), tree->TextRect(first).center());
    EXPECT_EQ(tree->GetSelectedRecentJID(), u"amy@kelvo.local/phone");
    const QModelIndex second = tree->model()->index(1, 0);
    MouseDoubleClick(tree->viewport(), tree->TextRect(second).center());
    // A contact's chat goes to its item's full JID, a stranger's to the entry.
    EXPECT_EQ(chats, (JIDs{u"amy@kelvo.local/pc", u"zoe@other.test/x"}));
    if (const char* shot = std::getenv("KELVO_RECENT_SHOT"))
        tree->grab().save(shot);
}

} // namespace
