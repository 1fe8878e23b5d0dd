// The change-password dialog with the real Plugins/VxREZAVoz.so against the
// harness's ejabberd: a fresh account of this test changes its password and
// logs in with the new one.
#include "../skin/SessionFixture.h"

#include "kelvo/core/XMPPSession.h"
#include "kelvo/forms/PasswordForm.h"
#include "support/XmppServer.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace vx;
using namespace vx::host;

namespace {

class PasswordServerTest : public vxtest::SessionFixture {};

TEST_F(PasswordServerTest, ChangeWaitsForTheServerAndTheNewPasswordLogsIn)
{
    // Declared before the session so that it is destroyed after it: locals go in reverse order.
    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ASSERT_TRUE(session);

    // The process id in the name keeps a later run from registering an account that an earlier one
    // left on the server.
    TVxXMPPProfile profile = NewAccount(Utf8ToWide("pwdialog" + std::to_string(::getpid())), u"first-pw");
    ASSERT_TRUE(Register(session.Get(), profile));
    ASSERT_TRUE(Login(session.Get(), profile));
    // The dialog compares the old password with this stored login, so it must match what the
    // account was registered with.
    SetLogin(profile.JID, profile.Password);

    TfrmPassword form;
    form.show();
    form.edtOldPass->setText("first-pw");
    form.edtNewPass->setText("second-pw");
    form.edtConfirmPass->setText("second-pw");
    form.btnOK->click();
    // Checked with no wait in between: the click has to return only once the server has answered.
    EXPECT_EQ(boxes, std::vector<QString>{"change password ok"});
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(LoginPassword(), u"second-pw");

    Logout(session.Get());
    // The profile still holds "first-pw", so a refusal here shows that the change reached the
    // server, not just the stored login.
    EXPECT_FALSE(Login(session.Get(), profile));
    Logout(session.Get());
    profile.Password = u"second-pw";
    EXPECT_TRUE(Login(session.Get(), profile));
    Logout(session.Get());
}

} // namespace
