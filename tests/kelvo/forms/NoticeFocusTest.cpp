// Notices on a real X display: shown while the user types in another window,
// they leave the focus there.
#include "kelvo/GuiTestApp.h"
#include "kelvo/core/HostFixture.h"
#include "kelvo/forms/PopMsg.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace vx::host;

namespace {

class NoticeFocusTest : public vxtest::HostFixture {
protected:
    void SetUp() override
    {
        vxtest::GuiApp();
        HostFixture::SetUp();
    }
    void TearDown() override
    {
        FreePopupWindows();
        HostFixture::TearDown();
    }
};

TEST_F(NoticeFocusTest, ANoticeLeavesTheFocusWhereTheUserTypes)
{
    QWidget editor;
    auto* line = new QLineEdit(&editor);
    editor.show();
    editor.activateWindow();
    line->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    ASSERT_EQ(QApplication::focusWidget(), line);
    ShowSysPopup(kPopBottomRight, "Kelvo", "", "notice", 8000);
    TfrmSysPopBox* box = SysPopBox();
    ASSERT_TRUE(box);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    // A round trip to the X server: any activation it sent has arrived.
    QGuiApplication::sync();
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &editor);
    EXPECT_EQ(QApplication::focusWidget(), line);
    QTest::keyClicks(line, "typed");
    EXPECT_EQ(line->text(), "typed");
    EXPECT_TRUE(box->isVisible());
    // What a window manager reads as "do not activate" (Xvfb here runs none).
    EXPECT_TRUE(box->testAttribute(Qt::WA_ShowWithoutActivating));
}

} // namespace
