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
#include "support/PlaceModule.h"
#include "support/Unprivileged.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <acl/libacl.h>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sys/acl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// Every start makes the program the handler of its own addresses in the
// desktop's mimeapps.list: a dotfile manager's link stays a link, and the
// file it leads to keeps every other program's defaults.
TEST_F(MainStartTest, TheStartKeepsTheDesktopsLinkedDefaults)
{
    const std::string others = "[Default Applications]\ntext/html=browser.desktop\n";
    const std::filesystem::path target = dir.Path() / "dotfiles" / "mimeapps.list";
    WriteFile(target, others);
    std::filesystem::create_symlink(target, dir.Path() / "config" / "mimeapps.list");
    MakeForm();
    ASSERT_TRUE(form->XMPPSession);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path() / "config" / "mimeapps.list"));
    EXPECT_EQ(ReadFile(target), others + "x-scheme-handler/kelvo=kelvo-kelvo.desktop;\n");
}

// The updater beside the program runs at the start (the automatic check) and
// from "Update" as code like every module: one that others could change is
// not started, and "Update" says in a box which and why.
TEST_F(MainStartTest, TheUpdaterStartsOnlyWhenNobodyElseCanChangeIt)
{
    const std::filesystem::path updater = programFolder / "kelvo-updater";
    const std::filesystem::path ran = dir.Path() / "updater-ran";
    WriteFile(updater, "#!/bin/sh\necho \"$@\" > '" + ran.string() + ".part' && mv '" + ran.string() + ".part' '" +
                           ran.string() + "'\n");
    using std::filesystem::perms;
    struct Case {
        const char* name;
        perms mode;
        bool atStart; // the automatic check at the start, else "Update"
        bool runs;
    };
    for (const Case c : {Case{"writable by others, at the start", perms::owner_all | perms::others_all, true, false},
                         Case{"writable by others, Update", perms::owner_all | perms::others_all, false, false},
                         Case{"the user's alone, at the start", perms::owner_all, true, true},
                         Case{"the user's alone, Update", perms::owner_all, false, true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(ran);
        std::filesystem::permissions(updater, c.mode);
        Config().SetMainConfigBool(Con_Main_AutoUpdate.Key, c.atStart);
        boxes.clear();
        MakeForm();
        QAction* update = form->Action("Ac_AutoUpdate");
        ASSERT_TRUE(update->isEnabled());
        if (!c.atStart)
            update->trigger();
        if (c.runs) {
            ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(ran); }));
            EXPECT_EQ(ReadFile(ran), c.atStart ? "/silence\n" : "\n");
            EXPECT_TRUE(boxes.empty());
        } else if (!c.atStart) {
            ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
            EXPECT_NE(boxes[0].toStdString().find(updater.string() + " can be changed by other users of this computer"),
                      std::string::npos)
                << boxes[0].toStdString();
        }
        form.reset();
        if (!c.runs) {
            // Had it started, it would have written its file by now: a start
            // with the same mode that runs it is the next case's.
            EXPECT_FALSE(std::filesystem::exists(ran));
        }
    }
}

// The updater is started from the very file judged: with its name swapped,
// time and again, between the user's own and one others may write, only the
// user's ever runs.
TEST_F(MainStartTest, TheUpdaterThatRunsIsTheOneJudged)
{
    const std::filesystem::path updater = programFolder / "kelvo-updater";
    const std::filesystem::path ran = dir.Path() / "updaters-ran";
    const std::filesystem::path own = programFolder / "own-updater";
    const std::filesystem::path others = programFolder / "others-updater";
    const std::filesystem::path next = programFolder / "next-updater";
    WriteFile(own, "#!/bin/sh\necho own >> '" + ran.string() + "'\n");
    WriteFile(others, "#!/bin/sh\necho others >> '" + ran.string() + "'\n");
    ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(others.c_str(), 0777), 0);
    ASSERT_EQ(UpdaterFile, updater.string());
    std::filesystem::remove(updater);
    ASSERT_EQ(::link(own.c_str(), updater.c_str()), 0);
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        while (!done)
            for (const std::filesystem::path* file : {&others, &own}) {
                // A rename onto a name of the same file leaves both names.
                (void)::unlink(next.c_str());
                (void)::link(file->c_str(), next.c_str());
                (void)::rename(next.c_str(), updater.c_str());
            }
    });
    int started = 0;
    for (int round = 0; round < 200; ++round)
        started += StartUpdater({}, false) ? 1 : 0;
    done = true;
    swapper.join();
    const auto lines = [&] {
        std::ifstream in(ran);
        int count = 0;
        for (std::string line; std::getline(in, line);)
            ++count;
        return count;
    };
    ASSERT_GT(started, 0) << "the user's own updater never passed its check";
    ASSERT_TRUE(PumpUntil([&] { return lines() >= started; }, std::chrono::seconds(60)))
        << "only " << lines() << " of the " << started << " updaters started wrote their line";
    EXPECT_EQ(ReadFile(ran).find("others"), std::string::npos) << ReadFile(ran);
    // Gone, it is no refused code any more (for the next start's message).
    std::filesystem::remove(updater);
    EXPECT_FALSE(StartUpdater({}, false));
}

// config.ini beside the program names the server, the portal and the stores'
// secrets: with a grant to another account (nobody's number) in its access
// list, the start ends, naming it and why. Without the grant it starts, with
// the server the file names.
TEST_F(MainStartTest, AStartWithAConfigurationOthersCanChangeSaysWhichAndWhy)
{
    WriteFile(DeploymentFile, "[ServerInfo]\nServer=elsewhere.test\n");
    const acl_t acl = acl_from_text("u::rw-,u:65534:rw-,g::r--,m::rw-,o::r--");
    ASSERT_TRUE(acl);
    const int set = acl_set_file(DeploymentFile.c_str(), ACL_TYPE_ACCESS, acl);
    const int error = errno;
    acl_free(acl);
    if (set != 0 && error == ENOTSUP)
        GTEST_SKIP() << "no access lists on this file system";
    ASSERT_EQ(set, 0);
    try {
        MakeForm();
        FAIL() << "the main window was made";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(DeploymentFile + " can be changed by other users of this computer "
                                                              "(writable by the user "),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(frmMain(), nullptr);
    EXPECT_NE(Config().GetMainConfigString(Con_Main_ServerAddr.Key, u""), u"elsewhere.test");

    const acl_t plain = acl_from_text("u::rw-,g::r--,o::r--");
    ASSERT_TRUE(plain);
    ASSERT_EQ(acl_set_file(DeploymentFile.c_str(), ACL_TYPE_ACCESS, plain), 0);
    acl_free(plain);
    MakeForm();
    ASSERT_TRUE(form->XMPPSession);
    EXPECT_EQ(Config().GetMainConfigString(Con_Main_ServerAddr.Key, u""), u"elsewhere.test");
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

// The plugin folder is one that others can change: the start ends with the
// folder and the reason in the box, not with a library that cannot be found.
// Again with the folder the owner's private group may write (a build under
// the umask 002 of Debian's and Ubuntu's accounts): the start goes on.
TEST_F(MainStartTest, AStartWithARefusedPluginFolderSaysWhichAndWhy)
{
    const std::optional<gid_t> shared = vxtest::SharedGroup();
    const std::filesystem::path plugins = std::filesystem::canonical(programFolder / "Plugins");
    ASSERT_EQ(::chown(plugins.c_str(), geteuid(), shared ? *shared : getegid()), 0);
    ASSERT_EQ(::chmod(plugins.c_str(), shared ? 0775 : 0777), 0);
    try {
        MakeForm();
        FAIL() << "the main window was made";
    } catch (const std::exception& e) {
        const std::string reason = shared ? "writable by its group" : "writable by others";
        EXPECT_NE(std::string(e.what()).find(plugins.string() + " can be changed by other users of this computer (" +
                                             reason),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("the program loads only code that only you and the system can change."),
                  std::string::npos)
            << e.what();
        EXPECT_EQ(std::string(e.what()).find(kNoLibrary), std::string::npos) << e.what();
    }
    EXPECT_EQ(frmMain(), nullptr);

    if (vxtest::OwnersPrivateGroup(getegid(), geteuid())) {
        ASSERT_EQ(::chown(plugins.c_str(), geteuid(), getegid()), 0);
        ASSERT_EQ(::chmod(plugins.c_str(), 0775), 0);
        MakeForm();
        ASSERT_TRUE(form->XMPPSession);
        EXPECT_TRUE(PumpUntil([&] { return LoginFrameShows(); }));
    }
}

// The program itself, in folders of the test: the message on its error
// output, then the box (closed here by ending the program). Without the
// library, and with a program folder whose plugin folder others can change
// (the module itself lies there, hard-linked).
TEST_F(MainStartTest, TheProgramWithoutTheLibraryTellsWhy)
{
    const std::optional<gid_t> shared = vxtest::SharedGroup();
    const std::filesystem::path copy = std::filesystem::canonical(dir.Path()) / "copy";
    std::filesystem::create_directories(copy / "Plugins");
    // The program finds its platform library beside itself.
    for (const char* name : {"kelvo", "sharbox.so", "libkelvoplatform.so"})
        vxtest::PlaceModule(vxtest::BinDir() / name, copy / name);
    vxtest::PlaceModule(vxtest::BinDir() / "Plugins" / "VxREZAVoz.so", copy / "Plugins" / "VxREZAVoz.so");
    for (const char* name : {"Images", "Themes", "Sounds", "locale"})
        std::filesystem::create_directory_symlink(vxtest::BinDir() / name, copy / name);
    ASSERT_EQ(::chown((copy / "Plugins").c_str(), geteuid(), shared ? *shared : getegid()), 0);
    ASSERT_EQ(::chmod((copy / "Plugins").c_str(), shared ? 0775 : 0777), 0);
    const std::string refused = (copy / "Plugins").string() + " can be changed by other users of this computer";

    Config().SetMainConfigString(u"main\\ignoreplugins", Utf8ToWide(CLSID_CoVxREZAVoz.ToString()));
    Config().SaveAll();
    struct Case {
        std::filesystem::path program;
        std::string message;
    };
    for (const Case& c : {Case{vxtest::BinDir() / "kelvo", kNoLibrary}, Case{copy / "kelvo", refused}}) {
        SCOPED_TRACE(c.program);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.setReadChannel(QProcess::StandardError);
        program.start(QString::fromStdString(c.program.string()), {});
        ASSERT_TRUE(program.waitForStarted());
        QByteArray err;
        while (!err.contains(c.message.c_str()) && program.waitForReadyRead(30000))
            err += program.readAllStandardError();
        program.kill();
        program.waitForFinished();
        EXPECT_TRUE(err.contains(c.message.c_str())) << err.toStdString();
    }
}

} // namespace
