// The crash-report viewer's window on the offscreen platform: the report's
// texts as plain text, its screenshot on request, the report copied whole,
// and a file that is no report.
#include "kelvo/crashwindow/CrashReportWindow.h"
#include "kelvo/crashwindow/FrameNames.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <dlfcn.h>

using namespace vx;
using namespace vx::host;

namespace {

QApplication& App()
{
    static int argc = 1;
    static char name[] = "kelvo_crashreport_gui_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Whether what follows a frame's line names Jpeg below, with its line when
// asked. Its symbol marks the standard string it returns ("[abi:cxx11]") when
// clang compiled it, not when GCC did.
bool IsJpegsFrame(const QString& naming, bool withLine)
{
    for (const QString& name : {QStringLiteral("(anonymous namespace)::Jpeg(int, int)"),
                                QStringLiteral("(anonymous namespace)::Jpeg[abi:cxx11](int, int)")}) {
        const QString named = " = " + name;
        if (withLine ? naming.startsWith(named + " (CrashReportWindowTest.cpp:") : naming.startsWith(named))
            return true;
    }
    return false;
}

std::string Jpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 30);
    return bytes.toStdString();
}

TEST(CrashReportWindowTest, ShowsTheReportAsPlainTextWithItsScreenshotAndCopiesItWhole)
{
    App();
    vxtest::TempDir dir;
    TBRReport report;
    report.AppVersion = u"1.2.3";
    report.Platform = u"Linux";
    report.OSName = u"Debian";
    report.ExceptionMessage = u"<b>bold</b> \u202eevil";
    report.ReportText = u"<b>bold</b> \u202eevil\r\n\r\n" + WideString(300000, u'x') + u"\r\nlast line";
    report.Screenshot = Jpeg(1280, 800);
    const std::string file = (dir.Path() / "kelvo.brp").string();
    report.SaveToFile(file);

    TCrashReportWindow window(ReadCrashReport(file));
    EXPECT_EQ(window.Headline()->text(), "The program stopped unexpectedly.");
    EXPECT_EQ(window.Message()->textFormat(), Qt::PlainText);
    EXPECT_EQ(window.Message()->text(), "Error: <b>bold</b> [U+202E]evil");
    EXPECT_EQ(window.Place()->textFormat(), Qt::PlainText);
    EXPECT_EQ(window.Place()->text(), QString::fromStdString("Report file: " + file));
    const QString box = window.Text()->toPlainText();
    EXPECT_TRUE(box.startsWith("Program version: 1.2.3\nPlatform: Linux\nSystem: Debian\nSystem version: \n\n"
                               "<b>bold</b> [U+202E]evil\n\nxxx"))
        << box.left(200).toStdString();
    EXPECT_FALSE(box.contains("last line"));

    // The screenshot only on request, made to fit.
    EXPECT_TRUE(window.ShowScreenshot()->isVisibleTo(&window));
    EXPECT_FALSE(window.Screenshot()->isVisibleTo(&window));
    window.ShowScreenshot()->setChecked(true);
    EXPECT_TRUE(window.Screenshot()->isVisibleTo(&window));
    EXPECT_EQ(window.Screenshot()->pixmap().size(), QSize(640, 400));

    window.CopyButton()->click();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith("Program version: 1.2.3\n"));
    EXPECT_TRUE(copied.contains(QString(300000, u'x') + "\nlast line"));
    EXPECT_TRUE(copied.contains(u'\u202e'));

    // The file removed while the window is open: the window says so, and
    // the report is still there to copy.
    std::filesystem::remove(file);
    QElapsedTimer waited;
    waited.start();
    while (!window.Place()->text().endsWith("(removed since)") && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(window.Place()->text(), QString::fromStdString("Report file: " + file + " (removed since)"));
    EXPECT_TRUE(window.CopyButton()->isEnabled());
}

// The report's frames of the program's own modules (here this test program,
// beside which the window runs) are named from their symbols and lines; others
// stay as written. A report file removed while the window is open is named with
// the copy the demo kept of it, the copy of the same bytes only.
TEST(CrashReportWindowTest, OwnFramesAreNamedAndTheKeptCopyIsNamed)
{
    App();
    vxtest::TempDir dir;
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&Jpeg), &info), 0);
    // As a return address just past the function's first byte.
    const auto offset = reinterpret_cast<std::uintptr_t>(&Jpeg) - reinterpret_cast<std::uintptr_t>(info.dli_fbase) + 1;
    char hex[32];
    std::snprintf(hex, sizeof hex, "%" PRIxPTR, offset);
    const std::string self = "kelvo_crashreport_gui_test";
    const struct {
        std::string line;
        bool named;
    } frames[] = {
        {"(" + std::string(8 - std::min<std::size_t>(8, std::strlen(hex)), '0') + hex + "){" + self + "}", true},
        {"./bin/" + self + "(+0x" + hex + ")[0x7f0000001234]", true},
        {"/lib/x86_64-linux-gnu/libc.so.6(+0x" + std::string(hex) + ")[0x7f0000001234]", false},
        {"(" + std::string(hex) + "){libsomething.so}", false},
        {self + "(Named+0x10)[0x7f0000001234]", false},
        {"(" + std::string(hex) + "){" + self + "} Named + $10", false},
    };
    TBRReport report;
    for (const auto& frame : frames)
        report.ReportText += Utf8ToWide(frame.line) + u"\r\n";
    const std::string file = (dir.Path() / "kelvo.brp").string();
    report.SaveToFile(file);
    const std::filesystem::path kept = dir.Path() / "kept";
    std::filesystem::create_directory(kept);
    qputenv("KELVO_DEMO_REPORTS", QByteArray::fromStdString(kept.string()));

    TCrashReportWindow window(ReadCrashReport(file));
    const QStringList shown = window.Text()->toPlainText().split(u'\n');
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame.line);
        const QString line = QString::fromStdString(frame.line);
        const auto found = std::find_if(shown.begin(), shown.end(), [&](const QString& l) { return l.startsWith(line); });
        ASSERT_NE(found, shown.end());
        if (frame.named)
            EXPECT_TRUE(IsJpegsFrame(found->mid(line.size()), true)) << found->toStdString();
        else
            EXPECT_EQ(*found, line);
    }

    // Another report under the same name, then the demo's copy of this one; then the file goes.
    std::ofstream(kept / "20261216-010101-kelvo.brp") << "another report";
    std::filesystem::copy_file(file, kept / "20261216-010102-kelvo.brp");
    std::filesystem::remove(file);
    QElapsedTimer waited;
    waited.start();
    while (!window.Place()->text().contains("removed since") && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    qunsetenv("KELVO_DEMO_REPORTS");
    EXPECT_EQ(window.Place()->text().toStdString(), "Report file: " + file + " (removed since; a copy is kept at " +
                                                        (kept / "20261216-010102-kelvo.brp").string() + ")");
}

// A frame in one of the program's libraries beside it is named in every form
// glibc writes it: after the nearest exported symbol ("lib(symbol+0x226)"),
// by its bare name or its path, and by its offset in the library.
TEST(CrashReportWindowTest, FramesOfTheProgramsLibrariesAreNamedInEveryForm)
{
    App();
    vxtest::TempDir dir;
    // As a return address just past the first byte of a function of the
    // platform library, which lies beside this program.
    const auto function = static_cast<WideString (*)(std::string_view)>(&vx::Utf8ToWide);
    const auto address = reinterpret_cast<std::uintptr_t>(function) + 1;
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(address), &info), 0);
    const std::string library = info.dli_fname;
    ASSERT_TRUE(library.ends_with("/libkelvoplatform.so")) << library;
    ASSERT_NE(info.dli_sname, nullptr);
    const auto hex = [](std::uintptr_t value) {
        char text[32];
        std::snprintf(text, sizeof text, "%" PRIxPTR, value);
        return std::string(text);
    };
    const std::string symbol = info.dli_sname;
    const std::string fromSymbol = hex(address - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
    const std::string fromBase = hex(address - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
    const std::string frames[] = {
        library + "(" + symbol + "+0x" + fromSymbol + ") [0x7f0000001234]",
        "libkelvoplatform.so(" + symbol + "+0x" + fromSymbol + ")[0x7f0000001234]",
        library + "(+0x" + fromBase + ") [0x7f0000001234]",
    };
    TBRReport report;
    for (const std::string& frame : frames)
        report.ReportText += Utf8ToWide(frame) + u"\r\n";
    const std::string file = (dir.Path() / "kelvo.brp").string();
    report.SaveToFile(file);

    TCrashReportWindow window(ReadCrashReport(file));
    const QStringList shown = window.Text()->toPlainText().split(u'\n');
    for (const std::string& frame : frames) {
        SCOPED_TRACE(frame);
        const QString line = QString::fromStdString(frame);
        const auto found = std::find_if(shown.begin(), shown.end(), [&](const QString& l) { return l.startsWith(line); });
        ASSERT_NE(found, shown.end());
        const QString naming = found->mid(line.size());
        EXPECT_TRUE(naming.startsWith(" = vx::Utf8ToWide") && naming.contains(") (WideString.cpp:"))
            << found->toStdString();
    }
}

// A module is one of the program's own only inside its folder, whole names
// compared: a folder whose name merely begins with the program's folder's
// (kelvo-x beside kelvo) holds none of them.
TEST(CrashReportWindowTest, AModuleBesideTheProgramsFolderIsNotItsOwn)
{
    vxtest::TempDir dir;
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&Jpeg), &info), 0);
    const auto offset = reinterpret_cast<std::uintptr_t>(&Jpeg) - reinterpret_cast<std::uintptr_t>(info.dli_fbase) + 1;
    char hex[32];
    std::snprintf(hex, sizeof hex, "%" PRIxPTR, offset);
    const std::filesystem::path own = dir.Path() / "kelvo";
    const std::filesystem::path beside = dir.Path() / "kelvo-x";
    std::filesystem::create_directories(own);
    std::filesystem::create_directories(beside / "Plugins");
    std::filesystem::copy_file("/proc/self/exe", beside / "Plugins" / "copy");
    const std::string line = (beside / "Plugins" / "copy").string() + "(+0x" + hex + ") [0x7f0000001234]";
    const struct {
        std::filesystem::path folder;
        bool named;
    } cases[] = {{own, false}, {own / "", false}, {beside, true}, {beside / "", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        const std::string named = NameFrames(line, {c.folder.string()});
        if (c.named)
            EXPECT_TRUE(named.starts_with(line) && IsJpegsFrame(QString::fromStdString(named.substr(line.size())), false))
                << named;
        else
            EXPECT_EQ(named, line);
    }
}

TEST(CrashReportWindowTest, AFileThatIsNoReportIsSaidSoAndThereIsNothingToCopy)
{
    App();
    vxtest::TempDir dir;
    const std::string file = (dir.Path() / "kelvo.brp").string();
    {
        FILE* out = std::fopen(file.c_str(), "wb");
        std::fputs("\x02", out);
        std::fclose(out);
    }
    TCrashReportFacts facts = ReadCrashReport(file);
    facts.ProgramGoesOn = true;
    TCrashReportWindow window(std::move(facts));
    EXPECT_EQ(window.Headline()->text(), "An error occurred in the program; it goes on running.");
    EXPECT_EQ(window.Message()->text(), "The crash report could not be read: the file is too short for a report");
    EXPECT_FALSE(window.Text()->isVisibleTo(&window));
    EXPECT_FALSE(window.ShowScreenshot()->isVisibleTo(&window));
    EXPECT_FALSE(window.CopyButton()->isEnabled());
    EXPECT_EQ(window.ReportAsText(), "");

    EXPECT_EQ(ReadCrashReport("").Error, "no report file was named");
    const char* call[] = {"kelvo-crashreport", "123", "1", "/x/kelvo.brp"};
    EXPECT_EQ(ParseCrashReportCall(4, call).ProcessId, 123);
    EXPECT_EQ(ParseCrashReportCall(4, call).ReportFile, "/x/kelvo.brp");
    const char* bad[] = {"kelvo-crashreport", "12x"};
    EXPECT_EQ(ParseCrashReportCall(2, bad).ProcessId, 0);
    EXPECT_EQ(ParseCrashReportCall(2, bad).ReportFile, "");
}

} // namespace
