// The peer information panel on Qt's offscreen platform, with the session's
// cards and roster of a double.
#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "Components/VxComponent/VxPictureImage.h"
#include "Components/VxComponent/VxPngSpeedButton.h"
#include "VxCommon/VxPicture.h"
#include "kelvo/GuiTestApp.h"
#include "kelvo/userinfo/UserInfo.h"
#include "support/ShownText.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <map>
#include <set>

using namespace vx;
using namespace vx::host;

namespace {

// The double's maps look up by exact string, so an entry under this bare JID is missed by the same
// JID with a resource.
constexpr char16_t kPeer[] = u"ann@kelvo.test";
constexpr char16_t kOwn[] = u"me@kelvo.test";
constexpr char16_t kOwnFull[] = u"me@kelvo.test/Kelvo";

// Each picture is one flat colour, so a single pixel read back by Shown tells which picture the
// panel took.
ComPtr<IVxPicture> Picture(Qt::GlobalColor colour)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    return ComPtr<IVxPicture>(MakeCom<TVxPicture>(image, VxptPNG).Get());
}

// Stands in for the session: the panel reads cards, photos and roster from these maps and leaves
// its requests in the two vectors. A test may change a map after the panel is made, and the
// panel's next read sees the change.
struct FakeSession {
    std::map<WideString, TVxUserCard> Cards;
    std::set<WideString> Roster;
    std::map<WideString, ComPtr<IVxPicture>> Photos;
    std::vector<WideString> Fetched;
    std::vector<WideString> CardWindows;

    // The callbacks capture this, so the FakeSession must stay in place and outlive every panel
    // given this host.
    TVxUserInfoHost Host()
    {
        TVxUserInfoHost host;
        host.Card = [this](const WideString& jid) -> std::optional<TVxUserCard> {
            const auto it = Cards.find(jid);
            return it == Cards.end() ? std::nullopt : std::optional(it->second);
        };
        host.Fetch = [this](const WideString& jid) { Fetched.push_back(jid); };
        host.InRoster = [this](const WideString& jid) { return Roster.count(jid) > 0; };
        host.Photo = [this](const WideString& jid) -> ComPtr<IVxPicture> {
            const auto it = Photos.find(jid);
            return it == Photos.end() ? nullptr : it->second;
        };
        host.DefaultPicture = [] { return Picture(Qt::gray); };
        host.OwnJID = [] { return WideString(kOwn); };
        host.OwnFullJID = [] { return WideString(kOwnFull); };
        // Only the bare peer JID has a roster name. Any other JID comes back unchanged, which
        // tells the roster fallback from a plain JID on screen.
        host.JIDName = [](const WideString& jid) { return jid == kPeer ? WideString(u"Ann (roster)") : jid; };
        host.ShowCardWindow = [this](const WideString& jid) { CardWindows.push_back(jid); };
        return host;
    }
};

// An empty image gives an invalid QColor, which equals none of the colours the tests use, so a
// missing picture cannot pass for a real one.
QColor Shown(TVxPictureImage* image)
{
    if (image->IsEmpty())
        return {};
    return image->pixmap().toImage().pixelColor(2, 2);
}

class UserInfo : public testing::Test {
protected:
    void SetUp() override { vxtest::GuiApp(); }
    // Each call replaces the panel, so a reference from an earlier call dangles afterwards. State
    // set in session_ before the call is what the first Refresh shows.
    TfrmUserInfo& Panel(const WideString& jid = kPeer)
    {
        panel_ = std::make_unique<TfrmUserInfo>(nullptr, session_.Host());
        panel_->SetJID(jid);
        panel_->Refresh();
        return *panel_;
    }
    static std::string Text(QLabel* label) { return label->text().toStdString(); }

    // Declared before panel_ and therefore destroyed after it: the panel's callbacks point into
    // this object.
    FakeSession session_;
    std::unique_ptr<TfrmUserInfo> panel_;
};

TEST_F(UserInfo, ShowsTheCardWithEmptyRowsAndTheNickFallback)
{
    struct Case {
        const char* Name;
        std::optional<TVxUserCard> Card;
        const char* Nick;
        const char* Company;
        const char* Unit;
        const char* Title;
        const char* Email;
    };
    const Case cases[] = {
        {"full card", TVxUserCard{kPeer, u"Annie", u"Kelvo Ltd", u"Support", u"Lead", u"ann@mail.test"}, "Annie",
         "Kelvo Ltd", "Support", "Lead", "ann@mail.test"},
        // Neither shown JID nor nick name: the roster's name as shown.
        {"no shown JID", TVxUserCard{kPeer, {}, u"Kelvo Ltd", {}, u"Lead", {}}, "Ann (roster)", "Kelvo Ltd", "empty",
         "Lead", "empty"},
        {"no card", std::nullopt, "Ann (roster)", "empty", "empty", "empty", "empty"},
        // The peer's texts are shown as text, never as markup.
        {"markup", TVxUserCard{kPeer, u"<b>A</b>", u"<i>Co</i>", {}, {}, u"<a href=x>m</a>"}, "<b>A</b>", "<i>Co</i>",
         "empty", "empty", "<a href=x>m</a>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Without this the "markup" card or an earlier one could stay in the map, and the "no
        // card" case would find the card of the case before it.
        session_.Cards.clear();
        if (c.Card)
            session_.Cards[kPeer] = *c.Card;
        // A new panel for each case, so no label can keep text from the previous one.
        TfrmUserInfo& panel = Panel();
        EXPECT_EQ(Text(panel.lbFriendNickName), c.Nick);
        EXPECT_EQ(Text(panel.lbFriendCompany), c.Company);
        EXPECT_EQ(Text(panel.lbFriendUnit), c.Unit);
        EXPECT_EQ(Text(panel.lbFriendTitle), c.Title);
        EXPECT_EQ(Text(panel.lbFriendEmail), c.Email);
        EXPECT_EQ(panel.lbFriendNickName->textFormat(), Qt::PlainText);
    }
}

// The card's fields are the peer's words: their tooltips show them as written.
TEST_F(UserInfo, CardTooltipsShowAsText)
{
    for (const QString& text : vxtest::kHostileTexts) {
        SCOPED_TRACE(text.toStdString());
        const WideString value = text.toStdU16String();
        // The same text goes into all five fields, so one expected value serves every label in the
        // loop below.
        session_.Cards[kPeer] = TVxUserCard{kPeer, value, value, value, value, value};
        TfrmUserInfo& panel = Panel();
        for (QLabel* label : {panel.lbFriendNickName, panel.lbFriendCompany, panel.lbFriendUnit, panel.lbFriendTitle,
                              panel.lbFriendEmail}) {
            EXPECT_EQ(vxtest::ShownLabel(*label), text) << label->objectName().toStdString();
            EXPECT_EQ(vxtest::ShownToolTip(label->toolTip()), text) << label->objectName().toStdString();
        }
    }
}

// A card is the peer's: each value shows one line of it, a heading (its
// tooltip a box), turned around by no control.
TEST_F(UserInfo, CardValuesShowAsAHeadingTurnedByNothing)
{
    // U+202E makes what follows run right to left, so "gpj.exe" would read as "exe.jpg". The
    // 1,048,576 letters behind it test the length limits at the same time.
    const WideString huge = u"\u202Egpj.exe <b>" + WideString(1 << 20, u'x');
    // A no-break space looks like an ordinary one. It is expected to stay, while the control after
    // it must become visible as "[U+202E]".
    const WideString lookAlike = u"Carol\u00A0\u202E";
    session_.Cards[kPeer] = TVxUserCard{kPeer, lookAlike, huge, huge, huge, huge};
    TfrmUserInfo& panel = Panel();
    EXPECT_EQ(vxtest::ShownLabel(*panel.lbFriendNickName), QStringLiteral("Carol\u00A0[U+202E]"));
    for (QLabel* label : {panel.lbFriendCompany, panel.lbFriendUnit, panel.lbFriendTitle, panel.lbFriendEmail}) {
        SCOPED_TRACE(label->objectName().toStdString());
        const QString shown = vxtest::ShownLabel(*label);
        const QString tip = vxtest::ShownToolTip(label->toolTip());
        EXPECT_TRUE(shown.startsWith(QStringLiteral("[U+202E]gpj.exe <b>xxx")));
        // The text is expected to be cut at one character beyond the heading limit. The
        // spelled-out control counts as eight characters of that length, not as one.
        EXPECT_EQ(shown.size(), kOutsideHeadingLimit + 1);
        EXPECT_TRUE(tip.startsWith(QStringLiteral("[U+202E]gpj.exe <b>xxx")));
        // The tooltip is cut by its own limit, the box's, so it is checked apart from the label
        // although both begin alike.
        EXPECT_EQ(tip.size(), kOutsideBoxLimit + 1);
    }
}

TEST_F(UserInfo, AsksForTheCardOfTheBareJID)
{
    Panel(u"ann@kelvo.test/phone");
    // Panel calls both SetJID and Refresh, yet exactly one fetch is expected, with "/phone" cut
    // off.
    EXPECT_EQ(session_.Fetched, std::vector<WideString>{kPeer});
}

TEST_F(UserInfo, ShowsPhotosOfContactsAndTheDefaultForStrangers)
{
    session_.Photos[kPeer] = Picture(Qt::red);
    session_.Photos[kOwn] = Picture(Qt::blue);
    // The stranger has a photo in the double but is not in the roster, so a grey picture below can
    // only come from the roster check, not from a missing photo.
    session_.Photos[u"zoe@elsewhere.test"] = Picture(Qt::green);
    session_.Roster = {kPeer};
    TfrmUserInfo& contact = Panel();
    EXPECT_EQ(Shown(contact.imgFriend), QColor(Qt::red));
    EXPECT_EQ(Shown(contact.imgMe), QColor(Qt::blue));

    // Without a photo the default picture.
    session_.Photos.erase(kPeer);
    // Refresh must ask for the photo again: the JID is unchanged and only the map has lost its
    // entry.
    contact.Refresh();
    EXPECT_EQ(Shown(contact.imgFriend), QColor(Qt::gray));

    // A stranger: the default picture even with a photo; the own one is left alone.
    TfrmUserInfo& stranger = Panel(u"zoe@elsewhere.test");
    EXPECT_EQ(Shown(stranger.imgFriend), QColor(Qt::gray));
    EXPECT_TRUE(stranger.imgMe->IsEmpty());
}

// The nick name shows whether CardResult read the card again. A refresh needs result 0 and a JID
// that matches: the peer's matches with its resource ignored, the own one only in its full form.
TEST_F(UserInfo, RefreshesOnlyForThePeersOrTheOwnCard)
{
    session_.Cards[kPeer] = TVxUserCard{kPeer, u"Before", {}, {}, {}, {}};
    TfrmUserInfo& panel = Panel();
    ASSERT_EQ(Text(panel.lbFriendNickName), "Before");
    session_.Cards[kPeer].ShowJID = u"After";
    struct Case {
        const char* Name;
        const char16_t* JID;
        std::int32_t Result;
        const char* Nick;
    };
    const Case cases[] = {
        {"another contact", u"bob@kelvo.test", 0, "Before"},
        {"a failed fetch", kPeer, 1, "Before"},
        {"the own bare JID", kOwn, 0, "Before"},
        {"the own full JID", kOwnFull, 0, "After"},
        {"the peer from a resource", u"ann@kelvo.test/phone", 0, "After"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        panel.ShowCard(kPeer);
        // Puts the label back to "Before", which a refreshing case would have left at "After". The
        // new name then waits unseen in the map, so only CardResult can bring it to the label.
        session_.Cards[kPeer].ShowJID = u"Before";
        panel.ShowCard(kPeer);
        session_.Cards[kPeer].ShowJID = u"After";
        panel.CardResult(c.JID, c.Result);
        EXPECT_EQ(Text(panel.lbFriendNickName), c.Nick);
    }
}

TEST_F(UserInfo, FoldsAndUnfoldsTheOwnPicture)
{
    TfrmUserInfo& panel = Panel();
    panel.resize(156, 480);
    panel.show();
    // Geometry is read only after the pending show and layout events have run.
    QApplication::processEvents();
    const auto atBottom = [&] {
        // QRect::bottom() is the last row inside the rectangle, y + height - 1. In a parent 100
        // high, an area that touches the bottom ends at row 99.
        return panel.pnlMePiture->geometry().bottom() == panel.pnlFriendInfo->height() - 1 &&
               panel.pnlMePiture->width() == panel.pnlFriendInfo->width();
    };
    EXPECT_TRUE(panel.Folded());
    EXPECT_EQ(panel.pnlMePiture->height(), TfrmUserInfo::FoldedHeight);
    EXPECT_TRUE(atBottom());
    // The tag is 99 only until the first click. After that it is 0 when unfolded and 1 when
    // folded, so 99 and 1 both go with a folded area.
    EXPECT_EQ(panel.UpDownTag, 99);
    panel.btnUpDown->click();
    EXPECT_FALSE(panel.Folded());
    EXPECT_EQ(panel.pnlMePiture->height(), TfrmUserInfo::UnfoldedHeight);
    EXPECT_TRUE(atBottom());
    // isVisible() also needs every parent to be shown, which is why the panel was shown first.
    EXPECT_TRUE(panel.imgMe->isVisible());
    EXPECT_EQ(panel.UpDownTag, 0);
    panel.btnUpDown->click();
    EXPECT_TRUE(panel.Folded());
    EXPECT_EQ(panel.pnlMePiture->height(), TfrmUserInfo::FoldedHeight);
    EXPECT_EQ(panel.UpDownTag, 1);
    // The area stays at the bottom when the panel grows, the peer's picture centred.
    panel.resize(200, 600);
    QApplication::processEvents();
    EXPECT_TRUE(atBottom());
    // Integer division puts an odd pixel on the right: a picture 121 wide in an area 200 wide
    // starts at 39 and leaves 40 behind it.
    EXPECT_EQ(panel.imgFriend->x(), (panel.pnlFriendPiture->width() - panel.imgFriend->width()) / 2);
}

TEST_F(UserInfo, ClicksOpenTheCards)
{
    // The JID carries a resource to show that the card window gets it as given, unlike the fetch,
    // which uses the bare JID.
    TfrmUserInfo& panel = Panel(u"ann@kelvo.test/phone");
    panel.show();
    QTest::mouseClick(panel.imgFriend, Qt::LeftButton);
    panel.lblMoreClick();
    // The own picture's area starts folded, so it is opened before imgMe is clicked.
    panel.UnfoldMyPicture();
    QTest::mouseClick(panel.imgMe, Qt::LeftButton);
    // The order is that of the clicks: the peer's picture, the "more" label, the own picture. The
    // own card opens under the bare own JID, not the full one.
    EXPECT_EQ(session_.CardWindows,
              (std::vector<WideString>{u"ann@kelvo.test/phone", u"ann@kelvo.test/phone", kOwn}));
}

} // namespace
