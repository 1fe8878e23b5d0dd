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

// Activates the window, asked again until the X server has handed the focus
// over.
bool Activate(QWidget& window)
{
    return QTest::qWaitFor([&] {
        if (!window.isActiveWindow())
            window.activateWindow();
        return window.isActiveWindow();
    });
}

TEST_F(NoticeFocusTest, ANoticeLeavesTheFocusWhereTheUserTypes)
{
    QWidget editor;
    auto* line = new QLineEdit(&editor);
    editor.show();
    // A notice that took the focus leaves it with the notice; another
    // program's window that took it meanwhile leaves no window of ours
    // active: then the notice is shown again.
    for (int attempt = 1;; ++attempt) {
        ASSERT_TRUE(Activate(editor));
        line->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), line);
        ShowSysPopup(kPopBottomRight, "Kelvo", "", "notice", 8000);
        TfrmSysPopBox* box = SysPopBox();
        ASSERT_TRUE(box);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        // A round trip to the X server: any activation it sent has arrived.
        QGuiApplication::sync();
        QCoreApplication::processEvents();
        if (!QApplication::activeWindow() && attempt < 5) {
            FreePopupWindows();
            continue;
        }
        EXPECT_EQ(QApplication::activeWindow(), &editor);
        EXPECT_EQ(QApplication::focusWidget(), line);
        QTest::keyClicks(line, "typed");
        EXPECT_EQ(line->text(), "typed");
        EXPECT_TRUE(box->isVisible());
        // What a window manager reads as "do not activate" (Xvfb here runs none).
        EXPECT_TRUE(box->testAttribute(Qt::WA_ShowWithoutActivating));
        break;
    }
}

} // namespace
