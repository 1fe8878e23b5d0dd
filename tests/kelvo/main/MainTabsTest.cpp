// The message panel's three tabs over the contact area and the main menu
// button's picture under the cursor, on Qt's offscreen platform.
#include "MainFixture.h"

#include "Components/VxComponent/VxPageControl.h"
#include "kelvo/roster/RosterTree.h"

#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QTransform>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;

namespace {

class MainTabsTest : public vxtest::MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        MakeForm();
        form->resize(300, 600);
        // The pages' face, as after a login.
        form->ShowLoginFrame(false);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->activateWindow();
    }

    QImage Main(int index) const
    {
        return skin->GetCollectionImage(index, skin->imlMain).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    static QImage Shown(const QLabel* label)
    {
        return label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    QImage MenuPicture() const
    {
        const QToolButton* button = form->MainMenuButton();
        return button->icon().pixmap(button->iconSize()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }

    // Which pictures each tab shows: background 4 on the active tab, 5 on
    // the others; icons contacts 0/1, rooms 2/3, recent contacts 6/7.
    void ExpectActive(int active)
    {
        static constexpr int kIcons[3][2] = {{0, 1}, {2, 3}, {6, 7}};
        EXPECT_EQ(form->RosterPageIndex(), active);
        for (int tab = 0; tab < 3; ++tab) {
            SCOPED_TRACE(tab);
            const bool on = tab == active;
            EXPECT_EQ(Shown(form->RosterTabBack(tab)), Main(on ? 4 : 5));
            EXPECT_EQ(Shown(form->RosterTabIcon(tab)), Main(kIcons[tab][on ? 0 : 1]));
        }
    }
};

TEST_F(MainTabsTest, ATabsPictureShowsItsPage)
{
    ExpectActive(0);
    struct Step {
        const char* what;
        int tab;
        bool onIcon;
        int expected;
    };
    for (const Step& s : {
             Step{"rooms by the background", 1, false, 1},
             Step{"recent contacts by the icon", 2, true, 2},
             Step{"the same tab again", 2, false, 2},
             Step{"contacts by the icon", 0, true, 0},
         }) {
        SCOPED_TRACE(s.what);
        QWidget* picture = s.onIcon ? static_cast<QWidget*>(form->RosterTabIcon(s.tab)) : form->RosterTabBack(s.tab);
        QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(2, 2));
        ExpectActive(s.expected);
    }
    // Showing the contacts page focuses the roster tree.
    form->ShowRosterPage(1);
    form->ShowRosterPage(0);
    EXPECT_TRUE(PumpUntil([&] { return form->RosterTree->hasFocus(); }));
    // A right click and a release outside the picture change nothing.
    QTest::mouseClick(form->RosterTabBack(2), Qt::RightButton, {}, QPoint(2, 2));
    QWidget* rooms = form->RosterTabBack(1);
    QTest::mousePress(rooms, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseRelease(rooms, Qt::LeftButton, {}, QPoint(rooms->width() + 5, 2));
    ExpectActive(0);
}

TEST_F(MainTabsTest, TheTabsShareTheStripAndCentreTheirIcons)
{
    for (const int width : {300, 301, 302, 450}) {
        SCOPED_TRACE(width);
        form->resize(width, 600);
        const QWidget* strip = form->RosterTabBack(0)->parentWidget();
        EXPECT_TRUE(PumpUntil([&] {
            return form->width() == width && strip->width() > 0 && strip->width() == strip->parentWidget()->width();
        }));
        const int third = strip->width() / 3;
        int left = 0;
        for (int tab = 0; tab < 3; ++tab) {
            SCOPED_TRACE(tab);
            const QRect back = form->RosterTabBack(tab)->geometry();
            EXPECT_EQ(back.left(), left);
            EXPECT_EQ(back.width(), tab == 2 ? strip->width() - 2 * third : third);
            EXPECT_EQ(back.height(), strip->height());
            const QRect icon = form->RosterTabIcon(tab)->geometry();
            EXPECT_LE(std::abs(icon.center().x() - back.width() / 2), 1);
            EXPECT_LE(std::abs(icon.center().y() - back.height() / 2), 1);
            left += back.width();
        }
        EXPECT_EQ(left, strip->width());
    }
}

TEST_F(MainTabsTest, APluginsPageGetsATabOnTheStripAndEveryClickIsAskedFirst)
{
    TVxPageControl* pages = form->RosterPageControl();
    int asked = 0;
    bool allow = true;
    pages->OnChanging = [&](bool& allowed) {
        ++asked;
        allowed = allow;
    };
    auto* sheet = new TVxTabSheet(pages);
    pages->addTab(sheet, QString());
    sheet->SetCaption(QStringLiteral("<b>Plugin</b>"));
    QLabel* tab = form->ExtraRosterTab(3);
    ASSERT_TRUE(tab);
    const auto* caption = tab->findChild<QLabel*>();
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->text(), "<b>Plugin</b>");
    EXPECT_EQ(caption->textFormat(), Qt::PlainText);
    // Four tabs share the strip now.
    const QWidget* strip = tab->parentWidget();
    EXPECT_TRUE(PumpUntil([&] { return tab->isVisible() && tab->width() > 0; }));
    EXPECT_EQ(form->RosterTabBack(0)->width(), strip->width() / 4);
    EXPECT_EQ(tab->geometry().right(), strip->width() - 1);

    // A click on it is asked first; refused, the page stays.
    allow = false;
    QTest::mouseClick(tab, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(form->RosterPageIndex(), 0);
    allow = true;
    QTest::mouseClick(tab, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(pages->currentWidget(), sheet);
    EXPECT_EQ(Shown(tab), Main(4));
    // The program's own tabs are asked too.
    QTest::mouseClick(form->RosterTabBack(1), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(asked, 3);
    ExpectActive(1);

    // Hidden, then gone: the strip is the program's three again.
    sheet->SetTabVisible(false);
    EXPECT_TRUE(PumpUntil([&] { return form->RosterTabBack(2)->geometry().right() == strip->width() - 1; }));
    delete sheet;
    EXPECT_FALSE(form->ExtraRosterTab(3));
    pages->OnChanging = nullptr;
}

TEST_F(MainTabsTest, TheMainMenuButtonLightsUnderTheCursor)
{
    QToolButton* button = form->MainMenuButton();
    EXPECT_EQ(MenuPicture(), Main(10));
    const QPoint middle = button->rect().center();
    struct Step {
        const char* what;
        QPoint at;
        int expected;
    };
    for (const Step& s : {
             Step{"inside", middle, 9},
             Step{"on the two-pixel rim", QPoint(1, middle.y()), 10},
             Step{"inside again", QPoint(2, middle.y()), 9},
             Step{"rim at the far edge", QPoint(button->width() - 2, middle.y()), 10},
         }) {
        SCOPED_TRACE(s.what);
        QTest::mouseMove(button, s.at);
        EXPECT_TRUE(PumpUntil([&] { return MenuPicture() == Main(s.expected); }));
    }
    // Leaving the button puts the picture at rest.
    QTest::mouseMove(button, middle);
    EXPECT_TRUE(PumpUntil([&] { return MenuPicture() == Main(9); }));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    EXPECT_EQ(MenuPicture(), Main(10));
    // A click opens the main menu and leaves the picture at rest.
    QTest::mouseMove(button, middle + QPoint(1, 0));
    EXPECT_TRUE(PumpUntil([&] { return MenuPicture() == Main(9); }));
    bool opened = false;
    QObject::connect(form->popMain, &QMenu::aboutToShow, [&] {
        opened = true;
        QTimer::singleShot(0, form->popMain, &QMenu::close);
    });
    QTest::mouseClick(button, Qt::LeftButton, {}, middle);
    EXPECT_TRUE(PumpUntil([&] { return opened; }));
    EXPECT_EQ(MenuPicture(), Main(10));
}

TEST_F(MainTabsTest, TheMessagePanelsTabShowsTheEnvelope)
{
    auto* pages = qobject_cast<QTabWidget*>(form->Pages());
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->count(), 1);
    const QIcon icon = pages->tabIcon(0);
    ASSERT_FALSE(icon.isNull()) << "the page's tab is an empty square";
    const QImage shown = icon.pixmap(QSize(24, 24)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The tab bar on the left turns its tabs a quarter counter-clockwise: the
    // picture is handed to it turned the other way, to stand upright.
    const QImage envelope = skin->iml24Size.Get(2).transformed(QTransform().rotate(90));
    EXPECT_EQ(shown, envelope.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

TEST_F(MainTabsTest, TheStatusPanelsBarsShowAllTheirButtonsAtTheLeastWidth)
{
    // After a login the status panel takes its own height; the window its
    // least width.
    form->ShowWaiting(false);
    form->resize(form->minimumWidth(), 600);
    QToolBar* main = form->MainToolBar();
    auto* second = form->findChild<QToolBar*>(QStringLiteral("TntToolBar2"));
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return form->width() == form->minimumWidth() && main->isVisible(); }));
    for (QToolBar* bar : {main, second}) {
        SCOPED_TRACE(bar->objectName().toStdString());
        int shown = 0;
        for (QAction* action : bar->actions()) {
            if (!action->isVisible())
                continue;
            SCOPED_TRACE(action->text().toStdString());
            const QWidget* button = bar->widgetForAction(action);
            ASSERT_NE(button, nullptr);
            // A button that does not fit hides behind the bar's overflow arrow.
            EXPECT_TRUE(button->isVisible());
            const QRect inForm(button->mapTo(form.get(), QPoint(0, 0)), button->size());
            EXPECT_TRUE(form->rect().contains(inForm));
            ++shown;
        }
        EXPECT_GE(shown, 2);
    }
    // The bars lie one under the other, inside the panel.
    EXPECT_GE(second->geometry().top(), main->geometry().bottom());
    EXPECT_LE(second->geometry().bottom(), second->parentWidget()->height());
}

} // namespace
