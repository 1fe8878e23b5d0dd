// The export's progress window on Qt's offscreen platform, over a real store.
#include "kelvo/crash/ReportingApplication.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/history/DataBaseMessageLog.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/sqlite/SQLiteDatabase.h"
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

// The application is built on the first call and shared by all tests of the program. QApplication
// keeps a reference to argc and uses argv for as long as it lives, so both are static too.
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
        // Qt needs its application object before any widget is constructed.
        App();
        center_ = MakeCom<TVxDataBaseMessageLogCenter>(login_.Host(), (dir_.Path() / "MessageLog").string());
        log_ = center_->NewReader(u"alice@kelvo.local");
        for (const char16_t* body : {u"one", u"two", u"three"})
            ASSERT_EQ(log_->Add(Message(u"alice@kelvo.local/pc", login_.OwnFull, body).Get()), S_OK);
    }
    // Shows the window and lets it run until it is hidden or has run its save.
    static void Run(TfrmSaveLogProgress& form)
    {
        form.timInit->setInterval(0);
        form.show();
        // S_FALSE stands for a save without a result yet. A window that closes ends the loop
        // through isVisible(), a failure that stays on screen through SaveResult(). Waiting for
        // events keeps the loop from spinning.
        while (form.isVisible() && form.SaveResult() == S_FALSE)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    std::string File() const { return (dir_.Path() / "alice.xml").string(); }

    // Members are destroyed in reverse order: the log and its center are let go before the login
    // and the folder they were made with.
    vxtest::TempDir dir_;
    FakeLogin login_;
    ComPtr<TVxDataBaseMessageLogCenter> center_;
    ComPtr<TVxDataBaseMessageLog2> log_;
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
    EXPECT_EQ(form.lblProgress->text(), "3");
    EXPECT_EQ(form.proProgress->value(), form.proProgress->maximum());
    EXPECT_TRUE(fs::exists(File()));
}

TEST_F(SaveLogProgress, CancelWritesNothing)
{
    TfrmSaveLogProgress form(nullptr, Utf8ToWide(File()), log_);
    // Clicked before the window is shown, so the cancel is there before the loop runs.
    // SaveResult() is S_OK here as after a full save; only the absent file tells the two apart.
    form.btnStop->click();
    Run(form);
    EXPECT_EQ(form.SaveResult(), S_OK);
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(fs::exists(File()));
}

// A long log is saved a step each turn of the loop, none inside another's
// loop: between two turns no more messages are written, and the bar passes
// no more IDs, than one step reads. A cancel midway leaves an older file as
// it was.
TEST_F(SaveLogProgress, ALongLogIsSavedAStepEachTurn)
{
    constexpr int kRows = 6000; // with the 3 of the fixture
    {
        // One transaction for all 5997 inserts spares SQLite a commit for each. It is committed
        // before any form reads the log.
        sqlite::TSQLiteTransaction transaction(*center_->Database());
        for (int i = 0; i < kRows - 3; ++i)
            ASSERT_EQ(log_->Add(Message(u"alice@kelvo.local/pc", login_.OwnFull, u"more").Get()), S_OK);
        transaction.Commit();
    }
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        // Rewritten on each pass, so the cancelled save does not start from the first pass's
        // export. The temporary stream closes at the end of the statement, with the text written.
        std::ofstream(File()) << "older export";
        TfrmSaveLogProgress form(nullptr, Utf8ToWide(File()), log_);
        int turns = 0;
        bool nested = false;
        int written = 0;
        int mostWritten = 0;
        int bar = 0;
        int mostPassed = 0;
        QTimer ticker;
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            ++turns;
            nested = nested || vx::host::InNestedLoop();
            const int now = form.lblProgress->text().toInt();
            // Keeps the largest jump between two ticks: counts of 0, 500 and 1100 give 600.
            mostWritten = std::max(mostWritten, now - written);
            written = now;
            mostPassed = std::max(mostPassed, form.proProgress->value() - bar);
            bar = form.proProgress->value();
            // Waits for the first messages to be written, so the cancel comes midway and not
            // before the start.
            if (cancel && written > 0)
                form.btnStop->click();
        });
        ticker.start();
        Run(form);
        ticker.stop();
        EXPECT_EQ(form.SaveResult(), S_OK) << form.lblProgress->text().toStdString();
        EXPECT_FALSE(form.isVisible());
        EXPECT_FALSE(nested) << "a step ran a loop inside it";
        // A cancelled run ends early and is held to half the turns. Were a step 1000 IDs, a full
        // save would need more than 6 turns, a cancelled one more than 3.
        EXPECT_GT(turns, kRows / static_cast<int>(TVxLogReading::kStepIds) / (cancel ? 2 : 1));
        // Without this, a label that never moved would pass the upper bound below.
        EXPECT_GT(mostWritten, 0);
        EXPECT_LE(mostWritten, TVxLogReading::kStepIds) << "a turn of the loop waited for more than one step";
        // The bar is reckoned in thousandths of the rows: a step of 600 IDs may move it by 600 *
        // 1000 / 6000 + 1 = 101, the 1 being room for rounding.
        EXPECT_LE(mostPassed, TVxLogReading::kStepIds * 1000 / kRows + 1);
        std::ifstream in(File(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        if (cancel) {
            EXPECT_EQ(text, "older export");
            EXPECT_LT(written, kRows);
        } else {
            // Read from the label, since the last step may come after the last tick and leave
            // `written` behind.
            EXPECT_EQ(form.lblProgress->text().toInt(), kRows);
            std::size_t messages = 0;
            // The space after the name keeps longer tag names out of the count.
            for (std::size_t at = text.find("<message "); at != std::string::npos; at = text.find("<message ", at + 1))
                ++messages;
            EXPECT_EQ(messages, static_cast<std::size_t>(kRows));
        }
    }
}

TEST_F(SaveLogProgress, FailureStaysOnScreen)
{
    // Switched off only after SetUp has stored its messages, so the failure comes from the save
    // and not from filling the log.
    login_.Connected = false;
    TfrmSaveLogProgress form(nullptr, Utf8ToWide(File()), log_);
    Run(form);
    EXPECT_TRUE(Failed(form.SaveResult()));
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.lblProgress->text().isEmpty());
    // The button that cancels a running save also dismisses a failed one, within the click itself:
    // no events are processed before the next check.
    form.btnStop->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(fs::exists(File()));
}

} // namespace
