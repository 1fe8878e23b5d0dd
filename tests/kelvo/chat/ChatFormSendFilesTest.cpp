// The one-to-one frame's "send file" through the portal as a person uses it,
// logged in as sendf1 with sendf2's window open: the open dialog's choice is
// uploaded, and more than ten files are sent only after the question. A
// suite of its own, small enough for the storm mode to reach both loops.
#include "ChatFormFixture.h"

#include "Components/VxComponent/ChatViewSupport.h"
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

// A file the demo's portal refuses as too large, under a name with the
// characters of markup: the conversation and the box give the portal's reason,
// and the name as it is written.
TEST_F(ChatFormSendFilesTest, AFileThePortalRefusesIsShownWithItsReasonAndItsNameAsWritten)
{
    LogInAs("sendf1");
    TfrmChat* frame = Open(Jid("sendf2"));
    ASSERT_NE(frame, nullptr);
    vxtest::TempDir dir;
    const std::string jid = Server().User("sendf1").jid;
    const vxtest::DemoPortalProcess portal(dir.Path(), "sendf1", Server().User("sendf1").password,
                                           jid.substr(jid.find('@') + 1));
    ASSERT_FALSE(portal.Url().empty());
    vxtest::WriteConfigIni("[OAInfo]\nLoginUrl=" + portal.Url() +
                           "/login\nUserField=user\nPasswordField=password\nActionField=action\nAllowPlainHttp=1\n");
    const std::string file = (dir.Path() / "R&D <draft>.doc").string();
    std::ofstream{file};
    std::filesystem::resize_file(file, 70 * 1024 * 1024);
    frame->AskOpenFiles = [&] { return std::vector<std::string>{file}; };
    frame->btnSendFileClick();

    const QString reason = QStringLiteral("the server answered with status 413 (Content Too Large): too large");
    const QStringList shown = vxtest::PageTextsWhen(
        *frame->memRecive, QStringLiteral(".msg"),
        [](const QStringList& texts) { return !texts.isEmpty() && texts.back().startsWith(u"The file"); },
        [this](const std::function<bool()>& done) { return PumpUntil(done); }, 120000);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.back().toStdString(), ("The file R&D <draft>.doc was not sent: " + reason).toStdString());
    // The warning box, answered as it came.
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes, std::vector<QString>{reason});
}

} // namespace
