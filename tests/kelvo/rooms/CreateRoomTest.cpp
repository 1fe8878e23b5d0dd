// "Add Room" on Qt's offscreen platform without a login, the room check
// played by the test: which address is asked, when "Create" is offered,
// answers that come too late, Cancel while a check waits, the error boxes,
// the service line and the maximum's typed characters.
#include "RoomsGuiFixture.h"

#include "Components/VxComponent/VxLabeledControls.h"
#include "kelvo/rooms/CreateRoom.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;

namespace {

class CreateRoomTest : public vxtest::RoomsGuiFixture {
protected:
    // A dialog whose service list holds these services and whose check
    // answers "taken" for the listed addresses.
    std::unique_ptr<TfrmCreateRoom> Dialog(std::vector<WideString> taken = {})
    {
        auto form = std::make_unique<TfrmCreateRoom>();
        form->cmbServers->addItems({QStringLiteral("conference.kelvo.test"), QStringLiteral("rooms.kelvo.test")});
        form->cmbServers->setCurrentIndex(0);
        form->RoomExists = [this, taken](const WideString& jid) {
            asked.push_back(jid);
            return std::find(taken.begin(), taken.end(), jid) != taken.end();
        };
        form->show();
        return form;
    }
    std::vector<WideString> asked;
};

TEST_F(CreateRoomTest, StartsWithCreateDisabledAndTheDefaults)
{
    TfrmCreateRoom form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Add Room"));
    EXPECT_FALSE(form.btnCreate->isEnabled());
    EXPECT_FALSE(form.timCheck.isActive());
    EXPECT_EQ(form.cmbMaxUsers->currentText(), QStringLiteral("30"));
    EXPECT_EQ(form.cmbMaxUsers->count(), 5);
    EXPECT_EQ(form.edtRoomName->maxLength(), 20);
    EXPECT_EQ(form.edtRoomDesc->maxLength(), 100);
    EXPECT_EQ(form.edtPassword->maxLength(), 16);
    EXPECT_EQ(form.edtPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.edtRoomName->EditLabel()->text(), QStringLiteral("Room Name:"));
    // Logged out: no service to offer.
    EXPECT_EQ(form.cmbServers->count(), 0);
    EXPECT_EQ(form.GetServer(), u"");
}

TEST_F(CreateRoomTest, CreateIsOfferedOnlyWhereNoRoomAnswers)
{
    struct Case {
        const char* name;
        const char16_t* typed;
        const char16_t* askedJID;
        bool offered;
        const char16_t* roomName;
        const char16_t* server;
    };
    const Case cases[] = {
        {"a free name on the chosen service", u"fresh", u"fresh@conference.kelvo.test", true, u"fresh",
         u"conference.kelvo.test"},
        {"a taken name", u"busy", u"busy@conference.kelvo.test", false, u"busy", u"conference.kelvo.test"},
        // (the name takes at most 20 characters, so short addresses only)
        {"a full address ignores the chosen service", u"fresh@muc.a.test", u"fresh@muc.a.test", true, u"fresh",
         u"muc.a.test"},
        {"a full address that is taken", u"busy@muc.a.test", u"busy@muc.a.test", false, u"busy", u"muc.a.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        auto form = Dialog({u"busy@conference.kelvo.test", u"busy@muc.a.test"});
        form->edtRoomName->setText(QString::fromStdU16String(c.typed));
        EXPECT_TRUE(form->btnCreate->isEnabled()); // a click would wait for the check
        EXPECT_TRUE(form->timCheck.isActive());
        form->timCheckTimer();
        EXPECT_FALSE(form->timCheck.isActive());
        EXPECT_EQ(asked, std::vector<WideString>{c.askedJID});
        EXPECT_EQ(form->btnCreate->isEnabled(), c.offered);
        EXPECT_EQ(form->GetRoomName(), c.roomName);
        EXPECT_EQ(form->GetServer(), c.server);
    }

    // An empty name asks nothing.
    asked.clear();
    auto form = Dialog();
    form->timCheckTimer();
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(form->btnCreate->isEnabled());
}

TEST_F(CreateRoomTest, TheCheckRunsAfterThePauseInTyping)
{
    auto form = Dialog();
    QTest::keyClicks(form->edtRoomName, QStringLiteral("team"));
    EXPECT_TRUE(asked.empty());
    ASSERT_TRUE(Settles([&] { return !asked.empty(); }));
    EXPECT_TRUE(form->btnCreate->isEnabled());
    EXPECT_EQ(asked, std::vector<WideString>{u"team@conference.kelvo.test"});
    // Another service is a new question; Create waits for its answer.
    form->btnSetServerClick();
    form->cmbServers->setCurrentIndex(1);
    EXPECT_TRUE(form->timCheck.isActive());
    EXPECT_EQ(form->lbServer->text(), QStringLiteral("rooms.kelvo.test"));
    ASSERT_TRUE(Settles([&] { return asked.size() == 2; }));
    EXPECT_TRUE(form->btnCreate->isEnabled());
    EXPECT_EQ(asked.back(), u"team@rooms.kelvo.test");
}

TEST_F(CreateRoomTest, AnAnswerForAnOlderTextIsNotTaken)
{
    auto form = Dialog();
    form->edtRoomName->setText(QStringLiteral("first"));
    // While the answer for "first" is awaited, the user types on and the
    // pause after it ends: the answer is dropped and the new text is asked.
    bool typed = false;
    form->RoomExists = [&](const WideString& jid) {
        asked.push_back(jid);
        if (!typed) {
            typed = true;
            form->edtRoomName->setText(QStringLiteral("second"));
            form->timCheckTimer(); // the timer firing inside the wait
            EXPECT_EQ(asked.size(), 1u);
        }
        return jid == u"second@conference.kelvo.test";
    };
    form->timCheckTimer();
    EXPECT_EQ(asked, (std::vector<WideString>{u"first@conference.kelvo.test", u"second@conference.kelvo.test"}));
    // "second" is taken: the free answer for "first" did not enable Create.
    EXPECT_FALSE(form->btnCreate->isEnabled());

    // A changed text without a new pause yet: the answer is dropped as well.
    form->RoomExists = [&](const WideString&) {
        form->edtRoomName->setText(QStringLiteral("third"));
        return true;
    };
    form->timCheckTimer();
    EXPECT_TRUE(form->btnCreate->isEnabled()); // "taken" was the answer for "second"
    EXPECT_TRUE(form->timCheck.isActive());
}

TEST_F(CreateRoomTest, CancelWhileACheckWaitsLeavesTheDialogAlone)
{
    auto form = Dialog();
    form->edtRoomName->setText(QStringLiteral("late"));
    form->RoomExists = [&](const WideString&) {
        form->btnCancel->click();
        return false;
    };
    form->btnCreate->click(); // waits for the answer, which comes too late
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Rejected);

    // A dialog freed while its check waits is not touched when it returns.
    auto* freed = Dialog().release();
    freed->edtRoomName->setText(QStringLiteral("gone"));
    freed->RoomExists = [&](const WideString&) {
        delete freed;
        return false;
    };
    freed->timCheckTimer();
}

// "Create" clicked before the name's check answered is not lost: it waits
// for the answer (asked at once) and goes on where the name is free.
TEST_F(CreateRoomTest, AClickWhileTheNameIsCheckedWaitsForTheAnswer)
{
    struct Case {
        const char* rule;
        const char16_t* typed;
        bool clickInsideTheWait; // else in the pause after typing
        QDialog::DialogCode result;
    };
    const Case cases[] = {
        {"a free name, clicked in the pause", u"fresh", false, QDialog::Accepted},
        {"a free name, clicked while the answer is awaited", u"fresh", true, QDialog::Accepted},
        {"a taken name, clicked in the pause", u"busy", false, QDialog::Rejected},
        {"a taken name, clicked while the answer is awaited", u"busy", true, QDialog::Rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        asked.clear();
        auto form = Dialog();
        form->RoomExists = [&](const WideString& jid) {
            asked.push_back(jid);
            if (c.clickInsideTheWait)
                form->btnCreate->click();
            return jid == u"busy@conference.kelvo.test";
        };
        QTest::keyClicks(form->edtRoomName, QString::fromStdU16String(c.typed));
        ASSERT_TRUE(form->btnCreate->isEnabled());
        if (c.clickInsideTheWait)
            form->timCheckTimer();
        else
            form->btnCreate->click();
        EXPECT_EQ(asked.size(), 1u);
        EXPECT_EQ(form->result(), c.result);
        EXPECT_EQ(form->isVisible(), c.result != QDialog::Accepted);
        EXPECT_EQ(form->btnCreate->isEnabled(), c.result == QDialog::Accepted);
        EXPECT_FALSE(form->timCheck.isActive());
    }
}

TEST_F(CreateRoomTest, CreateChecksNameMaximumAndService)
{
    struct Case {
        const char* name;
        QString room, maximum, service;
        const char* box;
        const char* focus;
    };
    const Case cases[] = {
        {"no name", {}, QStringLiteral("30"), QStringLiteral("conference.kelvo.test"), "please input roomname",
         "edtRoomName"},
        {"no maximum", QStringLiteral("team"), {}, QStringLiteral("conference.kelvo.test"),
         "please select maximum Room Occupants", "cmbMaxUsers"},
        {"no service", QStringLiteral("team"), QStringLiteral("30"), {}, "please select conference server",
         "cmbServers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        auto form = Dialog();
        form->edtRoomName->setText(c.room);
        form->cmbMaxUsers->setCurrentText(c.maximum);
        form->btnSetServerClick();
        form->cmbServers->setCurrentText(c.service);
        form->btnCreateClick();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], QString::fromUtf8(c.box));
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->focusWidget() ? form->focusWidget()->objectName() : QString(),
                  QString::fromUtf8(c.focus));
    }

    boxes.clear();
    auto form = Dialog();
    form->edtRoomName->setText(QStringLiteral("team"));
    form->edtRoomDesc->setText(QStringLiteral("Our team"));
    form->edtPassword->setText(QStringLiteral("secret"));
    form->cmbMaxUsers->setCurrentText(QStringLiteral("150"));
    form->btnCreateClick();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(form->GetRoomName(), u"team");
    EXPECT_EQ(form->GetDescription(), u"Our team");
    EXPECT_EQ(form->GetPassword(), u"secret");
    EXPECT_EQ(form->GetMaxUsers(), 150);
    EXPECT_EQ(form->GetServer(), u"conference.kelvo.test");
    Screenshot(*form, "createroom");
}

TEST_F(CreateRoomTest, TheServiceLineOpensTheServiceListAndTheMaximumTakesDigits)
{
    auto form = Dialog();
    EXPECT_TRUE(form->lbServer->isVisible());
    EXPECT_EQ(form->lbServer->text(), QStringLiteral("conference.kelvo.test"));
    EXPECT_FALSE(form->cmbServers->isVisible());
    EXPECT_FALSE(form->lbServerFlag->isVisible());
    form->btnSetServer->click();
    EXPECT_FALSE(form->lbServer->isVisible());
    EXPECT_FALSE(form->lbServerCaption->isVisible());
    EXPECT_FALSE(form->btnSetServer->isVisible());
    EXPECT_TRUE(form->cmbServers->isVisible());
    EXPECT_TRUE(form->lbServerFlag->isVisible());
    // A service typed by hand is asked about as well.
    form->edtRoomName->setText(QStringLiteral("team"));
    form->cmbServers->setCurrentText(QStringLiteral("muc.other.test"));
    form->timCheckTimer();
    EXPECT_EQ(asked.back(), u"team@muc.other.test");
    EXPECT_EQ(form->GetServer(), u"muc.other.test");

    form->cmbMaxUsers->lineEdit()->clear();
    QTest::keyClicks(form->cmbMaxUsers->lineEdit(), QStringLiteral("1a2-5x"));
    EXPECT_EQ(form->cmbMaxUsers->currentText(), QStringLiteral("125"));
    QTest::keyClick(form->cmbMaxUsers->lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(form->cmbMaxUsers->currentText(), QStringLiteral("12"));
}

} // namespace
