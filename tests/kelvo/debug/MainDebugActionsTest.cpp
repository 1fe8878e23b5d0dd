// The main window's Debug and About actions: the XML console, and the about
// box or the deployment's about page.
#include "../core/UrlRecorder.h"
#include "../login/LoginFixture.h"
#include "../main/MainFixture.h"

#include "kelvo/debug/AboutForm.h"
#include "kelvo/debug/DebugForm.h"

#include <QAction>
#include <QDesktopServices>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;

namespace {

// The console is reached through the global XMLConsole() and not through the form, so the fixture
// frees it itself, before the base fixture tears down, and no test inherits another's window.
class MainDebugActionsTest : public vxtest::MainFixture {
protected:
    void TearDown() override
    {
        FreeXMLConsole();
        MainFixture::TearDown();
    }
};

TEST_F(MainDebugActionsTest, DebugOpensTheConsoleOnce)
{
    MakeForm();
    QAction* debug = form->Action("Ac_Debug");
    ASSERT_TRUE(debug);
    EXPECT_TRUE(debug->isEnabled());
    EXPECT_EQ(debug->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_D));
    debug->trigger();
    TfrmDebug* console = XMLConsole();
    ASSERT_TRUE(console);
    EXPECT_TRUE(console->isVisible());
    // Closing only hides the window: the second trigger has to bring back the same pointer, not
    // build another console.
    console->close();
    debug->trigger();
    EXPECT_EQ(XMLConsole(), console);
    EXPECT_TRUE(console->isVisible());
}

TEST_F(MainDebugActionsTest, AboutShowsTheBox)
{
    MakeForm();
    QAction* about = form->Action("Ac_Help_About");
    ASSERT_TRUE(about && about->isEnabled());
    bool shown = false;
    // A modal box keeps trigger() from returning, so the timer closes it from inside the box's own
    // event loop. It runs only around trigger(), so `shown` proves the box was up during that
    // call.
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* box = dynamic_cast<TfrmAbout*>(QApplication::activeModalWidget())) {
            shown = true;
            box->btnClose->click();
        }
    });
    watch.start();
    about->trigger();
    watch.stop();
    EXPECT_TRUE(shown);
}

class AboutPageTest : public vxtest::LoginFixture {};

TEST_F(AboutPageTest, DeploymentsAboutPageOpensInPlaceOfTheBox)
{
    DeploySystem({{u"main\\abouturl", u"https://kelvo.example/about"}});
    StartSkin();
    UrlRecorder urls;
    // Hands https URLs to the recorder's "open" slot instead of a browser. The handler is removed
    // before the assertions, since a failed ASSERT returns at once and would leave it pointing at
    // a dead local.
    QDesktopServices::setUrlHandler("https", &urls, "open");
    ShowAbout();
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(urls.urls.size(), 1u);
    EXPECT_EQ(urls.urls[0], QUrl("https://kelvo.example/about"));
}

} // namespace
