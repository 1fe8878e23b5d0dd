// The login frame in the main window against the harness's ejabberd: a login
// typed into the frame, its settings kept and the frame back after logout;
// a certificate from an authority the session does not know, asked about,
// declined and accepted.
#include "../main/MainFixture.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxLabeledControls.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/login/LoginFrame.h"
#include "kelvo/login/SavedPassword.h"
#include "support/XmppServer.h"

#include <QCheckBox>
#include <QMenu>

using namespace vx;
using namespace vx::host;

namespace {

class MainLoginFrameTest : public vxtest::MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        setenv("SSL_CERT_FILE", Server().CaFile().c_str(), 1);
        Config().SetMainConfigString(Con_Main_ServerAddr.Key, Utf8ToWide(Server().Host()));
        Config().SetMainConfigInt(Con_Main_ServerPort.Key, Server().StartTlsPort());
    }
    static const vxtest::XmppServer& Server() { return vxtest::XmppServer::Get(); }
    static QString Jid(const char* name) { return QString::fromStdString(Server().User(name).jid); }
    static QString Password(const char* name) { return QString::fromStdString(Server().User(name).password); }

    // The main window up with its login frame showing.
    TframeLogin* StartAtTheFrame()
    {
        MakeForm();
        EXPECT_TRUE(PumpUntil([&] { return LoginFrameShows(); }));
        auto* frame = dynamic_cast<TframeLogin*>(form->LoginFrame()->Widget());
        EXPECT_NE(frame, nullptr);
        return frame;
    }
    void Type(TframeLogin& frame, const QString& jid, const QString& password)
    {
        frame.cmbJID->setEditText(jid);
        frame.edtPassword->setText(password);
    }
    bool WaitLoggedIn() { return PumpUntil([&] { return form->LoggedIn(); }); }
};

TEST_F(MainLoginFrameTest, ALoginTypedIntoTheFrameKeepsItsSettingsAndTheFrameComesBackAfterLogout)
{
    TframeLogin* frame = StartAtTheFrame();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->lbNetwork->isVisible());
    EXPECT_FALSE(frame->lbLosePasswrod->isVisible());
    if (const char* shots = std::getenv("KELVO_SCREENSHOT_DIR"))
        form->grab().save(QString::fromUtf8(shots) + "/main-login-frame.png");
    // The frame lies on the window's own face, the built-in skin's light
    // blue-grey, as the pages do after the login, not on a grey of its own.
    const QImage face = form->grab().toImage();
    EXPECT_EQ(QColor(face.pixel(face.width() - 3, 3)), QColor(0xf3, 0xf6, 0xfa));

    Type(*frame, Jid("login1"), Password("login1"));
    frame->cmbResource->setEditText("frame-test");
    frame->chkAutoLogin->setChecked(true);
    frame->menStatus->findChild<QAction*>("Away1")->trigger();
    frame->btnLoginClick();
    ASSERT_TRUE(WaitLoggedIn());
    EXPECT_EQ(form->CurrentFace(), form->Pages());
    EXPECT_EQ(LoginName(), Jid("login1").toStdU16String());
    EXPECT_EQ(form->LoginProfile().Resource, u"frame-test");

    // What the frame kept for the next start.
    const WideString jid = Jid("login1").toStdU16String();
    EXPECT_EQ(Config().CurrentUser(), jid);
    EXPECT_EQ(Config().Get(Config().MainStore(), Con_Main_AutoLoginUser), jid);
    EXPECT_TRUE(Config().Get(Config().UserStore(), Con_User_SavePassword));
    EXPECT_EQ(Config().Get(Config().UserStore(), Con_User_LoginStatus), 1);
    EXPECT_EQ(Config().Get(Config().UserStore(), Con_User_Resources), u"frame-test");
    EXPECT_EQ(GetSavedPassword(), Password("login1").toStdU16String());
    EXPECT_FALSE(Config().FindJIDByLoginName(DisplayJID(jid)).empty());

    form->AcLogout();
    ASSERT_TRUE(PumpUntil([&] { return LoginFrameShows(); }));
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->cmbJID->currentText(), Jid("login1"));
    EXPECT_EQ(frame->GetPassword(), Password("login1").toStdU16String());
    EXPECT_TRUE(frame->chkAutoLogin->isChecked());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MainLoginFrameTest, ARefusedCertificateIsAskedAboutDeclinedReturnsToTheFrameAcceptedLogsIn)
{
    unsetenv("SSL_CERT_FILE"); // before the plugin's threads exist
    TframeLogin* frame = StartAtTheFrame();
    ASSERT_TRUE(frame);

    boxAnswer = QMessageBox::Cancel;
    Type(*frame, Jid("login2"), Password("login2"));
    frame->btnLoginClick();
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty() && LoginFrameShows(); }));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].contains("Server: " + QString::fromStdString(Server().Domain()))) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains("Fingerprint: "));
    EXPECT_FALSE(form->LoggedIn());
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->cmbJID->currentText(), Jid("login2"));

    boxAnswer = QMessageBox::Ok;
    Type(*frame, Jid("login2"), Password("login2"));
    frame->btnLoginClick();
    ASSERT_TRUE(WaitLoggedIn());
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], boxes[0]);

    // Accepted once: the next login is not asked about.
    form->AcLogout();
    ASSERT_TRUE(PumpUntil([&] { return LoginFrameShows(); }));
    Type(*frame, Jid("login2"), Password("login2"));
    frame->btnLoginClick();
    ASSERT_TRUE(WaitLoggedIn());
    EXPECT_EQ(boxes.size(), 2u);
}

} // namespace
