// A sound server that stops answering fails the device calls at the deadline
// instead of holding the caller: one that accepts and never answers (the
// connection), and the harness's server behind a relay that goes quiet after
// the handshake (a wait for an answer).
#include "REZAVoz/jingle2/media/MediaDevices.h"
#include "REZAVoz/jingle2/media/PulseControl.h"
#include "REZAVoz/jingle2/media/VxDxSounds.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace vx;
using namespace vx::pulse_control;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Far beyond the deadline, yet short of a hang.
constexpr auto kLimit = kPulseTimeout + 3s;

// A listening unix socket; nothing accepted or read unless `serve` does it.
class UnixListener {
public:
    // Listening is enough for clients to connect: the kernel completes up to a backlog of
    // connections before anyone accepts them. That makes a server which is reached but does not
    // answer. A failure here is reported without ending the test, since a constructor cannot
    // return early with a fatal assertion.
    explicit UnixListener(const fs::path& path) : FPath(path)
    {
        FFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Cuts a path that is too long for the address and keeps the closing zero.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(FFd, 16) != 0)
            ADD_FAILURE() << "cannot listen on " << path;
    }
    ~UnixListener()
    {
        ::close(FFd);
        // Closing a unix socket leaves its file behind, and bind fails on an existing file.
        // Removing it lets a later listener use the same path.
        fs::remove(FPath);
    }
    int Fd() const { return FFd; }
    std::string Server() const { return "unix:" + FPath.string(); }

private:
    fs::path FPath;
    int FFd = -1;
};

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int ConnectUnix(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Relays its clients to the real server until told to go quiet; then it
// keeps every end open and passes nothing more.
class QuietingRelay {
public:
    QuietingRelay(const fs::path& path, std::string upstream) : FListener(path), FUpstream(std::move(upstream))
    {
        // Started in the body, when the listener is already listening and the flags are set up, so
        // a client can connect as soon as the constructor returns.
        FThread = std::thread([this] { Run(); });
    }
    ~QuietingRelay()
    {
        // The thread sees the flag after at most one poll timeout, about 20 ms when idle. It is
        // joined before the members go, as it uses the listener and the flags to its end.
        FStop = true;
        FThread.join();
    }
    std::string Server() const { return FListener.Server(); }
    void GoQuiet() { FQuiet = true; }

private:
    void Run()
    {
        std::vector<std::pair<int, int>> pairs; // client, server
        while (!FStop) {
            // The listener stays at index 0 and is polled even when quiet: new clients are still
            // accepted then, but nothing is passed on for them.
            std::vector<pollfd> polls{{FListener.Fd(), POLLIN, 0}};
            // Pair k takes the places 1 + 2k and 2 + 2k. Once quiet, the pairs are left out, so
            // their bytes stay unread in the kernel while the connections remain open.
            if (!FQuiet)
                for (const auto& [client, server] : pairs)
                    polls.push_back({client, POLLIN, 0}), polls.push_back({server, POLLIN, 0});
            // The short timeout bounds how long a change of either flag goes unnoticed when there
            // is no traffic.
            if (::poll(polls.data(), polls.size(), 20) <= 0)
                continue;
            if (polls[0].revents & POLLIN) {
                const int client = ::accept4(FListener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
                // If the real server cannot be reached, -1 is stored, and poll passes over
                // negative descriptors. The new pair is polled from the next round on.
                if (client >= 0)
                    pairs.emplace_back(client, ConnectUnix(FUpstream));
            }
            for (std::size_t i = 1; i < polls.size(); ++i) {
                if (!(polls[i].revents & (POLLIN | POLLHUP)))
                    continue;
                // Both ends of a pair map to the same index: places 3 and 4 give (3 − 1) / 2 = 1
                // and (4 − 1) / 2 = 1, the second pair.
                const auto& pair = pairs[(i - 1) / 2];
                const int to = polls[i].fd == pair.first ? pair.second : pair.first;
                char buffer[4096];
                // Takes at most 4096 bytes; what is left makes the next poll return at once.
                const ssize_t n = ::read(polls[i].fd, buffer, sizeof buffer);
                if (n > 0)
                    (void)!::write(to, buffer, static_cast<std::size_t>(n));
            }
        }
        // The ends are closed only when the relay stops. Closing them on going quiet would tell
        // the client that the server is gone, and it would have nothing to wait for.
        for (const auto& [client, server] : pairs)
            ::close(client), ::close(server);
    }

    UnixListener FListener;
    std::string FUpstream;
    // Set by the test's thread and read by the relay's, hence atomic.
    std::atomic<bool> FQuiet{false}, FStop{false};
    std::thread FThread;
};

// How long a call took.
std::chrono::steady_clock::duration Took(const std::function<void()>& call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::steady_clock::now() - start;
}

// The process number keeps test runs going on at the same time from using each other's socket.
fs::path SocketPath(const char* name)
{
    return fs::temp_directory_path() / (std::string("kelvo-") + name + "-" + std::to_string(::getpid()));
}

} // namespace

TEST(PulseStall, AServerThatNeverAnswersFailsEveryDeviceCallAtTheDeadline)
{
    UnixListener silent(SocketPath("silent"));
    setenv("PULSE_SERVER", silent.Server().c_str(), 1);
    const auto devices = SystemMediaDevices();
    std::int32_t volume = 0;
    const struct {
        const char* name;
        // Gives true when the device call failed, whichever way that call reports it: false, an
        // empty list or an empty name.
        std::function<bool()> failed;
    } calls[] = {
        {"connect", [] { return !PulseControl().Ready(); }},
        {"capture devices", [&] { return devices->SoundDevices(true).empty(); }},
        {"play devices", [&] { return devices->SoundDevices(false).empty(); }},
        {"get volume", [&] { return !devices->GetVolume(MixerSpeakers, volume); }},
        {"set volume", [&] { return !devices->SetVolume(MixerWaveIn, 1000); }},
        {"default sink's monitor", [&] { return devices->DefaultSinkMonitor().empty(); }},
        {"own capture streams", [&] { return devices->OwnCaptureStreams().empty(); }},
        {"move a capture stream", [&] { return !devices->MoveCaptureStream(1, "x"); }},
        {"open a capture stream", [] { return !TVxDxSoundCapture(PulseSoundSystem()).Start(); }},
        {"open a play stream", [] { return !TVxDxSoundPlay(PulseSoundSystem()).Start(); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        bool failed = false;
        // Clears the stall noted by the entry before. Without this the call would be refused at
        // once and the lower time bound below would fail.
        ForgetPulseStall();
        auto took = Took([&] { failed = call.failed(); });
        EXPECT_LT(took, kLimit);
        EXPECT_GT(took, kPulseTimeout / 2); // it did wait for the server
        EXPECT_TRUE(failed);
        // Asked again soon after, the server is not waited for a second time.
        failed = false;
        // The same call with the stall still remembered: it must fail again, now within a quarter
        // of the timeout.
        took = Took([&] { failed = call.failed(); });
        EXPECT_LT(took, kPulseTimeout / 4);
        EXPECT_TRUE(failed);
    }
    unsetenv("PULSE_SERVER");
}

// The harness's server socket.
std::string HarnessSocket()
{
    // The harness directory comes from the environment. The result is empty when the variable is
    // unset, the file cannot be read or it has no unix server line.
    const char* dir = std::getenv("KELVO_PULSE_HARNESS");
    if (!dir)
        return {};
    std::ifstream env(std::string(dir) + "/pulse.env");
    std::string line;
    // The prefix is 18 characters long, so a line PULSE_SERVER=unix:/tmp/s gives /tmp/s.
    while (std::getline(env, line))
        if (line.rfind("PULSE_SERVER=unix:", 0) == 0)
            return line.substr(18);
    return {};
}

TEST(PulseStall, AWaitForAnAnswerThatNeverComesIsCancelledAtTheDeadline)
{
    const std::string upstream = HarnessSocket();
    ASSERT_FALSE(upstream.empty()) << "run through ctest: the pulse fixture starts the server";
    ForgetPulseStall();
    // Declared before the control object and so destroyed after it: the connection is taken down
    // while the relay still holds its ends open.
    QuietingRelay relay(SocketPath("relay"), upstream);
    setenv("PULSE_SERVER", relay.Server().c_str(), 1);
    PulseControl control;
    ASSERT_TRUE(control.Ready());
    std::string sink = "none";
    // Captures nothing, so that it converts to the plain function pointer the library takes; the
    // string to fill comes in through data. A missing answer or name leaves it empty, which
    // differs from the "none" set beforehand.
    auto onServer = [](pa_context*, const pa_server_info* info, void* data) {
        *static_cast<std::string*>(data) = info && info->default_sink_name ? info->default_sink_name : "";
    };
    ASSERT_TRUE(control.Wait(pa_context_get_server_info(control.Context(), onServer, &sink)));
    EXPECT_EQ(sink, "kelvo_null");

    relay.GoQuiet();
    // Both values are set to what a failed wait must not leave or must not touch: done has to turn
    // false, and sink has to stay as it is.
    sink = "none";
    bool done = true;
    EXPECT_LT(Took([&] { done = control.Wait(pa_context_get_server_info(control.Context(), onServer, &sink)); }),
              kLimit);
    EXPECT_FALSE(done);
    EXPECT_EQ(sink, "none"); // cancelled: the answer can no longer land
    EXPECT_FALSE(control.Ready());
    // The connection counts as lost: the next wait fails without waiting again.
    EXPECT_LT(Took([&] { done = control.Wait(pa_context_get_server_info(control.Context(), onServer, &sink)); }),
              kPulseTimeout / 2);
    EXPECT_FALSE(done);
    EXPECT_FALSE(PulseControl().Ready()); // not asked again so soon
    unsetenv("PULSE_SERVER");
}

TEST(PulseStall, StreamsWhoseServerWentQuietStopAtTheDeadline)
{
    const std::string upstream = HarnessSocket();
    ASSERT_FALSE(upstream.empty()) << "run through ctest: the pulse fixture starts the server";
    // A new relay is bound to the same path on the second pass, which works because the first one
    // removed its socket file.
    for (const bool capture : {true, false}) {
        SCOPED_TRACE(capture ? "capture" : "play");
        ForgetPulseStall();
        QuietingRelay relay(SocketPath("streams"), upstream);
        setenv("PULSE_SERVER", relay.Server().c_str(), 1);
        std::unique_ptr<TVxDxSoundCapture> in;
        std::unique_ptr<TVxDxSoundPlay> out;
        if (capture) {
            in = std::make_unique<TVxDxSoundCapture>(PulseSoundSystem());
            in->SetDriverID("kelvo_null.monitor");
            ASSERT_TRUE(in->Start());
        } else {
            out = std::make_unique<TVxDxSoundPlay>(PulseSoundSystem());
            out->SetDriverID("kelvo_null");
            ASSERT_TRUE(out->Start());
        }
        std::this_thread::sleep_for(200ms); // the stream runs
        relay.GoQuiet();
        std::this_thread::sleep_for(500ms); // its thread waits for the server now
        // Destroying the stream object has to end its thread even though the server is silent.
        // Only one of the two pointers is set in each pass, and resetting the empty one does
        // nothing.
        EXPECT_LT(Took([&] { in.reset(), out.reset(); }), kLimit);
        unsetenv("PULSE_SERVER");
    }
}
