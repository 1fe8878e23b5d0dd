// The program's start: the main window finds the XMPP session among the
// plugins and shows the login frame, or ends the start with the message when
// the library is not loaded; the same through the program itself.
#include "MainFixture.h"

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/core/Folders.h"
#include "kelvo/faces/CustomFaceDatabase.h"
#include "kelvo/chat/FormSend.h"
#include "kelvo/faces/PublishFileCenter.h"
#include "kelvo/faces/SmileyLookup.h"
#include "kelvo/smiley/SmileyAddForm.h"
#include "kelvo/pluginui/VxMainFrameService.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;

namespace {

class MainStartTest : public vxtest::MainFixture {};

const char kNoLibrary[] = "can't find xmpp moudle! stop run";

TEST_F(MainStartTest, FindsTheSessionAndShowsTheLoginFrame)
{
    MakeForm();
    ASSERT_TRUE(form->XMPPSession);
    EXPECT_EQ(frmMain(), form.get());
    EXPECT_EQ(form->windowTitle().toStdU16String(), AppName);
    EXPECT_TRUE(PumpUntil([&] { return LoginFrameShows(); }));
    EXPECT_FALSE(form->LoggedIn());
    EXPECT_EQ(form->NickNameLabel()->text(), QStringLiteral("<please login>"));
    EXPECT_EQ(QueryJIDName(u"a@kelvo.test"), u"a@kelvo.test");
}

// The custom-face store, handed to plugins, and the publishing of own
// pictures live as long as the window.
TEST_F(MainStartTest, TheFaceStoreAndPublishingLiveWithTheWindow)
{
    MakeForm();
    ASSERT_TRUE(CustomFaceDatabase());
    EXPECT_EQ(CustomFaceDatabase()->Folder(), CustomFacePath);
    EXPECT_TRUE(PublishFileCenter());
    ComPtr<IVxCustomFaceDatabase> faces;
    ASSERT_TRUE(MainFrameService());
    OleCheck(MainFrameService()->Get_CustomfaceDatabase(faces.ReleaseAndGetAddressOf()));
    EXPECT_EQ(faces.Get(), static_cast<IVxCustomFaceDatabase*>(CustomFaceDatabase()));
    form.reset();
    EXPECT_FALSE(CustomFaceDatabase());
    EXPECT_FALSE(PublishFileCenter());
}

// The smiley picker is made once with the window and freed once with it;
// the composers' picture hooks and the loader's smiley lookup are set.
TEST_F(MainStartTest, TheSmileyPickerAndTheComposersPicturesLiveWithTheWindow)
{
    MakeForm();
    TfrmSmileyAdd* picker = FindSmileyAddForm();
    ASSERT_TRUE(picker);
    int freed = 0;
    QObject::connect(picker, &QObject::destroyed, [&] { ++freed; });
    EXPECT_FALSE(picker->isVisible());
    const TVxComposerServices& services = ComposerServices();
    EXPECT_TRUE(services.InsertFaceFile && services.InsertFacePicture && services.LoadPicture &&
                services.ShowSmileys && services.CaptureScreen);
    EXPECT_TRUE(services.BuildSentenceMenu && services.SentenceHotKey);
    EXPECT_TRUE(SmileyFileLookup());
    form.reset();
    EXPECT_EQ(freed, 1);
    EXPECT_FALSE(FindSmileyAddForm());
    EXPECT_EQ(FindSmileyFile(u"smile.png"), ""); // no picker, no smileys
}

TEST_F(MainStartTest, WithoutTheLibraryTheStartEndsWithTheMessage)
{
    Config().SetMainConfigString(u"main\\ignoreplugins", Utf8ToWide(CLSID_CoVxREZAVoz.ToString()));
    try {
        MakeForm();
        FAIL() << "the main window was made";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), kNoLibrary);
    }
    EXPECT_EQ(frmMain(), nullptr);
}

// The program itself, in folders of the test: the message on its error
// output, then the box (closed here by ending the program).
TEST_F(MainStartTest, TheProgramWithoutTheLibraryTellsWhy)
{
    Config().SetMainConfigString(u"main\\ignoreplugins", Utf8ToWide(CLSID_CoVxREZAVoz.ToString()));
    Config().SaveAll();
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setReadChannel(QProcess::StandardError);
    program.start(QString::fromStdString((vxtest::BinDir() / "kelvo").string()), {});
    ASSERT_TRUE(program.waitForStarted());
    QByteArray err;
    while (!err.contains(kNoLibrary) && program.waitForReadyRead(30000))
        err += program.readAllStandardError();
    program.kill();
    program.waitForFinished();
    EXPECT_TRUE(err.contains(kNoLibrary)) << err.toStdString();
}

} // namespace
