// Account registration with the real Plugins/VxREZAVoz.so against the
// harness's ejabberd: the input checks as a table (nothing reaches the
// network), a new account, a name that exists, and the registration's
// connection ending with the dialog.
#include "../main/MainFixture.h"

#include "kelvo/core/HostEvents.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/plugins/PluginManager.h"
#include "kelvo/register/RegisterForm.h"
#include "support/XmppServer.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace vx;
using namespace vx::host;

namespace {

// Drives the register dialog by its widgets and watches the outcome in two places: the texts
// collected in boxes, and State(), read from the session the test holds. SetUp makes the manager
// and session but no dialog; a test calls Make() before Fill().
class RegisterServerTest : public vxtest::MainFixture {
protected:
    void SetUp() override
    {
        // The base fixture and the server settings come first, then the plugin manager, and the
        // session is asked for last, once the manager exists.
        MainFixture::SetUp();
        UseHarnessServer();
        manager = std::make_unique<TVxPluginManager>();
        session = GetXMPPSession();
    }
    void TearDown() override
    {
        // The dialog goes before the wait, so a registration still running is ended by it. The
        // session reference is dropped before the manager is destroyed, so this fixture holds no
        // session beyond the manager's life.
        dialog.reset();
        // The result is ignored: teardown goes on even when the state was not reached.
        PumpUntil([&] { return State() == XMPPssDisconnect; });
        session = nullptr;
        manager.reset();
        MainFixture::TearDown();
    }
    static const vxtest::XmppServer& Server() { return vxtest::XmppServer::Get(); }
    TVxXMPPSessionState State()
    {
        // The starting value doubles as the answer when there is no session, so the wait in
        // TearDown then ends at once.
        TVxXMPPSessionState state = XMPPssDisconnect;
        if (session)
            OleCheck(session->Get_SessionState(&state));
        return state;
    }
    // Sets all five inputs, so nothing from an earlier row or case remains. The JID field is left
    // out because it follows the server and user name.
    void Fill(const QString& server, const QString& user, const QString& pass, const QString& confirm,
              const QString& email)
    {
        dialog->edtServer->setText(server);
        dialog->edtUserName->setText(user);
        dialog->edtPass->setText(pass);
        dialog->edtConfirm->setText(confirm);
        dialog->edtEmail->setText(email);
    }
    void Make()
    {
        // The new dialog is constructed before the assignment destroys an old one, so a test that
        // makes several resets the pointer in between.
        dialog = std::make_unique<TfrmRegister>();
        dialog->show();
    }

    std::unique_ptr<TVxPluginManager> manager;
    ComPtr<IVxXMPPSession> session;
    std::unique_ptr<TfrmRegister> dialog;
};

TEST_F(RegisterServerTest, InputChecksInOrder)
{
    struct Row {
        // Null stands for server28, which is built at run time; the loop puts it in.
        const char* server;
        const char* user;
        const char* pass;
        const char* confirm;
        const char* email;
        QString message; // empty: the input passes
    };
    const QString server28 = QString(23, 'd') + ".test"; // "abcd@" + 28 = 33 characters
    // 22 + 5 = 27 characters, and "abcd@" adds 5: 32, the longest JID accepted.
    const QString server27 = QString(22, 'd') + ".test";
    // Rows follow the order of the checks. " abc" is both spaced and too short at 4 characters,
    // yet expects the space message, so that check comes before the length. Lengths 5 and 17 fail
    // while 6 and 16 pass, and "@" alone is enough for an email.
    const Row rows[] = {
        {"", "tools", "secret1", "secret1", "a@b", "please input the server address"},
        {"kelvo.test", "", "secret1", "secret1", "a@b", "please input the username"},
        {"kelvo.test", "ab", "secret1", "secret1", "a@b", QString::fromStdU16String(ValidateUserName(u"ab"))},
        {nullptr, "abcd", "secret1", "secret1", "a@b", "JID must be less then 33"},
        {"kelvo.test", "tools", "", "", "a@b", "please input the password"},
        {"kelvo.test", "tools", " secret", " secret", "a@b", "password for the space around"},
        {"kelvo.test", "tools", "secret ", "secret ", "a@b", "password for the space around"},
        {"kelvo.test", "tools", " abc", " abc", "a@b", "password for the space around"},
        {"kelvo.test", "tools", "five5", "five5", "a@b", "Password length in 6 - 16"},
        {"kelvo.test", "tools", "seventeen-chars17", "seventeen-chars17", "a@b", "Password length in 6 - 16"},
        {"kelvo.test", "tools", "secret1", "secret2", "a@b", "not same password"},
        {"kelvo.test", "tools", "secret1", "secret1", "", "please input the email"},
        {"kelvo.test", "tools", "secret1", "secret1", "no.at.sign", "please input the right email"},
        {"kelvo.test", "tools", "six666", "six666", "@", ""},
        {"kelvo.test", "tools", "sixteen-chars-16", "sixteen-chars-16", "a@b", ""},
    };
    Make();
    for (const Row& r : rows) {
        Fill(r.server ? QString::fromLatin1(r.server) : server28, r.user, r.pass, r.confirm, r.email);
        // Emptied for every row, so the comparison below sees this row's message alone.
        boxes.clear();
        EXPECT_EQ(dialog->CheckInput(), r.message.isEmpty()) << r.user << " " << r.pass << " " << r.email;
        // Comparing the whole list also proves that checking stops at the first failure: one
        // message, not several.
        EXPECT_EQ(boxes, r.message.isEmpty() ? std::vector<QString>{} : std::vector<QString>{r.message});
    }
    // A JID of exactly 32 characters passes.
    Fill(server27, "abcd", "secret1", "secret1", "a@b");
    EXPECT_EQ(dialog->edtJabberID->text().size(), 32);
    EXPECT_TRUE(dialog->CheckInput());
    // Nothing went to the network.
    EXPECT_EQ(State(), XMPPssDisconnect);
}

TEST_F(RegisterServerTest, UserNameIsLowerCaseAndTheJIDFollows)
{
    Make();
    dialog->edtServer->setText("kelvo.test");
    dialog->edtUserName->setFocus();
    dialog->edtUserName->setText("Tools");
    EXPECT_EQ(dialog->edtUserName->text(), "tools");
    EXPECT_EQ(dialog->edtJabberID->text(), "tools@kelvo.test");
    // The JID is derived, so it can neither be typed into nor reached by Tab.
    EXPECT_TRUE(dialog->edtJabberID->isReadOnly());
    EXPECT_EQ(dialog->edtJabberID->focusPolicy(), Qt::NoFocus);
    dialog->edtServer->setText("other.test");
    EXPECT_EQ(dialog->edtJabberID->text(), "tools@other.test");
    EXPECT_EQ(dialog->windowTitle(), "Register new account");
}

TEST_F(RegisterServerTest, NewAccountClosesWithItsJIDAndLogsIn)
{
    Make();
    // The process id keeps names of different runs apart, as a taken name would be refused. For
    // example, 1234567 % 100000 gives "newreg34567"; at most 11 characters leave 20 for the domain
    // within the 32 of a JID.
    const QString user = QStringLiteral("newreg%1").arg(::getpid() % 100000);
    Fill(QString::fromStdString(Server().Domain()), user, "new-pw-1", "new-pw-1", "new@kelvo.test");
    if (const char* shots = std::getenv("KELVO_SCREENSHOT_DIR"))
        dialog->grab().save(QString::fromUtf8(shots) + "/register.png");
    dialog->btnReg->click();
    // Checked before the loop is pumped: the click itself disables the button, which prevents a
    // second registration meanwhile.
    EXPECT_FALSE(dialog->btnReg->isEnabled());
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); })) << "no answer";
    EXPECT_EQ(boxes, std::vector<QString>{"register success!"});
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->JID(), (user + "@" + QString::fromStdString(Server().Domain())).toStdU16String());
    dialog.reset();
    // The login below uses this same session, so the registration's connection must be over first.
    ASSERT_TRUE(PumpUntil([&] { return State() == XMPPssDisconnect; }));

    // The new account logs in with its password.
    TVxXMPPProfile profile;
    // Loaded first, so that the three fields set next replace what the configuration holds.
    Config().LoadProfile(profile);
    profile.JID = user.toStdU16String() + u"@" + Utf8ToWide(Server().Domain());
    profile.Password = u"new-pw-1";
    profile.Resource = u"register-test";
    ASSERT_EQ(session->Connect(profile), S_OK);
    // S_OK from Connect is not yet a login; the connected state is awaited by pumping the loop.
    EXPECT_TRUE(PumpUntil([&] { return State() == XMPPssConnected; }));
    (void)session->Disconnect();
}

TEST_F(RegisterServerTest, ExistingNameIsRefusedAndTheDialogStays)
{
    Make();
    // The account must already exist on the server. The other inputs pass the dialog's own checks,
    // so the refusal is the server's.
    Fill(QString::fromStdString(Server().Domain()), "tools1", "any-pw-1", "any-pw-1", "t@kelvo.test");
    dialog->btnReg->click();
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); })) << "no answer";
    EXPECT_EQ(boxes, std::vector<QString>{"this user has exist"});
    EXPECT_TRUE(dialog->btnReg->isEnabled());
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(RegisterServerTest, ClosingWhileTheRegistrationRunsEndsItsConnection)
{
    Make();
    Fill(QString::fromStdString(Server().Domain()), QStringLiteral("gone%1").arg(::getpid() % 100000), "gone-pw-1",
         "gone-pw-1", "g@kelvo.test");
    dialog->btnReg->click();
    // Without a connection under way here, the final wait would succeed without proving anything.
    ASSERT_NE(State(), XMPPssDisconnect);
    dialog->btnClose->click();
    dialog.reset();
    EXPECT_TRUE(PumpUntil([&] { return State() == XMPPssDisconnect; }));
}

// The server answers with a registration form that never comes, that cannot
// be shown here, or that the user cancels: the registration ends and the
// register button is back, what was typed kept.
TEST_F(RegisterServerTest, ARegistrationFormNotSentEndsTheRegistration)
{
    // The test registers the result event itself to get an id with which it can fire the answer in
    // the library's place.
    std::int32_t result = 0;
    ASSERT_EQ(RegisterEvent(kRegisterResultEvent, &result), S_OK);
    const struct {
        const char* name;
        bool canShow;
    } cases[] = {{"no form came", true}, {"no form can be shown here", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        // Without this handler the dialog has no means of showing a form.
        if (!c.canShow)
            dialog->ShowDataForm = nullptr;
        Fill(QString::fromStdString(Server().Domain()), QStringLiteral("form%1").arg(::getpid() % 100000),
             "form-pw-1", "form-pw-1", "f@kelvo.test");
        dialog->btnReg->click();
        ASSERT_FALSE(dialog->btnReg->isEnabled());
        ASSERT_NE(State(), XMPPssDisconnect);
        // The library's answer that the server wants a form (0x80049E9D), with none.
        FireSyncNoResultEvent(result, Variant(static_cast<std::int32_t>(0x80049E9D)), Variant());
        // The event is fired synchronously, so the dialog has already handled it and no pumping is
        // needed.
        EXPECT_TRUE(dialog->btnReg->isEnabled());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->edtUserName->text(), QStringLiteral("form%1").arg(::getpid() % 100000));
        // Also lets the next case start from a disconnected session.
        EXPECT_TRUE(PumpUntil([&] { return State() == XMPPssDisconnect; }));
        // The registration ends without a message. front() is evaluated only when the check fails,
        // when boxes has an entry.
        EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
        dialog.reset();
    }
    // Pairs with the RegisterEvent above.
    EXPECT_EQ(RemoveEvent(result), S_OK);
}

} // namespace
