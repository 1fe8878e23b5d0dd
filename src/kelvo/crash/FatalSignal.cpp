// The report of a fatal signal. Everything the handler needs is prepared
// beforehand in static buffers; the handler itself makes only
// async-signal-safe calls (open, unlink, write, rename, pipe2, _Fork, dup2, fcntl,
// fexecve, poll, nanosleep) and glibc's backtrace, whose library is loaded at
// installation. Installed from the main thread; the handler runs on whichever
// thread failed, on that thread's alternate stack (the main thread's is here,
// each worker thread of the platform carries its own).
#include "kelvo/crash/ExceptionHandler.h"

#include "platform/sys/TrustedFile.h"
#include "platform/text/WideString.h"

#include <cerrno>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace vx::host {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kPathSize = 4096;
constexpr std::size_t kPrefixSize = 4096;

char gReportPath[kPathSize];
char gTempPath[kPathSize];
char gViewerPath[kPathSize]; // the viewer's name, its first argument
// The viewer judged at installation, kept open: after a fault it is started
// from this descriptor, its name never looked up again; -1 when it is not
// there or not trusted.
int gViewerFd = -1;
// Two prefixes (version and the first four texts); the live one is switched
// atomically when the program's version becomes known.
char gPrefix[2][kPrefixSize];
std::size_t gPrefixLength[2];
std::atomic<int> gLivePrefix{0};
std::string gOSName;
std::string gOSVersion;
struct sigaction gPrevious[std::size(kSignals)];
bool gInstalled = false;
// The thread writing the report: the first one to fail. A thread failing
// meanwhile waits for it to end the program, so that a second fault cannot
// end the program half-way through the report.
std::atomic<pid_t> gReporter{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);
// The signal the reporter ends the program with, once it has one.
std::atomic<int> gReportSignal{0};
alignas(16) char gAltStack[1 << 16];
// The viewer's environment: the program's own with the ready descriptor named
// first. Filled in the child between _Fork and execve.
constexpr std::size_t kEnvironmentSize = 4096;
char* gViewerEnvironment[kEnvironmentSize];
constexpr int kReadyFd = 3;
char gReadyVariable[sizeof ViewerReadyVariable + 2]; // "<name>=3"
// How long the failed program waits for its viewer to have read the report,
// in tenths of a second: then it ends all the same.
constexpr int kReadyWaitTenths = 100;
// How long the program's end waits for a report in progress on another
// thread, in tenths of a second: longer than writing it and the viewer's
// handshake together. The reporter ends the program meanwhile; should it
// not, the waiting thread ends it with the fault's signal itself.
constexpr int kExitWaitTenths = kReadyWaitTenths + 50;

bool CopyPath(char* target, const std::string& source)
{
    if (source.size() + 1 > kPathSize)
        return false;
    std::memcpy(target, source.c_str(), source.size() + 1);
    return true;
}

void BuildPrefix(const std::string& appVersion)
{
    const int next = 1 - gLivePrefix.load();
    std::string prefix("\x01\x00", 2);
    for (const std::string& value : {appVersion, std::string("Linux"), gOSName, gOSVersion}) {
        // Well-formed UTF-8 whatever the system's files hold.
        prefix += value.empty() ? std::string(" ") : WideToUtf8(Utf8ToWide(value));
        prefix += '\0';
    }
    if (prefix.size() > kPrefixSize)
        prefix = std::string("\x01\x00 \0Linux\0 \0 \0", 14);
    std::memcpy(gPrefix[next], prefix.data(), prefix.size());
    gPrefixLength[next] = prefix.size();
    gLivePrefix.store(next);
}

void WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

void WriteNumber(int fd, int value)
{
    char digits[16];
    int n = 0;
    unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < 15);
    char out[16];
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    WriteAll(fd, out, static_cast<std::size_t>(n));
}

const char* SignalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// The temporary file of this thread's report: two threads failing at once
// must not write into one file.
void ThreadTempPath(char (&path)[kPathSize + 32])
{
    const std::size_t length = std::strlen(gTempPath);
    std::memcpy(path, gTempPath, length);
    char digits[24];
    int n = 0;
    for (auto v = static_cast<unsigned long>(gettid()); n < 23; v /= 10) {
        digits[n++] = static_cast<char>('0' + v % 10);
        if (v < 10)
            break;
    }
    std::size_t at = length;
    path[at++] = '.';
    while (n > 0)
        path[at++] = digits[--n];
    path[at] = '\0';
}

// The signal's own action, which ends the program (the signal is blocked
// while its handler runs, so it strikes as the handler returns).
void EndWithSignal(int sig)
{
    signal(sig, SIG_DFL);
    raise(sig);
}

// In the child: the environment for the viewer, told which descriptor to
// close once it has read the report.
char** ViewerEnvironment()
{
    constexpr std::size_t nameLength = sizeof ViewerReadyVariable - 1;
    std::size_t n = 0;
    gViewerEnvironment[n++] = gReadyVariable;
    for (char** entry = environ; entry && *entry && n + 1 < kEnvironmentSize; ++entry)
        if (std::strncmp(*entry, gReadyVariable, nameLength + 1) != 0)
            gViewerEnvironment[n++] = *entry;
    gViewerEnvironment[n] = nullptr;
    return gViewerEnvironment;
}

// Starts the viewer on the report and waits until it has read it (closed its
// end of the pipe, or ended), for at most kReadyWaitTenths: the program's
// end may be what removes the report (the demo's folder goes with it).
void StartViewer(char* pid)
{
    char one[] = "1";
    char* argv[] = {gViewerPath, pid, one, gReportPath, nullptr};
    int ready[2] = {-1, -1};
    const bool handshake = pipe2(ready, O_CLOEXEC) == 0;
    const pid_t child = _Fork();
    if (child == 0) {
        // The viewer starts with no signal blocked (this handler blocks its own).
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (handshake) {
            if (ready[1] == kReadyFd)
                fcntl(kReadyFd, F_SETFD, 0);
            else
                dup2(ready[1], kReadyFd);
            ExecJudgedViewer(gViewerFd, argv, ViewerEnvironment());
        } else {
            ExecJudgedViewer(gViewerFd, argv, environ);
        }
        _exit(127);
    }
    if (!handshake)
        return;
    close(ready[1]);
    if (child > 0) {
        pollfd end{ready[0], POLLIN, 0};
        for (int i = 0; i < kReadyWaitTenths; ++i) {
            end.revents = 0;
            const int n = poll(&end, 1, 100);
            if (n > 0) {
                char byte;
                if (read(ready[0], &byte, 1) <= 0)
                    break;
            }
        }
    }
    close(ready[0]);
}

// The program's end (its exit, or the handler's removal at its teardown) on
// another thread than the reporter's: a fault being reported ends the
// program, with its signal, once its report is written and read; returning
// would end it first, with a status of success and the report cut short or
// never written.
void WaitForReportInProgress()
{
    const pid_t reporter = gReporter.load();
    if (reporter == 0 || reporter == gettid())
        return;
    for (int i = 0; i < kExitWaitTenths; ++i) {
        timespec tenth{0, 100'000'000};
        nanosleep(&tenth, nullptr);
    }
    const int sig = gReportSignal.load();
    EndWithSignal(sig != 0 ? sig : SIGABRT);
}

void OnFatalSignal(int sig, siginfo_t*, void*)
{
    const pid_t self = gettid();
    pid_t reporter = 0;
    if (!gReporter.compare_exchange_strong(reporter, self)) {
        // Another thread writes the report and then ends the program. Should
        // it never get there, this one ends it after a while; a fault inside
        // the reporter's own report ends it at once.
        if (reporter != self) {
            for (int i = 0; i < 300; ++i) {
                timespec tenth{0, 100'000'000};
                nanosleep(&tenth, nullptr);
            }
        }
        EndWithSignal(sig);
        return;
    }
    gReportSignal.store(sig);
    char tempPath[kPathSize + 32];
    ThreadTempPath(tempPath);
    // A new file of this handler's own, as every temporary file is: never
    // through a link, never into a file already there. What is found under
    // the name (a stale part of an earlier crash, or a link someone placed)
    // is taken away first; unlink removes a link, not what it leads to.
    constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(tempPath, kCreate, 0600);
    if (fd < 0 && errno == EEXIST && unlink(tempPath) == 0)
        fd = open(tempPath, kCreate, 0600);
    if (fd >= 0) {
        const int live = gLivePrefix.load();
        WriteAll(fd, gPrefix[live], gPrefixLength[live]);
        WriteText(fd, "fatal signal ");
        WriteNumber(fd, sig);
        WriteText(fd, " (");
        WriteText(fd, SignalName(sig));
        WriteText(fd, ")");
        WriteAll(fd, "\0", 1);
        void* frames[64];
        const int count = backtrace(frames, 64);
        backtrace_symbols_fd(frames, count, fd);
        WriteAll(fd, "\0", 1);
        close(fd);
        if (rename(tempPath, gReportPath) == 0 && gViewerFd >= 0) {
            char pid[16] = {};
            int n = 0;
            for (unsigned v = static_cast<unsigned>(getpid()); v && n < 15; v /= 10)
                pid[n++] = static_cast<char>('0' + v % 10);
            for (int i = 0; i < n / 2; ++i) {
                const char c = pid[i];
                pid[i] = pid[n - 1 - i];
                pid[n - 1 - i] = c;
            }
            StartViewer(pid);
        }
    }
    EndWithSignal(sig);
}

} // namespace

int OpenJudgedViewer(const std::string& viewerFile)
{
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(viewerFile, ec);
    if (ec)
        return -1;
    const TrustedFile judged = OpenTrustedFile(real);
    struct stat st {};
    if (!judged.Reason.empty() || ::fstat(judged.Fd.Get(), &st) != 0 || (st.st_mode & S_IXUSR) == 0)
        return -1;
    // Above the descriptor the viewer's handshake takes (kReadyFd).
    return ::fcntl(judged.Fd.Get(), F_DUPFD_CLOEXEC, 10);
}

std::optional<int> DupInstalledViewer()
{
    if (!gInstalled)
        return std::nullopt;
    return gViewerFd >= 0 ? ::fcntl(gViewerFd, F_DUPFD_CLOEXEC, 10) : -1;
}

void ExecJudgedViewer(int fd, char* const argv[], char* const envp[])
{
    // Kept across the exec: a viewer that is a script is read through it.
    ::fcntl(fd, F_SETFD, 0);
    ::fexecve(fd, argv, envp);
}

void InstallFatalSignalReport(const std::string& reportFile, const std::string& viewerFile, const std::string& osName,
                              const std::string& osVersion)
{
    if (gInstalled)
        return;
    if (!CopyPath(gReportPath, reportFile) || !CopyPath(gTempPath, reportFile + ".part") ||
        !CopyPath(gViewerPath, viewerFile))
        return;
    if (gViewerFd >= 0)
        ::close(gViewerFd);
    gViewerFd = OpenJudgedViewer(viewerFile);
    std::memcpy(gReadyVariable, ViewerReadyVariable, sizeof ViewerReadyVariable - 1);
    std::memcpy(gReadyVariable + sizeof ViewerReadyVariable - 1, "=3", 3);
    static_assert(kReadyFd == 3);
    gOSName = osName;
    gOSVersion = osVersion;
    BuildPrefix({});
    // Loads the unwinder now, not inside the handler.
    void* frames[4];
    (void)backtrace(frames, 4);
    stack_t alt{};
    alt.ss_sp = gAltStack;
    alt.ss_size = sizeof gAltStack;
    sigaltstack(&alt, nullptr);
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    // Not reset on entry: a second thread failing while the first writes the
    // report must reach the handler too, and wait there.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &action, &gPrevious[i]);
    gInstalled = true;
    // A program that leaves without removing the handler waits as well.
    static const bool atExit = std::atexit(WaitForReportInProgress) == 0;
    (void)atExit;
}

void UninstallFatalSignalReport()
{
    if (!gInstalled)
        return;
    WaitForReportInProgress();
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &gPrevious[i], nullptr);
    gInstalled = false;
}

void SetFatalSignalAppVersion(const std::string& version)
{
    if (gInstalled)
        BuildPrefix(version);
}

} // namespace vx::host
