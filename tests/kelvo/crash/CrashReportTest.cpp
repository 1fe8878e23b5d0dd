// Crash reports without a window system: the file format read back, the
// reporter's rules, exceptions from a loop timer and a worker thread, the
// viewer's command line, a fatal signal in a child process, and the demo
// keeping a crash report when it removes its folder.
#include "ReportFile.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/core/Folders.h"
#include "kelvo/crash/BRReport.h"
#include "kelvo/crash/ExceptionHandler.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/MessageTarget.h"
#include "platform/loop/UnhandledException.h"
#include "platform/sys/Thread.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vx;
using namespace vx::host;
namespace fs = std::filesystem;

namespace {

class CrashReportTest : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_DATA_HOME", (dir.Path() / "data").c_str(), 1);
        InitFolders(dir.Path() / "program", dir.Path() / "data" / "kelvo");
        reportFile = TVxExceptionHandler::ReportFile();
    }
    void TearDown() override
    {
        ExceptionHandler().Uninstall();
        ExceptionHandler().OnBeforeReport = nullptr;
        SetAppVersion({});
        ClearFolders();
    }

    // A viewer that writes its arguments, one a line, beside the report.
    fs::path PlaceViewer()
    {
        const fs::path viewer = TVxExceptionHandler::ViewerFile();
        const fs::path record = dir.Path() / "viewer.txt";
        std::ofstream(viewer) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << record << ".part\nmv "
                              << record << ".part " << record << "\n";
        fs::permissions(viewer, fs::perms::owner_all);
        return record;
    }

    static bool WaitForFile(const fs::path& file)
    {
        for (int i = 0; i < 500 && !fs::exists(file); ++i)
            usleep(10000);
        return fs::exists(file);
    }

    vxtest::TempDir dir;
    std::string reportFile;
};

TEST_F(CrashReportTest, FileHoldsVersionSixTextsWithBlanksForEmptyOnesAndTheScreenshot)
{
    TBRReport report;
    report.Platform = u"Linux";
    report.OSName = u"Debian \u00e9";
    report.ReportText = u"line 1\r\nline 2";
    report.Screenshot = std::string("\xff\xd8jpeg\0bytes", 11);
    const std::string path = (dir.Path() / "one.brp").string();
    report.SaveToFile(path);

    const auto parsed = vxtest::ReadReport(path);
    ASSERT_TRUE(parsed.complete);
    EXPECT_EQ(parsed.version, 1);
    EXPECT_EQ(parsed.texts, (std::vector<std::string>{" ", "Linux", "Debian \xc3\xa9", " ", " ", "line 1\r\nline 2"}));
    EXPECT_EQ(parsed.screenshot, report.Screenshot);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CrashReportTest, ReportBeforeTheSkinModuleHasNoVersionAndNamesTheFailure)
{
    ExceptionHandler().HandleException(std::make_exception_ptr(std::runtime_error("disk on fire")));
    const auto parsed = vxtest::ReadReport(reportFile);
    ASSERT_TRUE(parsed.complete);
    EXPECT_EQ(parsed.texts[0], " ");
    EXPECT_EQ(parsed.texts[1], "Linux");
    EXPECT_NE(parsed.texts[2], " ");
    EXPECT_EQ(parsed.texts[4], "disk on fire");
    const std::string& text = parsed.texts[5];
    EXPECT_EQ(text.rfind("disk on fire\r\n\r\n" + std::string(59, '-') + "\r\n\r\n", 0), 0u) << text;
    for (const char* part : {"System   : ", "Processor: ", "Memory   : ", "Display  : ", "List of loaded modules:",
                             "{kelvo_crash_test}"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    EXPECT_TRUE(parsed.screenshot.empty());
    EXPECT_EQ(fs::path(reportFile).filename(), "kelvo_crash_test.brp");
    EXPECT_EQ(fs::path(reportFile).parent_path(), dir.Path() / "data" / "kelvo");
}

TEST_F(CrashReportTest, EmptyMessageIsABlankAndTheSecondReportReplacesTheFirst)
{
    ExceptionHandler().HandleException(std::make_exception_ptr(std::runtime_error("first")));
    ExceptionHandler().HandleException(std::make_exception_ptr(std::runtime_error("")));
    const auto parsed = vxtest::ReadReport(reportFile);
    ASSERT_TRUE(parsed.complete);
    EXPECT_EQ(parsed.texts[4], " ");
    EXPECT_EQ(parsed.texts[5].find("first"), std::string::npos);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(fs::path(reportFile).parent_path()))
        if (entry.is_regular_file())
            files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"kelvo_crash_test.brp"});
}

TEST_F(CrashReportTest, PreReportCheckDecidesAndItsOwnFailureCountsAsNotHandled)
{
    int asked = 0;
    ExceptionHandler().OnBeforeReport = [&](std::exception_ptr, bool& handled) {
        ++asked;
        handled = true;
    };
    ExceptionHandler().HandleException(std::make_exception_ptr(std::runtime_error("expected")));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(fs::exists(reportFile));

    ExceptionHandler().OnBeforeReport = [](std::exception_ptr, bool& handled) {
        handled = true;
        throw std::runtime_error("check broke");
    };
    ExceptionHandler().HandleException(std::make_exception_ptr(std::runtime_error("reported")));
    EXPECT_EQ(vxtest::ReadReport(reportFile).texts.at(4), "reported");
}

TEST_F(CrashReportTest, ViewerGetsPathProcessOneAndReportOnlyAfterAReport)
{
    const fs::path record = PlaceViewer();
    ExceptionHandler().OnBeforeReport = [](std::exception_ptr, bool& handled) { handled = true; };
    ExceptionHandler().HandleException(std::make_exception_ptr(std::runtime_error("shown")));
    ExceptionHandler().OnBeforeReport = nullptr;
    usleep(100000);
    EXPECT_FALSE(fs::exists(record));

    ExceptionHandler().HandleException(std::make_exception_ptr(std::runtime_error("crash")));
    ASSERT_TRUE(WaitForFile(record));
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{std::to_string(getpid()), "1", reportFile}));
}

TEST_F(CrashReportTest, ExceptionsOfALoopTimerAndOfAWorkerThreadAreReportedOnTheMainThread)
{
    MessageLoop loop;
    ExceptionHandler().Install();
    std::thread::id reportedOn;
    ExceptionHandler().OnBeforeReport = [&](std::exception_ptr, bool&) { reportedOn = std::this_thread::get_id(); };

    MessageTarget target([](UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == WM_TIMER)
            throw Exception("timer failed");
        return 0;
    });
    ASSERT_TRUE(loop.SetTimer(target.Handle(), 1, 10));
    ASSERT_TRUE(loop.PumpUntil([&] { return fs::exists(reportFile); }, std::chrono::seconds(10)));
    loop.KillTimers(target.Handle());
    EXPECT_EQ(vxtest::ReadReport(reportFile).texts.at(4), "timer failed");
    EXPECT_EQ(reportedOn, std::this_thread::get_id());
    fs::remove(reportFile);

    class Failing : public Thread {
    protected:
        void Execute() override { throw TVxException("worker failed"); }
    };
    auto worker = Thread::Create<Failing>();
    worker->Start();
    worker->WaitFor();
    ASSERT_TRUE(loop.PumpUntil([&] { return fs::exists(reportFile); }, std::chrono::seconds(10)));
    const auto parsed = vxtest::ReadReport(reportFile);
    EXPECT_EQ(parsed.texts.at(4), "worker failed");
    EXPECT_EQ(reportedOn, std::this_thread::get_id());
}

TEST_F(CrashReportTest, FatalSignalInAChildWritesAShortReportAndEndsIt)
{
    const fs::path record = PlaceViewer();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ExceptionHandler().Install();
        SetAppVersion(u"7.8.9");
        std::raise(SIGSEGV);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    const auto parsed = vxtest::ReadReport(reportFile);
    ASSERT_TRUE(parsed.complete);
    EXPECT_EQ(parsed.texts[0], "7.8.9");
    EXPECT_EQ(parsed.texts[1], "Linux");
    EXPECT_EQ(parsed.texts[4], "fatal signal 11 (SIGSEGV)");
    EXPECT_NE(parsed.texts[5].find("kelvo_crash_test"), std::string::npos) << parsed.texts[5];
    EXPECT_TRUE(parsed.screenshot.empty());
    EXPECT_EQ(fs::status(reportFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(WaitForFile(record));
    std::ifstream in(record);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, std::to_string(child));
}

// The demo removes its folder when the program ends: a report written there by
// a program that crashed is kept first, at the place printed.
TEST_F(CrashReportTest, TheDemoKeepsACrashReportAndPrintsWhereItIs)
{
    const fs::path kept = dir.Path() / "kept";
    const auto keep = [&] {
        const std::string command = "KELVO_DEMO_REPORTS='" + kept.string() + "' sh " KELVO_SOURCE_DIR
                                    "/scripts/keep-crash-reports.sh '" + dir.Path().string() + "'";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[512];
            while (fgets(buffer, sizeof buffer, pipe))
                out += buffer;
            EXPECT_EQ(pclose(pipe), 0);
        }
        return out;
    };
    // No report, nothing said.
    EXPECT_EQ(keep(), "");

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ExceptionHandler().Install();
        std::raise(SIGSEGV);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(fs::exists(reportFile));

    const std::string said = keep();
    fs::remove_all(dir.Path() / "data");
    const std::string lead = "run.sh: kelvo failed (fatal signal 11 (SIGSEGV)); its crash report is kept at ";
    ASSERT_EQ(said.rfind(lead, 0), 0u) << said;
    ASSERT_EQ(said.back(), '\n');
    const fs::path place = said.substr(lead.size(), said.size() - lead.size() - 1);
    EXPECT_EQ(place.parent_path(), kept);
    const auto parsed = vxtest::ReadReport(place);
    ASSERT_TRUE(parsed.complete);
    EXPECT_EQ(parsed.texts[4], "fatal signal 11 (SIGSEGV)");
    EXPECT_EQ(fs::status(place).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Two threads fault at the same moment (held at a barrier, then let go
// together): the first writes the report whole, the other waits for it to end
// the program instead of ending it half-way through the report. A few rounds,
// as the two meet inside the report only now and then on a busy machine.
TEST_F(CrashReportTest, TwoThreadsFaultingTogetherLeaveOneWholeReport)
{
    PlaceViewer();
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        fs::remove(reportFile);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ExceptionHandler().Install();
            // Both spin at the barrier, so both are running when it opens.
            std::atomic<int> waiting{0};
            std::atomic<bool> open{false};
            const auto fault = [&] {
                ++waiting;
                while (!open)
                    ;
                std::raise(SIGSEGV);
            };
            std::thread first(fault), second(fault);
            while (waiting < 2)
                std::this_thread::yield();
            open = true;
            first.join();
            second.join();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
        const auto parsed = vxtest::ReadReport(reportFile);
        ASSERT_TRUE(parsed.complete);
        EXPECT_EQ(parsed.texts[4], "fatal signal 11 (SIGSEGV)");
        for (const fs::directory_entry& e : fs::directory_iterator(fs::path(reportFile).parent_path()))
            EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
    }
}

// Recurses until the stack is gone; each frame keeps a little of it.
int Overflow(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth == std::numeric_limits<int>::max()) // never: the stack ends long before
        return 0;
    return Overflow(depth + 1) + frame[0];
}

// A worker thread that overflows its stack still gets its report: the handler
// runs on the thread's own alternate stack, and the report is written through
// a temporary file of that thread.
TEST_F(CrashReportTest, AStackOverflowOnAWorkerThreadWritesTheReport)
{
    PlaceViewer();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ExceptionHandler().Install();
        class Deep : public Thread {
        protected:
            void Execute() override { (void)Overflow(0); }
        };
        auto worker = Thread::Create<Deep>();
        worker->Start();
        worker->WaitFor();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const auto parsed = vxtest::ReadReport(reportFile);
    ASSERT_TRUE(parsed.complete);
    EXPECT_EQ(parsed.texts[4], "fatal signal 11 (SIGSEGV)");
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(reportFile).parent_path()))
        EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
}

} // namespace
