// The one-to-one frame's "send file" through the portal as a person uses it,
// logged in as sendf1 with sendf2's window open: the open dialog's choice is
// uploaded, and more than ten files are sent only after the question. A
// suite of its own, small enough for the storm mode to reach both loops.
#include "ChatFormFixture.h"

#include "kelvo/portal/PortalTestSupport.h"
#include "support/FileDialogAnswer.h"
#include "support/TempDir.h"

#include <QMessageBox>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <vector>

using namespace vx;
using namespace vx::host;

namespace {

class ChatFormSendFilesTest : public vxtest::ChatFormFixture {
protected:
    // The window to sendf2, with no portal configured: each file sent ends at
    // once in the configuration warning.
    TfrmChat* OpenWithoutPortal()
    {
        LogInAs("sendf1");
        TfrmChat* frame = Open(Jid("sendf2"));
        vxtest::WriteConfigIni("[Other]\n");
        return frame;
    }
    static std::size_t Warnings(TfrmChat& frame)
    {
        return static_cast<std::size_t>(
            frame.window()->findChildren<QMessageBox*>(QStringLiteral("portalUploadWarning")).size());
    }
};

TEST_F(ChatFormSendFilesTest, TheFileChosenInTheOpenDialogIsSent)
{
    TfrmChat* frame = OpenWithoutPortal();
    ASSERT_NE(frame, nullptr);
    vxtest::TempDir dir;
    const std::string file = (dir.Path() / "notes.txt").string();
    std::ofstream(file) << "notes";
    vxtest::FileDialogAnswer answer(QString::fromStdString(file));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { answer.Poll(); });
    poll.start(20);
    frame->btnSendFileClick();
    poll.stop();
    EXPECT_EQ(answer.Unexpected(), "");
    EXPECT_TRUE(PumpUntil([&] { return Warnings(*frame) == 1; }));
}

TEST_F(ChatFormSendFilesTest, MoreThanTenFilesAreSentOnlyAfterTheQuestion)
{
    TfrmChat* frame = OpenWithoutPortal();
    ASSERT_NE(frame, nullptr);
    std::size_t chosen = 0;
    frame->AskOpenFiles = [&] { return std::vector<std::string>(chosen, "/tmp/none.txt"); };
    const struct {
        std::size_t files;
        QMessageBox::StandardButton answer;
        std::size_t asked, sent;
    } cases[] = {{0, QMessageBox::Ok, 0, 0}, {10, QMessageBox::Cancel, 0, 10}, {11, QMessageBox::Cancel, 1, 0},
                 {11, QMessageBox::Ok, 1, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        for (QMessageBox* box : frame->window()->findChildren<QMessageBox*>(QStringLiteral("portalUploadWarning")))
            delete box;
        boxes.clear();
        chosen = c.files;
        boxAnswer = c.answer;
        frame->btnSendFileClick();
        EXPECT_EQ(boxes, c.asked ? std::vector<QString>{"You need to transfer multiple files at once?"}
                                 : std::vector<QString>{});
        EXPECT_TRUE(PumpUntil([&] { return Warnings(*frame) == c.sent; }));
    }
}

} // namespace
