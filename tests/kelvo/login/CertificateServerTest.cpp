// The certificate question with the real Plugins/VxREZAVoz.so against the
// harness's ejabberd, whose certificate comes from an authority the session
// does not know: the test's CA file is taken away.
#include "../skin/SessionFixture.h"

#include "kelvo/login/CertificateQuestion.h"

#include <QAbstractButton>

#include <unistd.h>

using namespace vx;
using namespace vx::host;

namespace {

constexpr std::int32_t kSSLError = static_cast<std::int32_t>(0x80049D0A);

class CertificateServerTest : public vxtest::SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        // Questions get the answer the test chose.
        QObject::disconnect(&boxWatch, &QTimer::timeout, nullptr, nullptr);
        QObject::connect(&boxWatch, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes.push_back(box->text());
                box->button(accept ? QMessageBox::Ok : QMessageBox::Cancel)->click();
            }
        });
    }
    bool accept = false;
};

TEST_F(CertificateServerTest, TheUserIsAskedAndOnlyAnAcceptedCertificateLogsIn)
{
    const vxtest::XmppServer& server = vxtest::XmppServer::Get();
    // Taken away before the plugin's threads exist.
    unsetenv("SSL_CERT_FILE");
    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ASSERT_TRUE(session);
    TVxXMPPProfile profile;
    profile.JID = Utf8ToWide("lib1@" + server.Domain());
    profile.Password = Utf8ToWide(server.User("lib1").password);
    profile.Resource = Utf8ToWide("certq" + std::to_string(::getpid()));
    profile.Host = Utf8ToWide(server.Host());
    profile.Port = server.StartTlsPort();

    // No connection yet: nothing to ask.
    EXPECT_EQ(AskToAcceptCertificate(session.Get()), TCertificateAnswer::NotAsked);
    EXPECT_TRUE(boxes.empty());

    fired.clear();
    EXPECT_FALSE(Login(session.Get(), profile));
    const auto refusal = [&] {
        return std::find_if(fired.begin(), fired.end(), [](const vxtest::TFired& f) {
            return f.path == vxtest::kDisconnect && f.wParam.ToInt32() == kSSLError;
        });
    };
    ASSERT_TRUE(loop.PumpUntil([&] { return refusal() != fired.end(); }, std::chrono::seconds(20)));
    const WideString fingerprint = refusal()->lParam.ToString();
    ASSERT_FALSE(fingerprint.empty());

    // Declined: the next login is refused again.
    accept = false;
    EXPECT_EQ(AskToAcceptCertificate(session.Get()), TCertificateAnswer::Declined);
    ASSERT_EQ(boxes.size(), 1u);
    const QString question = boxes[0];
    EXPECT_TRUE(question.contains("Server: " + QString::fromStdString(server.Domain()))) << question.toStdString();
    EXPECT_TRUE(question.contains("Fingerprint: " + QString::fromStdU16String(fingerprint)));
    EXPECT_FALSE(question.contains("Reason: unknown"));
    EXPECT_FALSE(question.contains("\nReason: \n"));
    EXPECT_FALSE(Login(session.Get(), profile));

    // Accepted: exactly that certificate for that server logs in.
    accept = true;
    EXPECT_EQ(AskToAcceptCertificate(session.Get()), TCertificateAnswer::Accepted);
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(Login(session.Get(), profile));
    Logout(session.Get());
    EXPECT_EQ(AskToAcceptCertificate(session.Get()), TCertificateAnswer::NotAsked); // refused nothing
    EXPECT_EQ(boxes.size(), 2u);
}

} // namespace
