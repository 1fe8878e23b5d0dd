// Main thread, but for HandleThreadException, which hands a report to the
// main thread without waiting for it (the main thread may itself be waiting
// for the reporting thread).
#include "kelvo/crash/ExceptionHandler.h"

#include "kelvo/core/Folders.h"
#include "kelvo/crash/BRReport.h"
#include "kelvo/crash/ReportText.h"
#include "platform/com/ModuleLoader.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/UnhandledException.h"
#include "platform/sys/XdgFolder.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

extern char** environ;

namespace vx::host {

namespace {

WideString gAppVersion;
UnhandledExceptionHandler gPreviousHandler;

// The program's own visible windows as a JPEG of quality 30, each drawn where
// it stands on the primary screen over a plain ground: other programs'
// windows never go into a report. Nothing without a screen or a window.
std::string CaptureScreen()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<QApplication*>(app) || QThread::currentThread() != app->thread())
        return {};
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect area = screen->geometry();
    QImage shot(area.size(), QImage::Format_RGB32);
    shot.fill(Qt::darkGray);
    bool drawn = false;
    {
        QPainter painter(&shot);
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible() || window->isMinimized() || !window->geometry().intersects(area))
                continue;
            const QPixmap picture = window->grab();
            if (picture.isNull())
                continue;
            painter.drawPixmap(window->geometry().topLeft() - area.topLeft(), picture);
            drawn = true;
        }
    }
    if (!drawn)
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!shot.save(&buffer, "JPG", 30))
        return {};
    return bytes.toStdString();
}

} // namespace

const WideString& AppVersion() { return gAppVersion; }

void SetAppVersion(const WideString& version)
{
    gAppVersion = version;
    SetFatalSignalAppVersion(WideToUtf8(version));
}

TVxExceptionHandler& ExceptionHandler()
{
    static TVxExceptionHandler handler;
    return handler;
}

TVxExceptionHandler::~TVxExceptionHandler()
{
    // The loop's exceptions no longer reach this object, which goes now; the
    // fatal-signal report stays until the process has ended: it needs nothing
    // the process's end frees, and a fault in a later static destructor, or
    // in a worker a destructor waits for, still leaves its report.
    if (!FInstalled)
        return;
    FInstalled = false;
    SetUnhandledExceptionHandler(std::move(gPreviousHandler));
    gPreviousHandler = nullptr;
}

std::string TVxExceptionHandler::ReportFile()
{
    return (XdgFolder(XdgKind::Data) / "kelvo" / ProgramPath().stem()).string() + ".brp";
}

std::string TVxExceptionHandler::ViewerFile()
{
    return (AppPath.empty() ? FolderText(ProgramDir()) : AppPath) + "kelvo-crashreport";
}

void TVxExceptionHandler::HandleException(std::exception_ptr e, std::vector<void*> frames)
{
    if (OnBeforeReport) {
        bool handled = false;
        try {
            OnBeforeReport(e, handled);
        } catch (...) {
            handled = false;
        }
        if (handled)
            return;
    }
    const std::string path = ReportFile();
    bool written = false;
    try {
        if (frames.empty())
            frames = CaptureStack();
        const std::string message = ExceptionMessage(e);
        const TSystemFacts facts = ReadSystemFacts();
        TBRReport report;
        report.AppVersion = gAppVersion;
        report.ExceptionMessage = Utf8ToWide(message);
        report.ReportText = Utf8ToWide(BuildReportText(message, frames));
        report.OSName = Utf8ToWide(OSNameText(facts));
        report.OSVersion = Utf8ToWide(OSVersionText(facts));
        report.Platform = u"Linux";
        report.Screenshot = CaptureScreen();
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        report.SaveToFile(path);
        written = true;
    } catch (...) {
        // A report that cannot be made is not made; the program goes on.
    }
    if (written)
        StartViewer(path);
}

namespace {

// A report handed to the main thread: made where the call runs, or where the
// call goes unrun (the loop's end drops its calls), but made once.
class TPendingReport {
public:
    TPendingReport(TVxExceptionHandler& handler, std::exception_ptr e, std::vector<void*> frames)
        : FHandler(handler), FException(std::move(e)), FFrames(std::move(frames))
    {
    }
    TPendingReport(const TPendingReport&) = delete;
    TPendingReport& operator=(const TPendingReport&) = delete;
    ~TPendingReport() { Make(); }

    void Make()
    {
        if (!FMade.exchange(true))
            FHandler.HandleException(FException, std::move(FFrames));
    }

private:
    TVxExceptionHandler& FHandler;
    std::exception_ptr FException;
    std::vector<void*> FFrames;
    std::atomic<bool> FMade{false};
};

} // namespace

void TVxExceptionHandler::HandleThreadException(std::exception_ptr e)
{
    auto report = std::make_shared<TPendingReport>(*this, std::move(e), CaptureStack());
    if (MessageLoop::IsMainThread()) {
        report->Make();
        return;
    }
    // Handed over under the loop's lock, as the main thread may be ending the
    // loop: made where the call runs, where the loop's end drops it unrun, or
    // here when no loop takes it.
    (void)PostCall([report = std::move(report)] { report->Make(); });
}

void TVxExceptionHandler::StartViewer(const std::string& reportFile)
{
    // The viewer judged when the handler was installed, as on a fatal signal:
    // a file swapped in later, or one another account could change at the
    // start, does not run. Without the installed handler it is judged now;
    // either way it starts from the very file judged.
    const std::string viewer = ViewerFile();
    const std::optional<int> installed = DupInstalledViewer();
    const int fd = installed ? *installed : OpenJudgedViewer(viewer);
    if (fd < 0)
        return;
    const std::string pid = std::to_string(getpid());
    std::string arg0 = viewer, arg1 = pid, arg2 = "1", arg3 = reportFile;
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), arg3.data(), nullptr};
    const pid_t child = fork();
    if (child == 0) {
        ExecJudgedViewer(fd, argv, environ);
        _exit(127);
    }
    ::close(fd);
    if (child < 0)
        return;
    // The viewer lives on its own; its end is collected so it leaves no zombie.
    std::thread([child] { waitpid(child, nullptr, 0); }).detach();
}

void TVxExceptionHandler::Install()
{
    if (FInstalled)
        return;
    FInstalled = true;
    gPreviousHandler = SetUnhandledExceptionHandler([this](std::exception_ptr e) { HandleThreadException(e); });
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(ReportFile()).parent_path(), ec);
    const TSystemFacts facts = ReadSystemFacts();
    InstallFatalSignalReport(ReportFile(), ViewerFile(), OSNameText(facts), OSVersionText(facts));
    SetFatalSignalAppVersion(WideToUtf8(gAppVersion));
}

void TVxExceptionHandler::Uninstall()
{
    if (!FInstalled)
        return;
    FInstalled = false;
    SetUnhandledExceptionHandler(std::move(gPreviousHandler));
    gPreviousHandler = nullptr;
    UninstallFatalSignalReport();
}

} // namespace vx::host
