/*
 * Carries termination signals from signal context to a callback on the Qt event loop through a
 * non-blocking pipe. The handler finds the pipe through a process-wide atomic descriptor, and the
 * notifier's activation runs Drain, which hands each byte read to the callback. The constructor
 * publishes the descriptor before it installs the handler, and the destructor puts the old actions
 * back before it withdraws the descriptor, so the order of both matters.
 */
#include "kelvo/main/QuitSignals.h"

#include "VxCommon/VxDebug.h"
#include "platform/com/Errors.h"

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace vx::host {

namespace {

// The pipe's writing end while a TQuitSignals catches the signals.
std::atomic<int> gQuitPipe{-1};
// A handler must not wait for a lock that the thread it interrupted may hold, so the atomic has to
// work without one.
static_assert(std::atomic<int>::is_always_lock_free);

// Signal context: only the pipe is written. A full pipe already holds a
// signal that has not been read, which is enough to quit.
void OnQuitSignal(int signal)
{
    // The interrupted code may be about to read errno after a failed call of its own, and write
    // can change it.
    const int saved = errno;
    const int fd = gQuitPipe.load();
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        (void)!::write(fd, &number, 1);
    }
    errno = saved;
}

} // namespace

std::array<int, 2> TQuitSignals::MakePipe()
{
    std::array<int, 2> fds{-1, -1};
    // Non-blocking at both ends: the handler must not hang on a full pipe, and Drain reads until
    // the pipe is empty, which would otherwise stall the main loop.
    if (::pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        throw Exception(std::string("Quit signals: no pipe: ") + std::strerror(errno));
    return fds;
}

TQuitSignals::TQuitSignals(std::function<void(int)> onSignal) : TQuitSignals(std::move(onSignal), MakePipe()) {}

TQuitSignals::TQuitSignals(std::function<void(int)> onSignal, std::array<int, 2> pipe)
    : read_(pipe[0]), write_(pipe[1]), onSignal_(std::move(onSignal))
{
    notifier_ = std::make_unique<QSocketNotifier>(read_.Get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { Drain(); });

    int expected = -1;
    // The slot is free only at -1. A second object throws here before it touches any signal
    // action, and as its destructor does not run, the first one's descriptor stays in place.
    if (!gQuitPipe.compare_exchange_strong(expected, write_.Get()))
        throw Exception("Quit signals: the signals are caught already");
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(Signals); ++i) {
        // A signal ignored by whoever started us (nohup, a background job)
        // stays ignored.
        sigaction(Signals[i], nullptr, &previous_[i]);
        // The plain handler field has a meaning only without SA_SIGINFO, so the flag is tested
        // first.
        if (!(previous_[i].sa_flags & SA_SIGINFO) && previous_[i].sa_handler == SIG_IGN)
            continue;
        sigaction(Signals[i], &action, nullptr);
    }
}

TQuitSignals::~TQuitSignals()
{
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        sigaction(Signals[i], &previous_[i], nullptr);
    gQuitPipe = -1;
}

void TQuitSignals::Drain()
{
    unsigned char numbers[16];
    // Several signals may wait behind one activation; an empty pipe makes read return -1, which
    // ends the loop.
    for (;;) {
        const ssize_t count = ::read(read_.Get(), numbers, sizeof numbers);
        if (count <= 0)
            break;
        for (ssize_t i = 0; i < count; ++i) {
            DebugMsg("quit signal " + std::to_string(numbers[i]));
            // A std::exception must not travel out through Qt's event loop; it is logged and the
            // next number still gets its turn.
            try {
                if (onSignal_)
                    onSignal_(numbers[i]);
            } catch (const std::exception& e) {
                DebugMsg(kDebugError, "quit signal %d: %s", int(numbers[i]), e.what());
            }
        }
    }
}

} // namespace vx::host
