// The change-password dialog's own checks, offscreen, without a server.
#include "../skin/SkinFixture.h"

#include "kelvo/core/XMPPSession.h"
#include "kelvo/forms/PasswordForm.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;

namespace {

class PasswordFormTest : public vxtest::SkinFixture {
protected:
    void SetUp() override
    {
        SkinFixture::SetUp();
        SetLogin(u"ann", u"old-secret");
    }
    void TearDown() override
    {
        ClearLogin();
        SkinFixture::TearDown();
    }
    // Fills the fields and presses OK; the boxes it showed.
    std::vector<QString> Press(TfrmPassword& form, const QString& old, const QString& fresh, const QString& confirm)
    {
        boxes.clear();
        form.edtOldPass->setText(old);
        form.edtNewPass->setText(fresh);
        form.edtConfirmPass->setText(confirm);
        form.btnOK->click();
        return BoxTexts();
    }
};

TEST_F(PasswordFormTest, NewPasswordMustHaveSixToSixteenCharactersAndMatchItsConfirmation)
{
    TfrmPassword form;
    form.show();
    EXPECT_EQ(form.edtNewPass->echoMode(), QLineEdit::Password);
    const QString tooShortOrLong = "password must be more then 6 and less then 17";
    struct Case {
        int length;
        QString box;
    };
    // Six and sixteen pass the length check; the wrong old password stops them next.
    for (const Case& c : {Case{5, tooShortOrLong}, Case{6, "old password is invalid"},
                          Case{16, "old password is invalid"}, Case{17, tooShortOrLong}}) {
        const QString fresh(c.length, QChar('x'));
        EXPECT_EQ(Press(form, "wrong", fresh, fresh), std::vector<QString>{c.box}) << c.length;
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(form.edtNewPass->text(), fresh);
    }
    EXPECT_EQ(Press(form, "old-secret", "abcdefg", "abcdefh"), std::vector<QString>{"not same password"});
    EXPECT_EQ(boxes.at(0).caption, "Kelvo");
    EXPECT_EQ(boxes.at(0).icon, QMessageBox::Critical);
    // Right old password, but no session to ask: its text and code, the dialog stays.
    EXPECT_EQ(Press(form, "old-secret", "abcdefg", "abcdefg"), std::vector<QString>{"\"Disconnected\"(80049E3E)"});
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(LoginPassword(), u"old-secret");
    if (const char* shots = std::getenv("KELVO_SCREENSHOT_DIR"))
        form.grab().save(QString::fromUtf8(shots) + "/password.png");

    form.hide();
    form.show();
    EXPECT_TRUE(form.edtOldPass->text().isEmpty());
    EXPECT_TRUE(form.edtNewPass->text().isEmpty());
    EXPECT_TRUE(form.edtConfirmPass->text().isEmpty());
}

} // namespace
