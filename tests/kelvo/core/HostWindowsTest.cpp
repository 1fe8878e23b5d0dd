// The host's window routines on Qt's offscreen platform: boxes, the desktop's
// handlers, graying pictures and window bounds kept in the Main store.
#include "kelvo/GuiTestApp.h"
#include "HostFixture.h"
#include "UrlRecorder.h"

#include "kelvo/core/ConfigData.h"
#include "kelvo/core/GrayBitmap.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/ShellRoutines.h"
#include "Components/VxComponent/VxUrlOpen.h"

#include <QApplication>
#include <QDialog>
#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <QElapsedTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

using namespace vx;
using namespace vx::host;

namespace forms {
// Two kinds of window built on the same Qt class, as every form of the program is.
class TfrmFirst : public QDialog {};
class TfrmSecond : public QDialog {};
} // namespace forms

namespace {

TEST(HostWindowsTest, BoxesShowTheirKindAndAnswer)
{
    vxtest::GuiApp();
    const std::pair<int, QMessageBox::Icon> kinds[] = {
        {0, QMessageBox::Information}, {1, QMessageBox::Critical}, {2, QMessageBox::Warning}, {7, QMessageBox::NoIcon}};
    for (const auto& [kind, icon] : kinds) {
        QMessageBox::Icon seen = QMessageBox::Question;
        QString caption;
        vxtest::WhenBoxShows([&](QMessageBox* box) {
            seen = box->icon();
            caption = box->windowTitle();
            box->button(QMessageBox::Ok)->click();
        });
        ShowMessageBox(u"Kelvo", u"text", kind);
        EXPECT_EQ(seen, icon) << kind;
        EXPECT_EQ(caption, "Kelvo");
    }
    vxtest::WhenBoxShows([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    EXPECT_TRUE(ConfirmBox(u"Kelvo", u"sure?", 2));
    vxtest::WhenBoxShows([](QMessageBox*) { CloseModalDialog(); });
    EXPECT_FALSE(ConfirmBox(u"Kelvo", u"sure?", 0));
    CloseModalDialog(); // nothing in front: nothing happens
}

// A box's text is often a server's or a peer's words or a file name: it shows
// as written, markup and all, in every kind of box.
TEST(HostWindowsTest, BoxesShowTheirTextAsWritten)
{
    vxtest::GuiApp();
    const QString text = QStringLiteral("<b>peer</b> sent <img src=\"x.png\"> &amp; a<br>b.txt");
    for (const bool confirm : {false, true}) {
        QString shown;
        Qt::TextFormat format = Qt::AutoText;
        vxtest::WhenBoxShows([&](QMessageBox* box) {
            shown = box->text();
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
                format = label->textFormat();
            box->button(QMessageBox::Ok)->click();
        });
        if (confirm)
            ConfirmBox(u"Kelvo", text.toStdU16String(), 2);
        else
            ShowMessageBox(u"Kelvo", text.toStdU16String(), 1);
        EXPECT_EQ(shown, text) << confirm;
        EXPECT_EQ(format, Qt::PlainText) << confirm;
    }
}

// The window a box stands over is freed while the box is open (a lost
// connection closes the chat windows): the box goes with it, as a Cancel.
TEST(HostWindowsTest, ABoxWhoseWindowIsFreedMeanwhileAnswersCancel)
{
    vxtest::GuiApp();
    auto* window = new QWidget;
    window->show();
    window->activateWindow();
    for (int i = 0; i < 500 && QApplication::activeWindow() != window; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    ASSERT_EQ(QApplication::activeWindow(), window);
    bool over = false;
    vxtest::WhenBoxShows([&](QMessageBox* box) {
        over = box->parentWidget() == window;
        delete window;
    });
    EXPECT_FALSE(ConfirmBox(u"Kelvo", u"sure?", 2));
    EXPECT_TRUE(over);
}

TEST(HostWindowsTest, GrayingMixesEachPixelWithItsGray)
{
    QImage image(3, 1, QImage::Format_BGR888);
    image.setPixelColor(0, 0, QColor(0, 255, 0));
    image.setPixelColor(1, 0, QColor(0, 0, 255));
    image.setPixelColor(2, 0, QColor(200, 0, 0));
    QImage full = image;
    GrayOutBitmap(full, 255);
    EXPECT_EQ(full.pixelColor(0, 0), QColor(150, 150, 150));
    EXPECT_EQ(full.pixelColor(1, 0), QColor(28, 28, 28));
    GrayOutBitmap(image, 0);
    EXPECT_EQ(image.pixelColor(2, 0), QColor(199, 0, 0));
}

// The program's opener of addresses: an xdg-open planted first on PATH never
// runs; the one of the system's folders does, started from the file judged;
// without one there the user is told once, with the address.
class DesktopOpenerTest : public vxtest::HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        vxtest::GuiApp();
        path = std::getenv("PATH") ? std::getenv("PATH") : "";
        for (const char* folder : {"planted", "system", "empty"})
            std::filesystem::create_directories(dir.Path() / folder);
        for (const char* folder : {"planted", "system"}) {
            const std::filesystem::path opener = dir.Path() / folder / "xdg-open";
            WriteFile(opener, "#!/bin/sh\necho \"$1\" >> '" + (dir.Path() / folder).string() + ".ran'\n");
            ::chmod(opener.c_str(), 0755);
        }
        setenv("PATH", ((dir.Path() / "planted").string() + ":" + path).c_str(), 1);
        InstallDesktopOpener();
        SetBrowserMissingNotice([this](const QString& url) { told.push_back(url); });
    }
    void TearDown() override
    {
        SetBrowserMissingNotice({});
        SetOpenerFolders({"/usr/local/bin", "/usr/bin", "/bin"});
        for (const char* scheme : {"http", "https", "mailto", "ftp", "file"})
            QDesktopServices::unsetUrlHandler(scheme);
        setenv("PATH", path.c_str(), 1);
        HostFixture::TearDown();
    }
    // The lines the opener of `folder` wrote, once there are `count`; waits
    // for its processes, which run on their own.
    std::string Ran(const char* folder, std::size_t count)
    {
        const std::filesystem::path file = dir.Path() / (std::string(folder) + ".ran");
        QElapsedTimer waited;
        waited.start();
        for (std::string text = ReadFile(file); static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < count;
             text = ReadFile(file)) {
            if (waited.elapsed() > 30000) {
                ADD_FAILURE() << "the opener of " << folder << " did not write " << count << " lines";
                break;
            }
            QThread::msleep(10);
        }
        return ReadFile(file);
    }
    std::string path;
    std::vector<QString> told;
};

TEST_F(DesktopOpenerTest, APlantedOpenerFirstOnPathDoesNotRun)
{
    SetOpenerFolders({(dir.Path() / "empty").string(), (dir.Path() / "system").string()});
    const std::string folder = (dir.Path() / "files").string();
    WriteFile(folder + "/a.txt", "x");
    ShellOpen(folder + "/a.txt");
    EXPECT_TRUE(OpenUrlChecked(QStringLiteral("https://kelvo.local/page")));
    EXPECT_EQ(Ran("system", 2), "file://" + folder + "/a.txt\nhttps://kelvo.local/page\n");
    EXPECT_TRUE(told.empty());

    // None in the system's folders: the user is told, once, with the address.
    SetOpenerFolders({(dir.Path() / "empty").string()});
    OpenUrlChecked(QStringLiteral("https://kelvo.local/other"));
    EXPECT_EQ(told, std::vector<QString>{QStringLiteral("https://kelvo.local/other")});

    // Now, with nothing more to wait for, the planted one has had its time.
    ShellOpen(folder + "/a.txt");
    EXPECT_EQ(told.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "planted.ran")) << ReadFile(dir.Path() / "planted.ran");
}

class HostShellTest : public vxtest::HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        vxtest::GuiApp();
        for (const char* scheme : {"file", "https"})
            QDesktopServices::setUrlHandler(scheme, &recorder, "open");
    }
    void TearDown() override
    {
        for (const char* scheme : {"file", "https"})
            QDesktopServices::unsetUrlHandler(scheme);
        HostFixture::TearDown();
    }
    UrlRecorder recorder;
};

TEST_F(HostShellTest, FilesAndAddressesGoToTheirHandlers)
{
    const std::string folder = (dir.Path() / "files").string();
    WriteFile(folder + "/a b.txt", "x");
    ShellOpen(folder + "/a b.txt");
    ShellOpenW(u"https://kelvo.local/a?b=1");
    OpenFileOrFolder(folder + "/missing.txt");
    // Without a session bus the file manager cannot select: the folder opens.
    ShowInExplorer(folder + "/a b.txt");
    ASSERT_EQ(recorder.urls.size(), 4u);
    EXPECT_EQ(recorder.urls[0].toLocalFile().toStdString(), folder + "/a b.txt");
    EXPECT_EQ(recorder.urls[1].toString().toStdString(), "https://kelvo.local/a?b=1");
    EXPECT_EQ(recorder.urls[2].toLocalFile().toStdString(), folder);
    EXPECT_EQ(recorder.urls[3].toLocalFile().toStdString(), folder);
}

TEST_F(HostShellTest, OnlyFilesThatCannotRunAreOpenedTheOthersShownInTheirFolder)
{
    const std::string folder = (dir.Path() / "received").string();
    const struct {
        const char* name;
        const char* bytes;
        bool opened;
    } cases[] = {
        {"report.pdf", "%PDF-1.4\n", true},
        {"notes.txt", "plain words\n", true},
        {"photo.png", "\x89PNG\r\n\x1a\n", true},
        {"song.ogg", "OggS", true},
        {"sheet.ods", "PK\x03\x04", true},
        {"bundle.tar.gz", "\x1f\x8b", true},
        {"run.sh", "#!/bin/sh\nrm -rf ~\n", false},
        {"page.html", "<html><script>x()</script></html>", false},
        {"drawing.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", false},
        {"tool.jar", "PK\x03\x04", false},
        {"launcher.desktop", "[Desktop Entry]\nExec=x\n", false},
        {"macro.docm", "PK\x03\x04", false},
        {"setup.exe", "MZ", false},
        {"no-extension", "#!/usr/bin/python3\nimport os\n", false},
    };
    for (const auto& c : cases) {
        recorder.urls.clear();
        const std::string path = folder + "/" + c.name;
        WriteFile(path, c.bytes);
        OpenFileOrFolder(path);
        ASSERT_EQ(recorder.urls.size(), 1u) << c.name;
        EXPECT_EQ(recorder.urls[0].toLocalFile().toStdString(), c.opened ? path : folder) << c.name;
    }
    // A folder itself opens in the file manager.
    recorder.urls.clear();
    OpenFileOrFolder(folder + "/");
    ASSERT_EQ(recorder.urls.size(), 1u);
    EXPECT_EQ(recorder.urls[0].toLocalFile().toStdString(), folder + "/");
}

TEST_F(HostShellTest, FileAddressesOfReceivedFilesOpenOnlyWhatCannotRun)
{
    // A received file lives in the data folder, whose file addresses links may open.
    OpenFileLinksAsFiles();
    const std::string folder =
        (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/kelvo/received").toStdString();
    const struct {
        const char* name;
        const char* bytes;
        bool opened;
    } cases[] = {
        {"run-me.sh", "#!/bin/sh\nrm -rf ~\n", false},
        {"notes.txt", "plain words\n", true},
    };
    for (const auto& c : cases) {
        recorder.urls.clear();
        const std::string path = folder + "/" + c.name;
        WriteFile(path, c.bytes);
        if (!c.opened)
            std::filesystem::permissions(path, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
        EXPECT_TRUE(OpenUrlChecked(QUrl::fromLocalFile(QString::fromStdString(path)).toString())) << c.name;
        ASSERT_EQ(recorder.urls.size(), 1u) << c.name;
        EXPECT_EQ(recorder.urls[0].toLocalFile().toStdString(), c.opened ? path : folder) << c.name;
    }
    SetFileOpener({});
}

class FormBoundsTest : public vxtest::HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        vxtest::GuiApp();
        config = std::make_unique<TVxConfigData>();
        form.setMinimumSize(300, 200);
    }
    std::unique_ptr<TVxConfigData> config;
    QWidget form;
};

TEST_F(FormBoundsTest, ANewWindowIsCentredAtItsMinimumSize)
{
    const QSize screen = QGuiApplication::screens().first()->geometry().size();
    config->LoadFormBounds(form);
    EXPECT_EQ(form.size(), QSize(300, 200));
    EXPECT_EQ(form.x(), (screen.width() - form.frameGeometry().width()) / 2);
    EXPECT_EQ(form.y(), (screen.height() - form.frameGeometry().height()) / 2);
    EXPECT_EQ(config->GetMainConfigInt(u"main\\formsizelist\\QWidget\\width", 0), 300);
}

TEST_F(FormBoundsTest, SavedBoundsComeBackKeptOnTheFirstScreen)
{
    const int screenWidth = QGuiApplication::screens().first()->geometry().width();
    const struct {
        QPoint saved;
        QPoint restored;
    } cases[] = {
        {{40, 30}, {40, 30}},
        {{screenWidth - 100, 50}, {screenWidth - 400 - 20, 50}}, // past the right edge
        {{-500, -300}, {0, 0}},                                  // wholly off the left and top edges
        {{-100, -100}, {-100, -100}},                            // partly off: kept
    };
    for (const auto& c : cases) {
        form.setGeometry(c.saved.x(), c.saved.y(), 400, 250);
        form.move(c.saved);
        config->SaveFormBounds(form);
        QWidget other;
        other.setMinimumSize(10, 10);
        config->LoadFormBounds(other);
        EXPECT_EQ(other.size(), QSize(400, 250));
        EXPECT_EQ(other.pos(), c.restored) << c.saved.x() << "," << c.saved.y();
    }
}

// Each kind of window has its bounds under its own class name: two windows
// built on one Qt class neither overwrite nor take each other's.
TEST_F(FormBoundsTest, EachKindOfWindowKeepsItsOwnBounds)
{
    {
        forms::TfrmFirst first;
        forms::TfrmSecond second;
        first.setGeometry(40, 30, 400, 250);
        second.setGeometry(100, 60, 500, 300);
        config->SaveFormBounds(first);
        config->SaveFormBounds(second);
    }
    EXPECT_EQ(config->GetMainConfigInt(u"main\\formsizelist\\TfrmFirst\\left", 0), 40);
    EXPECT_EQ(config->GetMainConfigInt(u"main\\formsizelist\\TfrmSecond\\width", 0), 500);
    EXPECT_EQ(config->GetMainConfigInt(u"main\\formsizelist\\QDialog\\width", -1), -1);

    forms::TfrmFirst first;
    forms::TfrmSecond second;
    config->LoadFormBounds(first);
    config->LoadFormBounds(second);
    EXPECT_EQ(QRect(first.pos(), first.size()), QRect(40, 30, 400, 250));
    EXPECT_EQ(QRect(second.pos(), second.size()), QRect(100, 60, 500, 300));
}

} // namespace
