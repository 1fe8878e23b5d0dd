// Any thread.
#include "platform/sys/JudgedProgram.h"

#include "platform/sys/FileDescriptor.h"
#include "platform/sys/TrustedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vx {

// Forks twice: the child starts a new session, forks the grandchild that becomes the program, and
// exits at once. This process therefore reaps only the short-lived child and never has to wait for
// the program itself.
JudgedStart StartJudgedProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    JudgedStart result;
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(program, ec);
    TrustedFile judged;
    if (ec)
        judged.Reason = "missing";
    else
        judged = OpenTrustedFile(real);
    NoteCodeVerdict(program, judged);
    if (!judged.Reason.empty()) {
        result.Refused = judged.Changeable;
        result.Why = RefusedCodeText({program.string(), judged.Reason, judged.Changeable});
        return result;
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the mode belongs to the very file that was
    // judged.
    if (::fstat(judged.Fd.Get(), &st) != 0 || (st.st_mode & S_IXUSR) == 0) {
        result.Why = program.string() + " cannot be started: it is not executable.";
        return result;
    }
    // Everything the children use is made before the fork: after it only
    // calls a signal handler may make are allowed.
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of words, which must not change or go away before the
    // exec.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int report[2];
    // Close-on-exec makes the pipe tell the outcome: a successful exec closes the write end and
    // the parent reads end of file, while a failed one sends its errno.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        result.Why = program.string() + " cannot be started: " + std::strerror(errno);
        return result;
    }
    FileDescriptor reportRead(report[0]);
    FileDescriptor reportWrite(report[1]);
    const int fd = judged.Fd.Get();
    const pid_t child = ::fork();
    if (child < 0) {
        result.Why = program.string() + " cannot be started: " + std::strerror(errno);
        return result;
    }
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        // Kept across the exec: a script's interpreter reads it through it.
        ::fcntl(fd, F_SETFD, 0);
        ::fexecve(fd, argv.data(), environ);
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    // The parent's own write end has to go before the read below, which would otherwise never see
    // end of file.
    reportWrite = FileDescriptor();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got = 0;
    do
        got = ::read(reportRead.Get(), &error, sizeof error);
    while (got < 0 && errno == EINTR);
    // The child exits with 1 when the second fork failed; no errno comes through the pipe then, so
    // the text names no cause.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.Why = program.string() + " cannot be started.";
        return result;
    }
    if (got == static_cast<ssize_t>(sizeof error)) {
        result.Why = program.string() + " cannot be started: " + std::strerror(error);
        return result;
    }
    result.Started = true;
    return result;
}

} // namespace vx
