// Crash reports without a window system: the file format written and read
// back, the reporter's rules, exceptions from a loop timer and a worker
// thread, the viewer's command line, a fatal signal in a child process (the
// viewer reading the report before the program ends, the real viewer on it),
// and the demo keeping a crash report when it removes its folder.
#include "ReportFile.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/core/Folders.h"
#include "kelvo/crash/BRReport.h"
#include "kelvo/crash/ExceptionHandler.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/MessageTarget.h"
#include "platform/loop/UnhandledException.h"
#include "platform/com/Errors.h"
#include "platform/sys/Thread.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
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

// The viewer's reader takes back what the writer wrote, and refuses every
// broken or foreign file with a reason instead of reading past its end.
TEST_F(CrashReportTest, ReaderTakesBackWhatIsWrittenAndRefusesBrokenFiles)
{
    TBRReport written;
    written.AppVersion = u"1.2.3";
    written.Platform = u"Linux";
    written.OSVersion = u"6.1, Build: 0, \"x\"";
    written.ReportText = u"message\r\n\u00e9\u4e2d";
    written.Screenshot = std::string("\xff\xd8\0\0jpeg", 8);
    const TBRReport read = TBRReport::Parse(written.Serialize());
    EXPECT_EQ(read.Version, 1);
    EXPECT_EQ(read.AppVersion, written.AppVersion);
    EXPECT_EQ(read.Platform, written.Platform);
    EXPECT_EQ(read.OSName, u"");
    EXPECT_EQ(read.OSVersion, written.OSVersion);
    EXPECT_EQ(read.ExceptionMessage, u"");
    EXPECT_EQ(read.ReportText, written.ReportText);
    EXPECT_EQ(read.Screenshot, written.Screenshot);
    EXPECT_EQ(TBRReport::Parse(std::string("\x01\0a\0b\0c\0d\0e\0f\0", 14)).Screenshot, "");

    const std::string texts("a\0b\0c\0d\0e\0", 10);
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } broken[] = {
        {"empty", "", "too short"},
        {"one byte", "\x01", "too short"},
        {"version 2", std::string("\x02\0", 2) + texts + "f" + '\0', "unknown format version 2"},
        {"version 1 big-endian", std::string("\0\x01", 2) + texts + "f" + '\0', "unknown format version 256"},
        {"no texts", std::string("\x01\0", 2), "ends before its program version"},
        {"five texts", std::string("\x01\0", 2) + texts, "ends before its report text"},
        {"last text unended", std::string("\x01\0", 2) + texts + "f", "ends before its report text"},
        {"stray byte", std::string("\x01\0", 2) + "a\xff" + '\0' + "b", "program version is not valid UTF-8"},
        {"overlong", std::string("\x01\0a\0b\0\xc0\xaf\0", 9), "system name is not valid UTF-8"},
        {"surrogate", std::string("\x01\0a\0b\0c\0d\0\xed\xa0\x80\0", 14), "error message is not valid UTF-8"},
        {"cut sequence", std::string("\x01\0", 2) + texts + "\xe4\xb8" + '\0', "report text is not valid UTF-8"},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.name);
        try {
            (void)TBRReport::Parse(c.bytes);
            ADD_FAILURE() << "read";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }

    // Files: what is there, nothing, a folder, a pipe (not waited on), and
    // one too large to be a report (a hole, so quick to make).
    const fs::path good = dir.Path() / "good.brp";
    written.SaveToFile(good.string());
    EXPECT_EQ(TBRReport::LoadFromFile(good.string()).ReportText, written.ReportText);
    const fs::path pipe = dir.Path() / "pipe.brp";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const fs::path large = dir.Path() / "large.brp";
    written.SaveToFile(large.string());
    fs::resize_file(large, TBRReport::MaxFileSize + 1);
    const fs::path limit = dir.Path() / "limit.brp";
    written.SaveToFile(limit.string());
    fs::resize_file(limit, TBRReport::MaxFileSize);
    EXPECT_EQ(TBRReport::LoadFromFile(limit.string()).Screenshot.size(),
              TBRReport::MaxFileSize - (written.Serialize().size() - written.Screenshot.size()));
    const std::pair<fs::path, const char*> files[] = {
        {dir.Path() / "none.brp", "cannot open"}, {dir.Path(), "is not a file"}, {pipe, "is not a file"},
        {large, "larger than a report can be"}};
    for (const auto& [file, reason] : files) {
        SCOPED_TRACE(file.string());
        try {
            (void)TBRReport::LoadFromFile(file.string());
            ADD_FAILURE() << "read";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
    }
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

// A worker fails as the loop ends: its report, handed to the loop, is made
// on the main thread when the loop's end drops the call unrun.
TEST_F(CrashReportTest, AWorkersReportHandedToTheLoopIsMadeThoughTheLoopEndsFirst)
{
    std::optional<MessageLoop> loop(std::in_place);
    ExceptionHandler().Install();
    std::thread::id reportedOn;
    ExceptionHandler().OnBeforeReport = [&](std::exception_ptr, bool&) { reportedOn = std::this_thread::get_id(); };
    class Failing : public Thread {
    protected:
        void Execute() override { throw TVxException("worker failed late"); }
    };
    auto worker = Thread::Create<Failing>();
    worker->Start();
    // Not WaitFor, which runs the calls handed to the loop meanwhile.
    while (!worker->Finished())
        std::this_thread::yield();
    EXPECT_FALSE(fs::exists(reportFile)) << "handed to the loop";
    loop.reset();
    ASSERT_TRUE(fs::exists(reportFile));
    EXPECT_EQ(vxtest::ReadReport(reportFile).texts.at(4), "worker failed late");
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

// The viewer is judged as the reporter is installed, as the program starts,
// and a fault starts the very file judged, from its descriptor: a viewer put
// in its place later never runs, and one that others could change at the
// start is never started, though it is mended before the fault.
// On a fatal signal and on an unhandled exception alike, the viewer that runs
// is the one judged when the handler was installed.
TEST_F(CrashReportTest, AFatalSignalOrAnExceptionStartsTheViewerJudgedAtTheStart)
{
    const struct {
        const char* name;
        bool swapped; // another file takes the viewer's name after the start
        bool open;    // others may write the viewer at the start
        bool started;
    } cases[] = {
        {"swapped after the start", true, false, true},
        {"others could change it at the start", false, true, false},
    };
    const fs::path viewer = TVxExceptionHandler::ViewerFile();
    const fs::path swappedRan = dir.Path() / "swapped-ran";
    // A viewer the failed program left behind comes to this process, which
    // then waits for it: whether it ran is known without a timed wait.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const bool signal : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(signal ? "fatal signal, " : "unhandled exception, ") + c.name);
            const fs::path record = PlaceViewer();
            fs::remove(record);
            fs::remove(swappedRan);
            if (c.open)
                fs::permissions(viewer, fs::perms::owner_all | fs::perms::others_write);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ExceptionHandler().Install();
                if (c.swapped) {
                    const fs::path other = viewer.string() + ".new";
                    std::ofstream(other) << "#!/bin/sh\n: > " << swappedRan << "\n";
                    fs::permissions(other, fs::perms::owner_all);
                    fs::rename(other, viewer);
                }
                if (c.open)
                    fs::permissions(viewer, fs::perms::owner_all);
                if (signal)
                    std::raise(SIGSEGV);
                ExceptionHandler().HandleException(std::make_exception_ptr(std::runtime_error("unhandled")));
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_EQ(WIFSIGNALED(status), signal);
            while (waitpid(-1, nullptr, 0) > 0) {
            }
            EXPECT_EQ(fs::exists(record), c.started);
            EXPECT_FALSE(fs::exists(swappedRan));
        }
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The handler's temporary file is a new file of its own, whatever lies under
// its name: a link placed there is removed, not followed (what it leads to is
// left as it was), and the stale part of an earlier crash is replaced.
TEST_F(CrashReportTest, AFatalSignalWritesItsReportThroughNoFileFoundUnderItsTemporaryName)
{
    PlaceViewer();
    const fs::path victim = dir.Path() / "victim.txt";
    struct Case {
        const char* name;
        bool link;
    };
    for (const Case c : {Case{"a link to another file", true}, Case{"a stale part", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove(reportFile);
        std::ofstream(victim) << "the user's own words";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The main thread's temporary name: the report's, ".part." and its id.
            const std::string part = reportFile + ".part." + std::to_string(getpid());
            if (c.link)
                fs::create_symlink(victim, part);
            else
                std::ofstream(part) << "left by an earlier crash";
            ExceptionHandler().Install();
            std::raise(SIGSEGV);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        const auto parsed = vxtest::ReadReport(reportFile);
        ASSERT_TRUE(parsed.complete);
        EXPECT_EQ(parsed.texts[4], "fatal signal 11 (SIGSEGV)");
        EXPECT_FALSE(fs::is_symlink(reportFile));
        std::ifstream in(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's own words");
    }
}

// The program's end may take the report with it (the demo removes its folder
// then): a fatal signal ends the program only once the viewer has read the
// report, so the viewer holds it whole however soon it goes.
TEST_F(CrashReportTest, AFatalSignalEndsTheProgramOnlyAfterItsViewerHasReadTheReport)
{
    const fs::path viewer = TVxExceptionHandler::ViewerFile();
    const fs::path record = dir.Path() / "viewer.txt";
    const fs::path copy = dir.Path() / "read.brp";
    std::ofstream(viewer) << "#!/bin/sh\nfor a in \"$@\" \"$" << ViewerReadyVariable << "\"; do echo \"$a\"; done > "
                          << record << "\ncat \"$3\" > " << copy << "\nexec 3>&-\n";
    fs::permissions(viewer, fs::perms::owner_all);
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
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    fs::remove_all(dir.Path() / "data");

    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{std::to_string(child), "1", reportFile, "3"}));
    const auto parsed = vxtest::ReadReport(copy);
    ASSERT_TRUE(parsed.complete);
    EXPECT_EQ(parsed.texts[4], "fatal signal 11 (SIGSEGV)");
}

// The real viewer on the report of a program that crashed, without a screen:
// it says the program stopped and shows the report, though the report's
// folder went as the program ended.
TEST_F(CrashReportTest, TheViewerShowsTheReportOfAProgramThatCrashed)
{
    fs::create_symlink(KELVO_CRASHREPORT_PROGRAM, TVxExceptionHandler::ViewerFile());
    const fs::path shown = dir.Path() / "shown.txt";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("KELVO_CRASHREPORT_DUMP", shown.c_str(), 1);
        ExceptionHandler().Install();
        SetAppVersion(u"7.8.9");
        std::raise(SIGSEGV);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    fs::remove_all(dir.Path() / "data");

    for (int i = 0; i < 600 && !fs::exists(shown); ++i)
        usleep(50000);
    std::ifstream in(shown);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    for (const std::string& part :
         {std::string("The program stopped unexpectedly.\n\n"), std::string("\n\nError: fatal signal 11 (SIGSEGV)\n\n"),
          "\n\nReport file: " + reportFile, std::string("\n\nscreenshot: no\n\n"),
          std::string("\n\nProgram version: 7.8.9\nPlatform: Linux\n")})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\nin:\n" << text;
    EXPECT_EQ(text.rfind("The program stopped unexpectedly.", 0), 0u) << text;
    // The crashed program's own frames are named from its symbols (and, where
    // its line tables say, their lines); the system library's stay as written.
    EXPECT_NE(text.find(" = (anonymous namespace)::CrashReportTest_TheViewerShowsTheReportOfAProgramThatCrashed_Test::"
                        "TestBody()"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("(+0x"), std::string::npos) << text;
    for (std::size_t at = text.find("libc.so"); at != std::string::npos; at = text.find("libc.so", at + 1))
        EXPECT_EQ(text.substr(at, text.find('\n', at) - at).find(" = "), std::string::npos) << text;
}

#if defined(__x86_64__)
// A function whose very first instruction faults: the address the signal
// interrupted is the function's own first byte, and the byte before it
// belongs to whatever function the linker put in front.
asm(R"(
    .pushsection .text
    .globl kelvo_test_fault_at_entry
    .type kelvo_test_fault_at_entry, @function
kelvo_test_fault_at_entry:
    .cfi_startproc
    movl $0, 0
    ret
    .cfi_endproc
    .size kelvo_test_fault_at_entry, .-kelvo_test_fault_at_entry
    .popsection
)");
extern "C" void kelvo_test_fault_at_entry();

// The viewer names the frame a signal interrupted by its exact instruction
// (the function that faulted) and the frames under it by their calls.
TEST_F(CrashReportTest, TheViewerNamesTheFunctionThatFaulted)
{
    fs::create_symlink(KELVO_CRASHREPORT_PROGRAM, TVxExceptionHandler::ViewerFile());
    const fs::path shown = dir.Path() / "shown.txt";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("KELVO_CRASHREPORT_DUMP", shown.c_str(), 1);
        ExceptionHandler().Install();
        kelvo_test_fault_at_entry();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    for (int i = 0; i < 600 && !fs::exists(shown); ++i)
        usleep(50000);
    std::ifstream in(shown);
    std::vector<std::string> frames;
    for (std::string line; std::getline(in, line);)
        if (line.find("kelvo_crash_test(+0x") != std::string::npos)
            frames.push_back(line.substr(line.find(" = ") == std::string::npos ? line.size() : line.find(" = ") + 3));
    // The handler's own frame, then (past the C library's trampoline) the
    // faulting function, then the test that called it.
    ASSERT_GE(frames.size(), 3u);
    const auto faulted = std::find_if(frames.begin(), frames.end(), [](const std::string& name) {
        return name == "kelvo_test_fault_at_entry" || name.rfind("kelvo_test_fault_at_entry (", 0) == 0;
    });
    ASSERT_NE(faulted, frames.end()) << testing::PrintToString(frames);
    ASSERT_NE(faulted + 1, frames.end());
    EXPECT_EQ((faulted + 1)->rfind("(anonymous namespace)::CrashReportTest_TheViewerNamesTheFunctionThatFaulted_Test::"
                                   "TestBody()",
                                   0),
              0u)
        << testing::PrintToString(frames);
}
#endif

// A viewer started where there is no screen (a test's program that crashed)
// shows nothing that anyone could close: it ends at once.
TEST_F(CrashReportTest, WithoutAScreenTheViewerEndsAtOnce)
{
    TBRReport().SaveToFile(reportFile);
    const pid_t viewer = fork();
    ASSERT_GE(viewer, 0);
    if (viewer == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        unsetenv("KELVO_CRASHREPORT_DUMP");
        execl(KELVO_CRASHREPORT_PROGRAM, KELVO_CRASHREPORT_PROGRAM, "1", "1", reportFile.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 600 && ended == 0; ++i) {
        ended = waitpid(viewer, &status, WNOHANG);
        if (ended == 0)
            usleep(50000);
    }
    if (ended == 0) {
        kill(viewer, SIGKILL);
        waitpid(viewer, &status, 0);
        FAIL() << "the viewer stayed";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

// The demo removes its folder when the program ends: a report written there by
// a program that crashed is kept first, at the place printed.
TEST_F(CrashReportTest, TheDemoKeepsACrashReportAndPrintsWhereItIs)
{
    // Kept outside the run's folder, as run.sh keeps them.
    const vxtest::TempDir keptDir;
    const fs::path kept = keptDir.Path() / "kept";
    // The script as run.sh runs it, with the program's exit status.
    const auto keep = [&](const std::string& exitStatus) {
        const std::string command = "KELVO_DEMO_REPORTS='" + kept.string() + "' sh " KELVO_SOURCE_DIR
                                    "/scripts/keep-crash-reports.sh '" + dir.Path().string() + "' " + exitStatus;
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
    EXPECT_EQ(keep("0"), "");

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

    // The run ended with the signal (a shell's status 139), or was quit
    // cleanly after an error the program went on from: the report is kept
    // either way, and only the first is called failed.
    const struct {
        const char* exitStatus;
        std::string lead;
    } runs[] = {
        {"139", "run.sh: kelvo failed (fatal signal 11 (SIGSEGV)); its crash report is kept at "},
        {"", "run.sh: kelvo failed (fatal signal 11 (SIGSEGV)); its crash report is kept at "},
        {"0", "run.sh: kelvo went on after an error it reported (fatal signal 11 (SIGSEGV)) and ended normally; "
              "the report is kept at "},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.exitStatus);
        const std::string said = keep(run.exitStatus);
        const std::string& lead = run.lead;
        ASSERT_EQ(said.rfind(lead, 0), 0u) << said;
        ASSERT_EQ(said.back(), '\n');
        EXPECT_EQ(said.find("failed") != std::string::npos, std::string(run.exitStatus) != "0") << said;
        const fs::path place = said.substr(lead.size(), said.size() - lead.size() - 1);
        EXPECT_EQ(place.parent_path(), kept);
        const auto parsed = vxtest::ReadReport(place);
        ASSERT_TRUE(parsed.complete);
        EXPECT_EQ(parsed.texts[4], "fatal signal 11 (SIGSEGV)");
        EXPECT_EQ(fs::status(place).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    fs::remove_all(dir.Path() / "data");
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

// A worker faults as the program leaves: the program's end waits for the
// report in progress, so the program still ends with the fault's signal
// once the report is written and its viewer has read it, however soon the
// program's folder goes after it. Its viewer holds the report's writer
// (waiting for its handshake) until the main thread has reached its end:
// its exit, or the handler's removal at its teardown before the exit.
TEST_F(CrashReportTest, AWorkerFaultingAsTheProgramLeavesStillEndsItWithItsReportAndItsSignal)
{
    const fs::path viewer = TVxExceptionHandler::ViewerFile();
    const fs::path started = dir.Path() / "viewer-started";
    const fs::path leaving = dir.Path() / "leaving";
    const fs::path copy = dir.Path() / "read.brp";
    std::ofstream(viewer) << "#!/bin/sh\n: > " << started << "\ni=0\nwhile [ ! -e " << leaving
                          << " ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\ncat \"$3\" > " << copy
                          << "\nexec 3>&-\n";
    fs::permissions(viewer, fs::perms::owner_all);
    struct Case {
        const char* name;
        bool uninstall;
    };
    const Case cases[] = {
        {"the main thread removes the handler and leaves", true},
        {"the main thread leaves", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(started);
        fs::remove(leaving);
        fs::remove(copy);
        fs::remove(reportFile);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ExceptionHandler().Install();
            // Marks the main thread's arrival at its exit for the viewer.
            static fs::path mark;
            mark = leaving;
            std::atexit([] { std::ofstream(mark).close(); });
            std::thread([] { std::raise(SIGSEGV); }).detach();
            // The report is written and its viewer started.
            for (int i = 0; i < 1000 && !fs::exists(started); ++i)
                usleep(10000);
            if (c.uninstall) {
                std::ofstream(leaving).close();
                ExceptionHandler().Uninstall();
            }
            std::exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        fs::remove_all(dir.Path() / "data");
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
        const auto parsed = vxtest::ReadReport(copy);
        ASSERT_TRUE(parsed.complete);
        EXPECT_EQ(parsed.texts[4], "fatal signal 11 (SIGSEGV)");
    }
}

// Globals of this file, made before main and so freed after everything made
// in it, the reporter among them (as a program's own globals and its
// plugins' are): armed in a child, one faults in its destructor, the other
// waits in its destructor for a worker that faults meanwhile, as the plugin's
// end waits for its Jingle workers.
struct FaultInDestructor {
    bool armed = false;
    ~FaultInDestructor()
    {
        if (armed)
            std::raise(SIGSEGV);
    }
} gFaultInDestructor;

struct WaitInDestructor {
    std::atomic<bool> armed{false};
    std::atomic<bool> waiting{false};
    ~WaitInDestructor()
    {
        if (!armed)
            return;
        waiting = true;
        for (int i = 0; i < 1000; ++i)
            usleep(10000);
    }
} gWaitInDestructor;

// The reporter stays until the process has ended: a fault late in the
// exit, after the reporter's own object has gone, leaves its report and ends
// the program with its signal.
TEST_F(CrashReportTest, AFaultLateInTheExitLeavesItsReport)
{
    struct Case {
        const char* name;
        void (*arm)();
    };
    const Case cases[] = {
        {"a global's destructor", [] { gFaultInDestructor.armed = true; }},
        {"a worker while a global's destructor waits",
         [] {
             gWaitInDestructor.armed = true;
             std::thread([] {
                 while (!gWaitInDestructor.waiting)
                     usleep(1000);
                 std::raise(SIGSEGV);
             }).detach();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(reportFile);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ExceptionHandler().Install();
            c.arm();
            std::exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
        const auto parsed = vxtest::ReadReport(reportFile);
        ASSERT_TRUE(parsed.complete);
        EXPECT_EQ(parsed.texts[4], "fatal signal 11 (SIGSEGV)");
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
