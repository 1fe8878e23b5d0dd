// The options dialog from the main window, logged in to the harness's
// ejabberd: the menu's action, the personal pages, the automatic-login box,
// the form freed at logout, and the login frame's "Network" link.
#include "../main/MainFixture.h"

#include "Components/VxComponent/VxButtonPages.h"
#include "Components/VxComponent/VxClickLabel.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/options/OptionsForm.h"

#include <QAction>
#include <QCheckBox>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;

namespace {

class OptionsLoginTest : public vxtest::MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        UseHarnessServer();
    }
    void TearDown() override
    {
        FreeOptionsForm();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainFixture::TearDown();
    }
    static WideString Jid(const char* name) { return Utf8ToWide(vxtest::XmppServer::Get().User(name).jid); }
    static WideString Password(const char* name)
    {
        return Utf8ToWide(vxtest::XmppServer::Get().User(name).password);
    }
    // The main window logging `name` in automatically; `autoUser` is what
    // main\autologinuser holds afterwards.
    void LogIn(const char* name, const WideString& autoUser)
    {
        const WideString jid = Jid(name);
        Config().UserNames().FindOrAdd(jid);
        Config().UserNames().UpdateLogin(jid, jid);
        Config().SetMainConfigString(Con_Main_AutoLoginUser.Key, jid);
        form = std::make_unique<TfrmMain>();
        form->SavedPassword = [name](const WideString&) { return Password(name); };
        form->show();
        ASSERT_TRUE(PumpUntil([&] { return form->LoggedIn(); }));
        Config().SetMainConfigString(Con_Main_AutoLoginUser.Key, autoUser);
    }
    TfrmOption* Options()
    {
        loop->ProcessMessages();
        return OptionsFormIfAny();
    }
};

TEST_F(OptionsLoginTest, LoggedInThePersonalPagesWorkAndLogoutFreesTheForm)
{
    LogIn("opt1", Jid("opt1"));
    QAction* action = form->Action("Ac_Options");
    ASSERT_TRUE(action->isEnabled());
    action->trigger();
    TfrmOption* options = Options();
    ASSERT_NE(options, nullptr);
    EXPECT_TRUE(options->isVisible());
    EXPECT_EQ(options->VxButtonPages->ActivePanel(), options->btnpnlSystem);
    EXPECT_EQ(options->ActivePageIndex(), opNormal);
    for (QWidget* page : options->Pages)
        EXPECT_TRUE(page->isEnabled()) << page->objectName().toStdString();
    // The automatic login names this account: shown, and clearing it clears the key.
    EXPECT_FALSE(options->chkAutoLogin->isHidden());
    EXPECT_TRUE(options->chkAutoLogin->isChecked());
    options->chkAutoLogin->setChecked(false);
    options->btnApply->click();
    EXPECT_EQ(Config().GetMainConfigString(Con_Main_AutoLoginUser.Key, u"x"), u"");

    // Logout frees the form; the login frame's "Network" makes a new one on the network page.
    const QPointer<TfrmOption> before = options;
    form->AcLogout();
    ASSERT_TRUE(PumpUntil([&] { return LoginFrameShows(); }));
    EXPECT_EQ(OptionsFormIfAny(), nullptr);
    EXPECT_TRUE(PumpUntil([&] { return before.isNull(); }));
    auto* network = form->LoginFrame()->Widget()->findChild<TVxClickLabel*>(QStringLiteral("lbNetwork"));
    ASSERT_NE(network, nullptr);
    network->OnClick(network);
    options = Options();
    ASSERT_NE(options, nullptr);
    EXPECT_TRUE(options->isVisible());
    EXPECT_EQ(options->ActivePageIndex(), opNetWork);
    EXPECT_FALSE(options->Pages[opPersonal]->isEnabled());
    EXPECT_TRUE(options->chkAutoLogin->isHidden());
}

TEST_F(OptionsLoginTest, AnAutomaticLoginOfAnotherAccountIsNeitherShownNorCleared)
{
    LogIn("opt1", u"someone-else@kelvo.test");
    ShowOptionsPage(0, opNormal);
    TfrmOption* options = Options();
    ASSERT_NE(options, nullptr);
    EXPECT_TRUE(options->chkAutoLogin->isHidden());
    options->btnOK->click();
    EXPECT_FALSE(options->isVisible());
    EXPECT_EQ(Config().GetMainConfigString(Con_Main_AutoLoginUser.Key, u""), u"someone-else@kelvo.test");
}

} // namespace
