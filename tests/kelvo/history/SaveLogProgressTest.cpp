// The export's progress window on Qt's offscreen platform, over a real store.
#include "kelvo/crash/ReportingApplication.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/history/SaveLogProgress.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <fstream>
#include <iterator>

using namespace vx;
using namespace vx::history;
using namespace vxtest;
namespace fs = std::filesystem;

namespace {

QApplication& App()
{
    static int argc = 1;
    static char name[] = "kelvo_history_gui_test";
    static char* argv[] = {name, nullptr};
    static vx::host::TVxApplication app(argc, argv);
    return app;
}

class SaveLogProgress : public testing::Test {
protected:
    void SetUp() override
    {
        App();
        center_ = MakeCom<TVxDataBaseMessageLogCenter>(login_.Host(), (dir_.Path() / "MessageLog").string());
        ASSERT_EQ(center_->FindOrCreateLog(u"alice@kelvo.local", log_.ReleaseAndGetAddressOf()), S_OK);
        for (const char16_t* body : {u"one", u"two", u"three"})
            ASSERT_EQ(log_->Add(Message(u"alice@kelvo.local/pc", login_.OwnFull, body).Get()), S_OK);
    }
    // Shows the window and lets it run until it is hidden or has run its save.
    static void Run(TfrmSaveLogProgress& form)
    {
        form.timInit->setInterval(0);
        form.show();
        while (form.isVisible() && form.SaveResult() == S_FALSE)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    std::string File() const { return (dir_.Path() / "alice.xml").string(); }

    vxtest::TempDir dir_;
    FakeLogin login_;
    ComPtr<TVxDataBaseMessageLogCenter> center_;
    ComPtr<IVxMessageLog> log_;
};

TEST_F(SaveLogProgress, SavesAndCloses)
{
    TfrmSaveLogProgress form(nullptr, Utf8ToWide(File()), log_);
    EXPECT_EQ(form.windowTitle(), "Save progress");
    EXPECT_EQ(form.btnStop->text(), "&Cancel");
    Run(form);
    EXPECT_EQ(form.SaveResult(), S_OK);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.lblProgress->text(), "3/3");
    EXPECT_EQ(form.proProgress->value(), 3);
    EXPECT_TRUE(fs::exists(File()));
}

TEST_F(SaveLogProgress, CancelWritesNothing)
{
    TfrmSaveLogProgress form(nullptr, Utf8ToWide(File()), log_);
    form.btnStop->click();
    Run(form);
    EXPECT_EQ(form.SaveResult(), S_OK);
    EXPECT_EQ(form.lblProgress->text(), "1/3");
    EXPECT_FALSE(fs::exists(File()));
}

TEST_F(SaveLogProgress, FailureStaysOnScreen)
{
    login_.Connected = false;
    TfrmSaveLogProgress form(nullptr, Utf8ToWide(File()), log_);
    Run(form);
    EXPECT_TRUE(Failed(form.SaveResult()));
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.lblProgress->text().isEmpty());
    form.btnStop->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(fs::exists(File()));
}

} // namespace
