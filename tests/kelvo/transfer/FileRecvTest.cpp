// The receive window of a stream-initiation offer on Qt's offscreen platform:
// receiving and resuming, the replace question of Save As, progress, speed and
// time left, completion removing the unfinished record, failure, and closing
// answering the offer.
#include "kelvo/GuiTestApp.h"
#include "TransferDoubles.h"
#include "kelvo/transfer/FileRecv.h"
#include "support/TempDir.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace vx;
using namespace vx::transfer;

namespace {

namespace fs = std::filesystem;

// Each test works on one window, one offer and one transfer centre of its own. The form is a
// QPointer because the window deletes itself after closing: the pointer then turns null, which
// tests check and use to decide whether a new window is needed. Receiving goes to the "in" folder
// below the temporary directory.
class FileRecvTest : public testing::Test {
protected:
    // Also called from inside tests once the previous window is gone. Such a call replaces the
    // centre, so records of the earlier pass are lost, and the new centre is registered before the
    // new form is made.
    void SetUp() override
    {
        vxtest::GuiApp();
        center = std::make_unique<TVxFileTransferCenter>(TVxTransferListStore{});
        SetFileTransferCenter(center.get());
        form = new TfrmFileRecv(nullptr, program.Host());
        form->SetRecvFolder((dir.Path() / "in").string());
    }
    void TearDown() override
    {
        // Null when the window has already deleted itself, and deleting null does nothing. The
        // form goes before the centre is unregistered.
        delete form.data();
        SetFileTransferCenter(nullptr);
    }
    void Open(bool resume)
    {
        form->SetResume(resume);
        form->SetOffer(offer.Get());
        form->show();
    }
    // Holds for offers whose name ends in photo.png, as long as no file of that name is in the
    // folder when the receive starts.
    std::string Target() const { return (dir.Path() / "in" / "photo.png").string(); }
    // Follows the current offer, so after a test assigns a new offer this reaches the new receive
    // with its own counters.
    vxtest::FakeReceive& Receive() { return *offer->Receive.Get(); }

    vxtest::TempDir dir;
    vxtest::FakeProgram program;
    ComPtr<vxtest::FakeOffer> offer = MakeCom<vxtest::FakeOffer>();
    std::unique_ptr<TVxFileTransferCenter> center;
    QPointer<TfrmFileRecv> form;
};

TEST_F(FileRecvTest, ReceivingShowsProgressAndCompletionRemovesTheRecord)
{
    // The folder part of the offered name stays in the title, the labels and the record's key, but
    // the path written to must keep the last component alone.
    offer->Name = u"../photo.png";
    Open(false);
    EXPECT_EQ(form->windowTitle(), "../photo.png from peer@kelvo.local/pc");
    EXPECT_EQ(form->lblFrom->text(), "peer@kelvo.local/pc");
    EXPECT_EQ(form->lblFileUrl->text(), "../photo.png");
    EXPECT_EQ(form->btnRecv->text(), "&Receive");
    EXPECT_FALSE(form->btnOpen->isEnabled());
    EXPECT_FALSE(form->btnLocate->isEnabled());

    form->btnRecv->click();
    ASSERT_EQ(offer->Accepts.size(), 1u);
    EXPECT_EQ(WideToUtf8(offer->Accepts[0].path), Target());
    EXPECT_EQ(offer->Accepts[0].offset, 0);
    EXPECT_EQ(offer->Accepts[0].length, 0);
    // The test has not created this folder itself, so it must exist by the time the receive has
    // been accepted.
    EXPECT_TRUE(fs::is_directory(dir.Path() / "in"));
    EXPECT_FALSE(form->btnRecv->isEnabled());
    EXPECT_FALSE(form->btnSaveAs->isEnabled());
    EXPECT_TRUE(form->timCheck.isActive());
    EXPECT_EQ(center->Find(u"../photo.png", offer->From)->LocalPath, Target());
    EXPECT_TRUE(IsTransferFileInUse(Target()));

    // Half of 10,000 bytes in 2 s: 2,500 B/s, 2 s left.
    Receive().State = VxasProcessing, Receive().Progress = 5000, Receive().Max = 10000, Receive().Status = u"receiving";
    // The clock counts milliseconds and moves by hand, and the timer's handler is called directly,
    // so the figures don't depend on real time. Sizes are divided by 1,024: 5,000 bytes show as
    // 4.9K, and 2,500 a second as 2.4K/s.
    program.Now += 2000;
    form->timCheckTimer();
    EXPECT_EQ(form->lblStatus->text(), "receiving");
    EXPECT_EQ(form->prbProgress->value(), 5000);
    EXPECT_EQ(form->lblProgress->text(), "50%");
    EXPECT_EQ(form->lblFileSize->text(), "4.9K/9.8K");
    EXPECT_EQ(form->lblSpeed->text(), "2.4K/s");
    EXPECT_EQ(form->lblUsedTime->text(), "2.0 sec");
    EXPECT_EQ(form->lblLeftTime->text(), "2.0 sec");
    if (const char* shots = std::getenv("KELVO_SCREENSHOT_DIR"))
        form->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/file-recv.png"));
    // Below 1,000 bytes a second the speed is still counted.
    Receive().Progress = 5001;
    // Brings the elapsed time to 1,000 s. 5,001 bytes over that time give 5.0B/s, and 5,001 of
    // 10,000 gives 50.01%, so the percentage keeps decimals when it isn't whole.
    program.Now += 998000;
    form->timCheckTimer();
    EXPECT_EQ(form->lblProgress->text(), "50.01%");
    EXPECT_EQ(form->lblSpeed->text(), "5.0B/s");

    // The last word of the library was a step before the end; the window shows the end.
    Receive().State = VxasCompleted, Receive().Progress = 10000, Receive().Status = u"verify file";
    form->timCheckTimer();
    EXPECT_EQ(form->lblStatus->text(), "File received");
    EXPECT_FALSE(form->timCheck.isActive());
    EXPECT_TRUE(form->btnOpen->isEnabled());
    EXPECT_TRUE(form->btnLocate->isEnabled());
    EXPECT_FALSE(center->Find(u"../photo.png", offer->From));
    EXPECT_FALSE(IsTransferFileInUse(Target()));
    form->btnOpen->click();
    form->btnLocate->click();
    EXPECT_EQ(program.Opened, std::vector<std::string>{Target()});
    EXPECT_EQ(program.Located, std::vector<std::string>{Target()});
    // Closing after completion must neither deny the offer nor cancel the receive, as both are
    // already settled.
    form->btnClose->click();
    EXPECT_EQ(offer->Denies, 0);
    EXPECT_EQ(Receive().Cancels, 0);
}

TEST_F(FileRecvTest, ResumingStartsAtTheSizeOfTheFileThere)
{
    fs::create_directories(dir.Path() / "in");
    // The 1,234 bytes written here are what the resume offset is compared with below.
    std::ofstream(Target(), std::ios::binary) << std::string(1234, 'x');
    Open(true);
    EXPECT_EQ(form->btnRecv->text(), "&Resume");
    form->btnRecv->click();
    ASSERT_EQ(offer->Accepts.size(), 1u);
    EXPECT_EQ(offer->Accepts[0].offset, 1234);
}

// A file of that name in the receive folder stays as it is: the window
// receives into a free name beside it, which pages may then open.
TEST_F(FileRecvTest, ReceivingNeverOverwritesAFileThere)
{
    fs::create_directories(dir.Path() / "in");
    std::ofstream(Target(), std::ios::binary) << "mine";
    Open(false);
    form->btnRecv->click();
    ASSERT_EQ(offer->Accepts.size(), 1u);
    const std::string beside = (dir.Path() / "in" / "photo_1.png").string();
    EXPECT_EQ(WideToUtf8(offer->Accepts[0].path), beside);
    EXPECT_EQ(offer->Accepts[0].offset, 0);
    // Still the four bytes of "mine", so the old file was neither cut nor appended to.
    EXPECT_EQ(fs::file_size(Target()), 4u);
    EXPECT_TRUE(center->Wrote(beside));
}

TEST_F(FileRecvTest, SaveAsAsksBeforeReplacingAndRefusingDeniesTheOffer)
{
    const std::string chosen = (dir.Path() / "there.png").string();
    std::ofstream(chosen) << "old";
    program.SaveAnswer = chosen;
    // The accepting pass comes first and uses the fixture's window; the refusing pass needs a new
    // one, since the first window has been deleted by then.
    for (const bool answer : {true, false}) {
        SCOPED_TRACE(answer);
        if (!form)
            SetUp();
        // Opened for resuming in both passes, so the zero offset and the cleared resume flag below
        // come from the choice to replace the file.
        Open(true);
        program.Answers = {answer};
        program.Questions.clear();
        form->btnSaveAs->click();
        EXPECT_EQ(program.Questions,
                  std::vector<WideString>{u"there.png has existed, do you want to replace this file?"});
        if (answer) {
            ASSERT_EQ(offer->Accepts.size(), 1u);
            EXPECT_EQ(WideToUtf8(offer->Accepts[0].path), chosen);
            EXPECT_EQ(offer->Accepts[0].offset, 0); // replaced, not resumed
            EXPECT_FALSE(form->Resume());
            form->btnClose->click();
            EXPECT_EQ(Receive().Cancels, 1); // still starting: stopped
            // No event loop runs in the test, so a window that asked for deferred deletion would
            // stay alive. Delivering those events by hand makes the form pointer null before the
            // next pass.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        } else {
            EXPECT_TRUE(offer->Accepts.empty());
            EXPECT_EQ(offer->Denies, 1);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(form.isNull());
        }
        // A fresh offer starts with no accepts and no denies, so the exact counts hold in each
        // pass.
        offer = MakeCom<vxtest::FakeOffer>();
    }
}

TEST_F(FileRecvTest, AFailedReceiveSaysSoAndKeepsItsRecord)
{
    Open(false);
    form->btnRecv->click();
    Receive().State = VxasFaild;
    form->timCheckTimer();
    EXPECT_FALSE(form->timCheck.isActive());
    EXPECT_EQ(program.Errors, (std::vector<std::pair<WideString, WideString>>{{u"photo.png from peer@kelvo.local/pc", u"file recv failed!"}}));
    EXPECT_EQ(form->lblStatus->text(), "file recv failed!");
    // A failure leaves the window open with its message, and neither a new receive nor opening the
    // file is possible.
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->btnRecv->isEnabled());
    EXPECT_FALSE(form->btnOpen->isEnabled());
    // Looked up while the window is still open; the table in the next test covers what is left
    // after closing.
    EXPECT_TRUE(center->Find(u"photo.png", offer->From));
    form->btnClose->click();
    EXPECT_EQ(offer->Denies, 0);
    // The receive had already ended in failure, so closing has nothing to cancel, and the accepted
    // offer is not denied either.
    EXPECT_EQ(Receive().Cancels, 0);
}

// A receive that fails, or that the user cancels, removes the file it made
// when it holds nothing, with its record; a file with bytes stays with its
// record, for the next offer to resume.
TEST_F(FileRecvTest, AnEndedReceiveRemovesTheEmptyFileItMade)
{
    // The bytes column is the size of the file on disk when the receive ends, and kept applies to
    // the file and its record together.
    const struct {
        const char* name;
        bool cancel;
        std::size_t bytes;
        bool kept;
    } cases[] = {
        {"failed with nothing", false, 0, false},
        {"cancelled with nothing", true, 0, false},
        {"failed with bytes to resume", false, 999, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!form)
            SetUp();
        Open(false);
        form->btnRecv->click();
        ASSERT_EQ(offer->Accepts.size(), 1u);
        // Stands in for the receive's own writing. It has to follow the click: a file there
        // beforehand would send the receive to photo_1.png. With zero bytes an empty file is still
        // created.
        std::ofstream(Target(), std::ios::binary) << std::string(c.bytes, 'x');
        if (c.cancel) {
            form->btnClose->click();
            EXPECT_EQ(Receive().Cancels, 1);
        } else {
            Receive().State = VxasFaild;
            form->timCheckTimer();
            form->btnClose->click();
        }
        EXPECT_EQ(fs::exists(Target()), c.kept);
        EXPECT_EQ(center->Find(u"photo.png", offer->From).has_value(), c.kept);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(form.isNull());
        // Frees the name again, because a file left by one pass would change the path chosen in
        // the next.
        fs::remove(Target());
        offer = MakeCom<vxtest::FakeOffer>();
    }
}

// Covers the two states a close can meet: an offer not yet accepted is denied, while an accepted
// one is cancelled and not denied as well.
TEST_F(FileRecvTest, ClosingDeniesAnOfferAndCancelsARunningReceive)
{
    Open(false);
    form->btnClose->click();
    EXPECT_EQ(offer->Denies, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());

    offer = MakeCom<vxtest::FakeOffer>();
    // The first window is confirmed gone, so the form pointer can be refilled without leaking a
    // window.
    SetUp();
    Open(false);
    form->btnRecv->click();
    Receive().State = VxasProcessing;
    // Escape must take the same way out as the close button, including release of the in-use mark
    // on the target.
    form->reject(); // Escape
    EXPECT_EQ(Receive().Cancels, 1);
    EXPECT_EQ(offer->Denies, 0);
    EXPECT_FALSE(IsTransferFileInUse(Target()));
}

} // namespace
