// The room occupant tree and the double-click form of the tree base on Qt's
// offscreen platform, over occupants without a room: the order by
// affiliation, presence and nickname, texts and pictures, the double-click
// events of both forms and the pinyin search.
#include "../GuiTestApp.h"
#include "RosterFixture.h"

#include "kelvo/roster/RoomRosterTree.h"
#include "kelvo/skin/RosterImages.h"
#include "platform/sys/ManualClock.h"
#include "support/ShownText.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;
using namespace vx::host::test;

namespace {

class TOccupant : public VxImplements<TVxDispatchObject, IVxXMPPRoomRosterItem> {
public:
    TOccupant(WideString nick, WideString jid, TVxXMPPPresenceShow show, TVxXMPPRoomAffiliations affiliation)
        : Nick(std::move(nick)), JID(std::move(jid)), Show(show), Affiliation(affiliation)
    {
    }
    HRESULT Get_NickName(WideString* result) override { return *result = Nick, S_OK; }
    HRESULT Set_NickName(const WideString& value) override { return Nick = value, S_OK; }
    HRESULT Get_RoomJID(WideString* result) override { return *result = u"room@conference.kelvo.test", S_OK; }
    HRESULT Get_JID(WideString* result) override { return *result = JID, S_OK; }
    HRESULT Get_Presence(IVxXMPPPresence** result) override
    {
        return *result = CreateAddRef<TPresence>(Show, WideString()), S_OK;
    }
    HRESULT Get_Role(TVxXMPPRoomRole* result) override { return *result = XMPPrrParticipant, S_OK; }
    HRESULT Set_Role(TVxXMPPRoomRole) override { return E_NOTIMPL; }
    HRESULT Get_Affiliation(TVxXMPPRoomAffiliations* result) override { return *result = Affiliation, S_OK; }
    HRESULT Set_Affiliation(TVxXMPPRoomAffiliations value) override { return Affiliation = value, S_OK; }

    WideString Nick, JID;
    TVxXMPPPresenceShow Show;
    TVxXMPPRoomAffiliations Affiliation;
};

class RoomRosterTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.resize(300, 400);
        tree.show();
    }
    TOccupant& Add(const char16_t* nick, TVxXMPPPresenceShow show, TVxXMPPRoomAffiliations affiliation,
                   const char16_t* jid = u"")
    {
        occupants.push_back(MakeCom<TOccupant>(nick, jid, show, affiliation));
        tree.AddOccupant(occupants.back().Get());
        return *occupants.back();
    }
    // The nicknames in the tree's order.
    std::string Order()
    {
        std::string order;
        for (int row = 0; row < tree.model()->rowCount(); ++row) {
            WideString nick;
            OleCheck(tree.OccupantOf(tree.model()->index(row, 0))->Get_NickName(&nick));
            order += WideToUtf8(nick) + " ";
        }
        return order;
    }

    // The application comes before the tree.
    bool app = (vxtest::GuiApp(), true);
    TVxRoomRosterTree tree;
    std::vector<ComPtr<TOccupant>> occupants;
};

TEST_F(RoomRosterTreeTest, AdminsAndOwnersThenOthersThenOutcastsOnlineFirstThenByNickname)
{
    // The owner Zed, the online Amy without affiliation, the offline member Bob.
    Add(u"Bob", XMPPswOffline, XMPPraMember, u"bob@kelvo.test");
    Add(u"Amy", XMPPswNone, XMPPraNone);
    Add(u"Zed", XMPPswNone, XMPPraOwner);
    EXPECT_EQ(Order(), "Zed Amy Bob ");
    // Same affiliation, different shows: by nickname; an outcast last; an offline admin after an online owner.
    Add(u"Cy", XMPPswDnd, XMPPraNone);
    Add(u"Al", XMPPswAway, XMPPraNone);
    Add(u"Eve", XMPPswNone, XMPPraOutcast);
    Add(u"Ada", XMPPswOffline, XMPPraAdmin);
    EXPECT_EQ(Order(), "Zed Ada Al Amy Cy Bob Eve ");
    // Bob made admin: in place after the re-sort the room window asks for.
    occupants[0]->Affiliation = XMPPraAdmin;
    tree.Resort();
    EXPECT_EQ(Order(), "Zed Ada Bob Al Amy Cy Eve ");

    // Found by the JID without resources; selected and gone.
    const QModelIndex bob = tree.FindOccupantNode(u"bob@kelvo.test/desk");
    ASSERT_TRUE(bob.isValid());
    tree.SelectNode(bob);
    EXPECT_EQ(tree.GetSelectedOccupant(), occupants[0].Get());
    tree.RemoveOccupant(occupants[0].Get());
    EXPECT_FALSE(tree.FindOccupantNode(u"bob@kelvo.test").isValid());
    EXPECT_EQ(tree.NodeCount(), 6);
    tree.Clear();
    EXPECT_EQ(tree.NodeCount(), 0);
}

// Members are a class of their own after those without affiliation: an
// online member comes after an offline occupant without one.
TEST_F(RoomRosterTreeTest, MembersComeAfterThoseWithoutAffiliation)
{
    Add(u"Bob", XMPPswNone, XMPPraMember);
    Add(u"Amy", XMPPswOffline, XMPPraNone, u"amy@kelvo.test");
    Add(u"Cy", XMPPswAway, XMPPraNone);
    EXPECT_EQ(Order(), "Cy Amy Bob ");
}

TEST_F(RoomRosterTreeTest, TextsPicturesAndBadges)
{
    TOccupant& bob = Add(u"Bob", XMPPswOffline, XMPPraMember, u"bob@kelvo.test");
    TOccupant& amy = Add(u"Amy", XMPPswAway, XMPPraNone);
    // Offline with a JID: the shown JID of the card (without a session, the JID itself), and the offline picture.
    EXPECT_NE(tree.NodeText(&bob), u"Bob");
    EXPECT_NE(tree.NodeText(&bob).find(u"bob"), WideString::npos);
    EXPECT_EQ(tree.NodeImageIndex(&bob), TVxRosterImages::ImgOffline);
    EXPECT_EQ(tree.NodeText(&amy), u"Amy");
    EXPECT_EQ(tree.NodeImageIndex(&amy), TVxRosterImages::ImgOnline); // no JID known
    EXPECT_EQ(tree.NodeText(nullptr), u"Error Node");
    EXPECT_EQ(tree.model()->index(0, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("Amy"));

    const std::pair<TVxXMPPPresenceShow, int> overlays[] = {
        {XMPPswNone, -1},
        {XMPPswAway, TVxRosterImages::ImgAwayOverlay},
        {XMPPswChat, TVxRosterImages::ImgChatOverlay},
        {XMPPswDnd, TVxRosterImages::ImgDndOverlay},
        {XMPPswXa, TVxRosterImages::ImgXaOverlay},
        {XMPPswOffline, -1},
    };
    for (const auto& [show, index] : overlays)
        EXPECT_EQ(TVxRoomRosterTree::OverlayIndex(show), index) << show;
    const std::pair<TVxXMPPRoomAffiliations, int> badges[] = {
        {XMPPraNone, -1}, {XMPPraOutcast, 17}, {XMPPraMember, -1}, {XMPPraAdmin, 15}, {XMPPraOwner, 16}};
    for (const auto& [affiliation, index] : badges)
        EXPECT_EQ(TVxRoomRosterTree::BadgeIndex(affiliation), index) << affiliation;
}

// A nickname is the occupant's own choice: its tooltip shows it as written.
TEST_F(RoomRosterTreeTest, NicknameTooltipsShowAsText)
{
    for (const QString& nick : vxtest::kHostileTexts)
        Add(nick.toStdU16String().c_str(), XMPPswNone, XMPPraNone);
    for (int row = 0; row < tree.model()->rowCount(); ++row) {
        WideString nick;
        OleCheck(tree.OccupantOf(tree.model()->index(row, 0))->Get_NickName(&nick));
        EXPECT_EQ(vxtest::ShownToolTip(tree.model()->index(row, 0).data(Qt::ToolTipRole).toString()),
                  QString::fromStdU16String(nick));
    }
}

// An impostor whose nickname differs from another's only in what does not
// print, in letter case or in spaces shows apart from it; the own occupant is
// marked as the user's.
TEST_F(RoomRosterTreeTest, LookAlikeNicknamesAreToldApart)
{
    tree.OwnNick = [] { return WideString(u"Alice"); };
    TOccupant& own = Add(u"Alice", XMPPswNone, XMPPraOwner);
    TOccupant& impostor = Add(u"Alice\u00A0", XMPPswNone, XMPPraNone);
    TOccupant& known = Add(u"alice", XMPPswNone, XMPPraNone, u"mallory@kelvo.test/desk");
    TOccupant& other = Add(u"Bob", XMPPswNone, XMPPraNone);
    // A Cyrillic letter in a Latin name, and a name ending in a character that shows nothing.
    TOccupant& cyrillic = Add(u"B\u043Eb", XMPPswNone, XMPPraNone, u"eve@kelvo.test/x");
    TOccupant& ignorable = Add(u"Carol\u034F", XMPPswNone, XMPPraNone);
    TOccupant& carol = Add(u"Carol", XMPPswNone, XMPPraNone);
    const auto shown = [&](TOccupant& occupant) {
        for (int row = 0; row < tree.model()->rowCount(); ++row)
            if (tree.OccupantOf(tree.model()->index(row, 0)) == &occupant)
                return tree.model()->index(row, 0).data(Qt::DisplayRole).toString();
        return QString();
    };
    EXPECT_EQ(shown(own), QStringLiteral("Alice (me)"));
    EXPECT_EQ(shown(impostor), QStringLiteral("Alice[U+00A0] #2"));
    EXPECT_EQ(shown(known), QStringLiteral("alice (mallory@kelvo.test)"));
    EXPECT_EQ(shown(other), QStringLiteral("Bob #1"));
    EXPECT_EQ(shown(cyrillic), QStringLiteral("B[U+043E]b (eve@kelvo.test)"));
    EXPECT_EQ(shown(ignorable), QStringLiteral("Carol[U+034F] #1"));
    EXPECT_EQ(shown(carol), QStringLiteral("Carol #2"));
    tree.RemoveOccupant(&cyrillic);
    EXPECT_EQ(shown(other), QStringLiteral("Bob"));

    // The impostor leaves: the one left alike still shows apart from the own.
    tree.RemoveOccupant(&impostor);
    EXPECT_EQ(shown(known), QStringLiteral("alice (mallory@kelvo.test)"));
    tree.RemoveOccupant(&own);
    EXPECT_EQ(shown(known), QStringLiteral("alice"));
    // Without the room's answer nobody is marked as the own.
    tree.OwnNick = nullptr;
    TOccupant& again = Add(u"Bob", XMPPswNone, XMPPraNone);
    (void)again;
    EXPECT_EQ(shown(other), QStringLiteral("Bob #1"));
}

TEST_F(RoomRosterTreeTest, DoubleClickFormFiresTheControlsEventThenTheNodesOnItsText)
{
    Add(u"Amy", XMPPswNone, XMPPraNone);
    Add(u"张三", XMPPswNone, XMPPraNone);
    std::vector<std::string> events;
    tree.OnDblClick = [&] { events.push_back("control"); };
    tree.OnVTDbClickEvent = [&](TVxVirtualTree* sender, const QModelIndex& node) {
        EXPECT_EQ(sender, &tree);
        events.push_back("node " + node.data().toString().toStdString());
    };
    const QModelIndex amy = tree.model()->index(0, 0);
    const QRect text = tree.TextRect(amy);
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, QPoint(text.right() + 30, text.center().y()));
    EXPECT_EQ(events, std::vector<std::string>{"control"});
    EXPECT_FALSE(tree.GetSelectedNode().isValid());
    events.clear();
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, text.center());
    EXPECT_EQ(events, (std::vector<std::string>{"control", "node Amy"}));
    EXPECT_EQ(tree.GetSelectedNode(), amy);

    // The standard form fires neither.
    TVxVirtualTree standard;
    standard.SetTreeModel(tree.model());
    standard.resize(300, 400);
    standard.show();
    bool fired = false;
    standard.OnDblClick = [&] { fired = true; };
    standard.OnVTDbClickEvent = [&](TVxVirtualTree*, const QModelIndex&) { fired = true; };
    QTest::mouseDClick(standard.viewport(), Qt::LeftButton, {}, standard.TextRect(standard.model()->index(0, 0)).center());
    EXPECT_FALSE(fired);

    // The pinyin initials of a Chinese nickname find its node.
    tree.keyboardSearch(QStringLiteral("zs"));
    EXPECT_EQ(tree.currentIndex().data().toString(), QString::fromUtf8("张三"));
}

} // namespace

// Occupants that come within a frame of a draw (a large room's join, read
// by read) wait for the frame's end and are then drawn together; one that
// comes later, or to a hidden tree, is drawn at once.
TEST_F(RoomRosterTreeTest, OccupantsThatComeWithinAFrameOfADrawAreDrawnAtItsEnd)
{
    ManualClock clock;
    tree.SetClock(clock);
    struct TPaints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            count += event->type() == QEvent::Paint;
            return false;
        }
    } paints;
    tree.viewport()->installEventFilter(&paints);
    Add(u"amy", XMPPswNone, XMPPraNone);
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.count > 0; }, 30000)) << "paints.count > 0";

    int before = paints.count;
    Add(u"bob", XMPPswNone, XMPPraNone);
    Add(u"cy", XMPPswNone, XMPPraNone);
    ASSERT_TRUE(tree.DrawHeld());
    QCoreApplication::processEvents();
    EXPECT_EQ(paints.count, before) << "drawn before the frame's end";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tree.DrawHeld(); }, 30000)) << "!tree.DrawHeld()";
    EXPECT_TRUE(tree.viewport()->updatesEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.count > before; }, 30000)) << "paints.count > before";
    EXPECT_EQ(Order(), "amy bob cy ");

    clock.Advance(TVxRoomRosterTree::kFrame);
    before = paints.count;
    Add(u"dan", XMPPswNone, XMPPraNone);
    EXPECT_FALSE(tree.DrawHeld());
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.count > before; }, 30000)) << "paints.count > before";
    tree.hide();
    Add(u"eve", XMPPswNone, XMPPraNone);
    EXPECT_FALSE(tree.DrawHeld());
}
