// kelvo-crashreport: the crash-report viewer that the program starts beside
// itself on a report it wrote, as "kelvo-crashreport <process id> 1 <report
// file>". Shows the report; sends nothing anywhere. Main thread only.
#include "kelvo/core/Folders.h"
#include "kelvo/core/StartCheck.h"
#include "kelvo/crash/ExceptionHandler.h"
#include "kelvo/crashwindow/CrashReportWindow.h"
#include "kelvo/language/Language.h"
#include "platform/com/ModuleLoader.h"
#include "platform/sys/AtomicFile.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A program that failed on a signal waits until its viewer has read the
// report: the descriptor named in the environment is closed then. Answers
// whether the viewer was started so.
bool TellReportRead()
{
    const char* value = std::getenv(vx::host::ViewerReadyVariable);
    if (!value)
        return false;
    int fd = -1;
    const char* last = value + std::strlen(value);
    if (const auto [end, error] = std::from_chars(value, last, fd); error == std::errc() && end == last && fd > 2)
        close(fd);
    unsetenv(vx::host::ViewerReadyVariable);
    return true;
}

bool ProcessRuns(long pid)
{
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// What the window shows, one item a paragraph: for a check without a screen
// (KELVO_CRASHREPORT_DUMP names the file), instead of showing the window.
std::string DumpText(const vx::host::TCrashReportWindow& window)
{
    std::string text;
    for (const QString& part :
         {window.Headline()->text(), window.Message()->text(), window.Place()->text(),
          QStringLiteral("screenshot: ") +
              (window.ShowScreenshot()->isVisibleTo(&window) ? QStringLiteral("yes") : QStringLiteral("no")),
          window.Text()->isVisibleTo(&window) ? window.Text()->toPlainText() : QString()})
        text += part.toStdString() + "\n\n";
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace vx::host;

    // A session of its own: the viewer stays when the terminal or the script
    // that started the program goes away.
    setsid();
    const TCrashReportCall call = ParseCrashReportCall(argc, argv);
    // Read before anything else, so that the failed program ends soon.
    TCrashReportFacts facts = ReadCrashReport(call.ReportFile);
    const bool programEnds = TellReportRead();
    // Descriptors the failed program left open are none of the viewer's.
    close_range(3, ~0U, 0);
    facts.ProgramGoesOn = !programEnds && ProcessRuns(call.ProcessId);

    // The install it shares with the program, judged as the program's start judges it.
    if (const std::string refused = RefusedAtStart(); !refused.empty())
        return ShowRefusalAtStart(argc, argv, refused);
    QApplication application(argc, argv);
    AppPath = FolderText(vx::ProgramDir());
    LocalePath = AppPath + "locale/";
    ApplyLanguage({});

    TCrashReportWindow window(std::move(facts));
    const char* dump = std::getenv("KELVO_CRASHREPORT_DUMP");
    if (dump && *dump)
        return vx::WriteFileAtomically(dump, DumpText(window)) == 0 ? 0 : 1;
    // Without a screen no one would ever close the window.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        std::fprintf(stderr, "kelvo-crashreport: no screen to show the crash report %s on\n", call.ReportFile.c_str());
        return 1;
    }
    // The viewer outlives what started the program, and holds none of its
    // output streams open (a script waiting for their end would wait for the
    // window).
    if (const int null = open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            dup2(null, fd);
        close(null);
    }
    window.show();
    return application.exec();
}
