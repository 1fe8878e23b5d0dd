// An exception leaving a Qt event handler reaches the crash reporter through
// the program's application object, and the program goes on.
#include "ReportFile.h"

#include "kelvo/core/Folders.h"
#include "kelvo/crash/ExceptionHandler.h"
#include "kelvo/crash/ReportingApplication.h"
#include "support/TempDir.h"

#include <QEvent>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vx::host;

namespace {

class Throwing : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw std::runtime_error("handler failed");
        return QObject::event(e);
    }
};

TEST(QtEventCrashTest, ExceptionOfAnEventHandlerIsReportedAndTheLoopGoesOn)
{
    vxtest::TempDir dir;
    setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
    // A program folder without the crash-report viewer, which would stay open.
    InitFolders(dir.Path() / "program", dir.Path() / "kelvo");
    static int argc = 1;
    static char name[] = "kelvo_crash_gui_test";
    static char* argv[] = {name, nullptr};
    TVxApplication app(argc, argv);
    ExceptionHandler().Install();

    Throwing object;
    QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    const auto parsed = vxtest::ReadReport(TVxExceptionHandler::ReportFile());
    ASSERT_TRUE(parsed.complete);
    EXPECT_EQ(parsed.texts[4], "handler failed");

    bool ran = false;
    QMetaObject::invokeMethod(&object, [&] { ran = true; }, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
    ExceptionHandler().Uninstall();
    ClearFolders();
}

} // namespace
