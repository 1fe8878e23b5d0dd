// Button pages: arrangement around the open panel and the order of events.
#include "Components/VxComponent/VxButtonPages.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QStringList>
#include <QTest>

namespace {

using namespace vx;

// Pages of 200 x 300 without frame, with a log of every event.
class ButtonPagesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Without a frame the panels can use the full 200 x 300, which lets the tests compare
        // exact rectangles.
        pages.setFrameShape(QFrame::NoFrame);
        pages.resize(200, 300);
        pages.OnChanging = [this](TVxButtonPages*, bool& allow) {
            log << "changing";
            allow = allowChange;
        };
        pages.OnChange = [this](TVxButtonPages*) { log << "change"; };
        // Qt reports children of a hidden window as not visible, so the isVisible checks need the
        // pages shown.
        pages.show();
    }

    TVxBtnPanel* Add(const QString& title)
    {
        auto* panel = new TVxBtnPanel;
        panel->SetTitle(title);
        panel->SetFramePanel(new TVxFramePanel);
        // The handlers are set before AddPanel because adding opens the panel and already raises
        // events. Tests that compare the log therefore clear it after their last Add.
        panel->OnShow = [this](TVxBtnPanel* p) { log << "show " + p->Title(); };
        panel->OnHide = [this](TVxBtnPanel* p) { log << "hide " + p->Title(); };
        panel->OnTitleClick = [this, panel](QObject* sender) {
            log << "title " + panel->Title();
            EXPECT_EQ(sender, panel->TitleButton());
        };
        pages.AddPanel(panel);
        return panel;
    }

    TVxButtonPages pages;
    QStringList log;
    bool allowChange = true;
};

TEST_F(ButtonPagesTest, TitlesBeforeTheOpenPanelAtTopAfterItAtBottom)
{
    TVxBtnPanel* p1 = Add("one");
    TVxBtnPanel* p2 = Add("two");
    TVxBtnPanel* p3 = Add("three");
    EXPECT_EQ(pages.ActivePanel(), p3); // adding opens
    pages.SetActivePanel(p2);

    // The title height is read from the panel, not fixed. With h = 20 the open second panel spans
    // 20 to 280, and the third title starts at 280.
    const int h = p1->TitleHeight();
    ASSERT_GT(h, 0);
    EXPECT_EQ(p1->geometry(), QRect(0, 0, 200, h));
    EXPECT_EQ(p2->geometry(), QRect(0, h, 200, 300 - 2 * h));
    EXPECT_EQ(p3->geometry(), QRect(0, 300 - h, 200, h));
    EXPECT_FALSE(p1->FramePanel()->isVisible());
    EXPECT_TRUE(p2->FramePanel()->isVisible());
    EXPECT_FALSE(p3->FramePanel()->isVisible());
    // The content fills the open panel below its title.
    EXPECT_EQ(p2->FramePanel()->geometry(), QRect(0, h, 200, 300 - 3 * h));

    pages.SetActivePanel(p1);
    EXPECT_EQ(p1->geometry(), QRect(0, 0, 200, 300 - 2 * h));
    EXPECT_EQ(p2->geometry(), QRect(0, 300 - 2 * h, 200, h));
    EXPECT_EQ(p3->geometry(), QRect(0, 300 - h, 200, h));

    // The arrangement follows the size of the pages.
    pages.resize(200, 400);
    EXPECT_EQ(p3->geometry(), QRect(0, 400 - h, 200, h));
}

// Panel "one" stands first in the list, so its "show" is logged before the "hide" of "two", and
// the title event follows when the change is complete.
TEST_F(ButtonPagesTest, EveryChangeTellsAllPanelsInOrder)
{
    TVxBtnPanel* p1 = Add("one");
    Add("two");
    log.clear();
    QTest::mouseClick(p1->TitleButton(), Qt::LeftButton);
    EXPECT_EQ(log, QStringList({"changing", "show one", "hide two", "change", "title one"}));

    // The open panel's title: no change, only the title event.
    log.clear();
    QTest::mouseClick(p1->TitleButton(), Qt::LeftButton);
    EXPECT_EQ(log, QStringList({"title one"}));
}

TEST_F(ButtonPagesTest, RefusedChangeKeepsTheOpenPanel)
{
    TVxBtnPanel* p1 = Add("one");
    TVxBtnPanel* p2 = Add("two");
    // Refusal starts only now, since both panels had to be opened by adding them first.
    allowChange = false;
    log.clear();
    p1->TitleClick();
    EXPECT_EQ(pages.ActivePanel(), p2);
    // No "change", "show" or "hide" may follow a refusal, yet the click itself is still reported.
    EXPECT_EQ(log, QStringList({"changing", "title one"}));
    EXPECT_TRUE(p2->FramePanel()->isVisible());

    // A refused opening of a new panel still lists and arranges it.
    TVxBtnPanel* p3 = Add("three");
    EXPECT_EQ(pages.ActivePanel(), p2);
    EXPECT_EQ(pages.GetPanel(2), p3);
    // QRect counts the bottom as top + height - 1, so the last row of 300 is 299.
    EXPECT_EQ(p3->geometry().bottom(), 299);
}

TEST_F(ButtonPagesTest, InsertRemoveAndFreeWhileAPanelIsOpen)
{
    TVxBtnPanel* p1 = Add("one");
    TVxBtnPanel* p2 = Add("two");
    auto* p0 = new TVxBtnPanel;
    p0->SetTitle("zero");
    // Inserting opens the panel just as adding does, and this one has no content panel, so the
    // arrangement must cope with that.
    pages.InsertPanel(0, p0);
    EXPECT_EQ(pages.GetPanelCount(), 3);
    EXPECT_EQ(pages.GetPanel(0), p0);
    EXPECT_EQ(pages.ActivePanel(), p0);
    EXPECT_EQ(p0->PageControl(), &pages);
    EXPECT_EQ(p0->parentWidget(), &pages);

    // Freeing the open panel opens the first one left.
    QPointer<TVxBtnPanel> gone = p0;
    pages.FreePanel(p0);
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(pages.ActivePanel(), p1);
    EXPECT_EQ(pages.GetPanelCount(), 2);

    pages.SetActivePanel(p2);
    // Index 1 is the open panel "two"; taking it out has to open the one that remains, which then
    // fills the full height.
    pages.RemovePanel(1);
    EXPECT_EQ(pages.ActivePanel(), p1);
    EXPECT_EQ(pages.GetPanelCount(), 1);
    EXPECT_EQ(p1->geometry().height(), 300);

    // A panel deleted from outside leaves the list; none is open then.
    delete p1;
    EXPECT_EQ(pages.GetPanelCount(), 0);
    EXPECT_EQ(pages.ActivePanel(), nullptr);
    // The list is empty here, so the index is out of range and the call must simply return.
    pages.RemovePanel(0); // nothing there
}

TEST_F(ButtonPagesTest, PageControlMovesPanelsWithoutFreeingThem)
{
    TVxBtnPanel* p1 = Add("one");
    TVxBtnPanel* p2 = Add("two");
    // The open panel is taken out, so the pages fall back to "one". The panel stays alive and is
    // used again below.
    p2->SetPageControl(nullptr);
    EXPECT_EQ(pages.GetPanelCount(), 1);
    EXPECT_EQ(pages.ActivePanel(), p1);
    EXPECT_EQ(p2->PageControl(), nullptr);

    TVxButtonPages other;
    p2->SetPageControl(&other);
    EXPECT_EQ(other.ActivePanel(), p2);
    EXPECT_EQ(p2->parentWidget(), &other);
    // Moving straight from one owner to another must drop the panel from the old list. It also has
    // to leave before the local pages end, as pages free the panels they hold.
    p2->SetPageControl(&pages);
    EXPECT_EQ(other.GetPanelCount(), 0);
    EXPECT_EQ(pages.ActivePanel(), p2);
}

// The inner scope ends the life of the pages while the second panel is open, and the QPointers
// outside it show whether both panels went too.
TEST(ButtonPages, DestroyingThePagesFreesThePanels)
{
    QPointer<TVxBtnPanel> a;
    QPointer<TVxBtnPanel> b;
    {
        TVxButtonPages pages;
        a = new TVxBtnPanel;
        b = new TVxBtnPanel;
        pages.AddPanel(a);
        pages.AddPanel(b);
        // Set after the panels are added, because adding raises the event as well and would fail
        // the test.
        pages.OnChange = [](TVxButtonPages*) { ADD_FAILURE() << "no change while destroying"; };
    }
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(b.isNull());
}

TEST(BtnPanel, TitleAndHintAreTheTitleButtons)
{
    TVxBtnPanel panel;
    panel.SetTitle(QString::fromUtf8("联系人"));
    EXPECT_EQ(panel.TitleButton()->text(), QString::fromUtf8("联系人"));
    panel.SetHint("contacts");
    // The hint is kept but not shown until ShowHint is on, and the text set earlier must then
    // appear without being set again.
    EXPECT_EQ(panel.TitleButton()->toolTip(), "");
    panel.SetShowHint(true);
    EXPECT_EQ(panel.TitleButton()->toolTip(), "contacts");

    auto* content = new TVxFramePanel;
    // Given a frame first, so that the later check proves SetFramePanel removes it.
    content->setFrameShape(QFrame::Box);
    panel.SetFramePanel(content);
    EXPECT_EQ(content->parentWidget(), &panel);
    EXPECT_EQ(content->frameShape(), QFrame::NoFrame);
    // A null content panel is ignored and the present one stays. As a child of the panel, Qt
    // deletes it together with the panel at the end of the test.
    panel.SetFramePanel(nullptr);
    EXPECT_EQ(panel.FramePanel(), content);
}

} // namespace
