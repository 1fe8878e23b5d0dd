// The screenshot of a crash report on the harness's X server: it holds the
// program's own windows, never another program's window beside them.
#include "ReportFile.h"

#include "kelvo/core/Folders.h"
#include "kelvo/crash/ExceptionHandler.h"
#include "kelvo/crash/ReportingApplication.h"
#include "support/TempDir.h"

#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>

// Last: its macros would break the headers above.
#include <X11/Xlib.h>

using namespace vx::host;

namespace {

bool Near(QColor shown, QColor expected)
{
    return std::abs(shown.red() - expected.red()) < 40 && std::abs(shown.green() - expected.green()) < 40 &&
           std::abs(shown.blue() - expected.blue()) < 40;
}

TEST(CrashScreenshot, HoldsTheProgramsOwnWindowsOnly)
{
    vxtest::TempDir dir;
    setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
    // A program folder without the crash-report viewer, which would stay open.
    InitFolders(dir.Path() / "program", dir.Path() / "kelvo");
    static int argc = 1;
    static char name[] = "kelvo_crash_x11_test";
    static char* argv[] = {name, nullptr};
    TVxApplication app(argc, argv);

    // Another program's window: red, on a connection of its own.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const Window foreign =
        XCreateSimpleWindow(other, DefaultRootWindow(other), 400, 300, 200, 200, 0, 0, 0xFF0000);
    XMapRaised(other, foreign);
    XSync(other, False);

    // The program's own window: green.
    QWidget own;
    own.setAutoFillBackground(true);
    QPalette palette = own.palette();
    palette.setColor(QPalette::Window, Qt::green);
    own.setPalette(palette);
    own.setGeometry(50, 50, 200, 200);
    own.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&own));

    ExceptionHandler().HandleException(std::make_exception_ptr(std::runtime_error("failed")));
    const auto parsed = vxtest::ReadReport(TVxExceptionHandler::ReportFile());
    ASSERT_TRUE(parsed.complete);
    QImage shot;
    ASSERT_TRUE(shot.loadFromData(QByteArray::fromStdString(parsed.screenshot), "JPG"));
    const QPoint ownCentre = own.geometry().center();
    EXPECT_TRUE(Near(shot.pixelColor(ownCentre), Qt::green)) << shot.pixelColor(ownCentre).name().toStdString();
    EXPECT_FALSE(Near(shot.pixelColor(500, 400), Qt::red)) << shot.pixelColor(500, 400).name().toStdString();

    XDestroyWindow(other, foreign);
    XCloseDisplay(other);
    ClearFolders();
}

} // namespace
