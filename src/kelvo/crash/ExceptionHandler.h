// Crash reports: every exception that reaches no handler of its own (in the
// message loop, a Qt event handler or a worker thread) and every fatal signal
// becomes a report file in the data folder, and the crash-report viewer
// beside the program, when installed, is started on it. A pre-report check
// may answer first that the exception was expected and already shown.
// Reports are made on the main thread; other threads hand theirs over.
#pragma once

#include "platform/text/WideString.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vx::host {

// The program's version as "major.minor.release"; empty until the skin
// module sets it.
const WideString& AppVersion();
void SetAppVersion(const WideString& version);

// (exception, handled): set handled when the exception needs no report.
using TVxBeforeReport = std::function<void(std::exception_ptr, bool& handled)>;

class TVxExceptionHandler {
public:
    TVxExceptionHandler() = default;
    ~TVxExceptionHandler();
    TVxExceptionHandler(const TVxExceptionHandler&) = delete;
    TVxExceptionHandler& operator=(const TVxExceptionHandler&) = delete;

    // The pre-report check; empty until the skin module sets it.
    TVxBeforeReport OnBeforeReport;

    // Main thread: the check, then the report and the viewer. Never raises.
    // `frames` is the stack where the exception was caught (now when empty).
    void HandleException(std::exception_ptr e, std::vector<void*> frames = {});
    // Any thread: reported now on the main thread, later from another one.
    void HandleThreadException(std::exception_ptr e);

    // Takes the message loop's unhandled exceptions and the fatal signals;
    // a second call does nothing while installed. The program never removes
    // it: the fatal signals stay taken until the process ends, also past this
    // object's own end (which gives the loop's exceptions back).
    void Install();
    void Uninstall();
    bool Installed() const { return FInstalled; }

    // "<data folder>/<program name>.brp"; the viewer "kelvo-crashreport"
    // in the program's folder (AppPath once the folders are set).
    static std::string ReportFile();
    static std::string ViewerFile();

private:
    void StartViewer(const std::string& reportFile);

    bool FInstalled = false;
};

// The one reporter of the process.
TVxExceptionHandler& ExceptionHandler();

// The environment variable that tells a viewer started on a fatal signal the
// descriptor to close once it has read the report: the failed program waits
// for that (a while at most) before it ends, since its end may remove the
// report's folder.
inline constexpr char ViewerReadyVariable[] = "KELVO_CRASHREPORT_READY_FD";

// The viewer judged as code is (OpenTrustedFile, its links followed first):
// a descriptor of it (close-on-exec, above 9) when it is trusted and
// executable, else -1.
int OpenJudgedViewer(const std::string& viewerFile);
// In a child: runs the file of `fd`; returns only when that fails.
// Async-signal-safe.
void ExecJudgedViewer(int fd, char* const argv[], char* const envp[]);

// The fatal-signal part, used by Install and Uninstall: writes a short report
// (message and stack) with async-signal-safe calls, starts the viewer judged
// at installation from its descriptor and lets the signal end the program.
void InstallFatalSignalReport(const std::string& reportFile, const std::string& viewerFile,
                              const std::string& osName, const std::string& osVersion);
void UninstallFatalSignalReport();
// A new descriptor (close-on-exec, above 9) of the viewer judged when the
// fatal-signal part was installed (-1 when it was refused then); nothing
// while that part is not installed.
std::optional<int> DupInstalledViewer();
// Keeps the version the signal report writes in step with AppVersion.
void SetFatalSignalAppVersion(const std::string& version);

} // namespace vx::host
