// The change-password dialog and the contact pictures with the real
// Plugins/VxREZAVoz.so against the harness's ejabberd: a fresh account of
// this test changes its password and logs in with the new one.
#include "../GuiTestApp.h"
#include "../plugins/PluginFixture.h"

#include "kelvo/core/XMPPSession.h"
#include "kelvo/forms/PasswordForm.h"
#include "kelvo/skin/RosterImages.h"
#include "support/XmppServer.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace vx;
using namespace vx::host;

namespace {

constexpr const char16_t* kConnectResult = u"/event/xmpp/core/connectresult";
constexpr const char16_t* kDisconnect = u"/event/xmpp/core/disconnect";
constexpr const char16_t* kRegister = u"/event/xmpp/core/register";

class PasswordServerTest : public vxtest::PluginFixture {
protected:
    void SetUp() override
    {
        vxtest::GuiApp();
        PluginFixture::SetUp();
        AppName = u"Kelvo";
        setenv("SSL_CERT_FILE", vxtest::XmppServer::Get().CaFile().c_str(), 1);
        std::filesystem::create_symlink(vxtest::BinDir() / "Plugins" / "VxREZAVoz.so", pluginFolder / "VxREZAVoz.so");
        for (const char16_t* path : {kConnectResult, kDisconnect, kRegister}) {
            auto sink = MakeCom<vxtest::TEventSink>(path, &fired);
            sessionHooks.push_back(HookEvent(path, sink.Get()));
        }
        boxWatch.setInterval(5);
        QObject::connect(&boxWatch, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes.push_back(box->text());
                box->accept();
            }
        });
        boxWatch.start();
    }
    void TearDown() override
    {
        boxWatch.stop();
        for (const std::int32_t hook : sessionHooks)
            UnHookEvent(hook);
        ClearLogin();
        PluginFixture::TearDown();
    }

    std::size_t Count(const char16_t* path) const
    {
        return static_cast<std::size_t>(
            std::count_if(fired.begin(), fired.end(), [&](const vxtest::TFired& f) { return f.path == path; }));
    }
    bool WaitFor(const char16_t* path, std::size_t count)
    {
        return loop.PumpUntil([&] { return Count(path) >= count; }, std::chrono::seconds(20));
    }
    TVxXMPPSessionState State(IVxXMPPSession* session)
    {
        TVxXMPPSessionState state = XMPPssDisconnecting;
        OleCheck(session->Get_SessionState(&state));
        return state;
    }
    // Connects and waits until the attempt is over; true when logged in.
    bool Login(IVxXMPPSession* session, const TVxXMPPProfile& profile)
    {
        if (session->Connect(profile) != S_OK)
            return false;
        loop.PumpUntil([&] { return State(session) != XMPPssConnecting; }, std::chrono::seconds(20));
        return State(session) == XMPPssConnected;
    }
    void Logout(IVxXMPPSession* session)
    {
        (void)session->Disconnect();
        loop.PumpUntil([&] { return State(session) == XMPPssDisconnect; }, std::chrono::seconds(20));
    }

    std::vector<vxtest::TFired> fired;
    std::vector<std::int32_t> sessionHooks;
    QTimer boxWatch;
    std::vector<QString> boxes;
};

TEST_F(PasswordServerTest, ChangeWaitsForTheServerAndTheNewPasswordLogsIn)
{
    const vxtest::XmppServer& server = vxtest::XmppServer::Get();
    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ASSERT_TRUE(session);

    // While disconnected no contact has a picture.
    TVxPngImageList list(20, 20);
    list.Assign(std::vector<QImage>(18, QImage(20, 20, QImage::Format_ARGB32)));
    TVxRosterImages images;
    images.SetImageList(&list);
    EXPECT_EQ(images.GetImageIndex(Utf8ToWide(server.User("alice").jid)), -1);

    TVxXMPPProfile profile;
    profile.JID = Utf8ToWide("pwdialog" + std::to_string(::getpid()) + "@" + server.Domain());
    profile.Password = u"first-pw";
    profile.Resource = u"kelvo";
    profile.Host = Utf8ToWide(server.Host());
    profile.Port = server.StartTlsPort();
    ASSERT_EQ(session->Register(profile), S_OK);
    ASSERT_TRUE(WaitFor(kRegister, 1));
    ASSERT_EQ(fired.back().wParam.ToInt32(), 0);
    loop.PumpUntil([&] { return State(session.Get()) == XMPPssDisconnect; }, std::chrono::seconds(20));
    ASSERT_TRUE(Login(session.Get(), profile));
    SetLogin(profile.JID, profile.Password);

    TfrmPassword form;
    form.show();
    form.edtOldPass->setText("first-pw");
    form.edtNewPass->setText("second-pw");
    form.edtConfirmPass->setText("second-pw");
    form.btnOK->click();
    EXPECT_EQ(boxes, std::vector<QString>{"change password ok"});
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(LoginPassword(), u"second-pw");

    Logout(session.Get());
    EXPECT_FALSE(Login(session.Get(), profile));
    Logout(session.Get());
    profile.Password = u"second-pw";
    EXPECT_TRUE(Login(session.Get(), profile));
    Logout(session.Get());
}

} // namespace
