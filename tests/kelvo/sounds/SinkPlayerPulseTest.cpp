// The real player on the harness's sound server (a null sink): a sound shows
// on the server as a stream of this program and is heard whole on the sink's
// monitor, its output is freed once the server has played it (never before,
// however slow the server), and sounds that overlap play on outputs of their own.
#include "kelvo/GuiTestApp.h"
#include "kelvo/sounds/SoundPlayer.h"
#include "support/PulseHarness.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <signal.h>
#include <thread>

using namespace vx::host;

namespace {

class SinkPlayerPulseTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(vxtest::UseHarnessSoundServer());
        vxtest::GuiApp();
    }
    // The playback streams the server holds now.
    static int ServerStreams()
    {
        QProcess pactl;
        pactl.start("pactl", {"list", "short", "sink-inputs"});
        if (!pactl.waitForFinished(10000))
            return -1;
        return static_cast<int>(QString::fromUtf8(pactl.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).size());
    }
    static bool Pactl(const QStringList& arguments)
    {
        QProcess pactl;
        pactl.start("pactl", arguments);
        return pactl.waitForFinished(10000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
    }
    // Whether the condition held when last asked: a count on the server can
    // change between two asks (a stream asked for while it hung is made once
    // it answers again, then closed), so it is asked once a turn.
    static bool RunUntil(const std::function<bool()>& done, int ms)
    {
        QDeadlineTimer deadline(ms);
        for (;;) {
            if (done())
                return true;
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    const std::string sound = (vxtest::BinDir() / "Sounds" / "TestSnd.wav").string(); // 0.6 s
};

TEST_F(SinkPlayerPulseTest, ASoundPlaysWholeOnTheServerAndItsOutputGoesAfterItsLength)
{
    ASSERT_EQ(ServerStreams(), 0);
    // What reaches the null sink, from its monitor, in 100 ms windows.
    QProcess recorder;
    recorder.start("parec", {"--latency-msec=50", "-d", "kelvo_null.monitor", "--format=s16le", "--rate=8000",
                             "--channels=1", "--raw"});
    ASSERT_TRUE(recorder.waitForStarted(5000));
    // Recording once the first samples come.
    QByteArray raw;
    ASSERT_TRUE(RunUntil([&] { return recorder.bytesAvailable() > 0; }, 10000));
    raw = recorder.readAllStandardOutput();

    TVxSinkSoundPlayer player;
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(player.PlayFile(sound));
    EXPECT_LT(timer.elapsed(), 2000) << "starting never waits for the sound";
    EXPECT_EQ(player.ActiveCount(), 1);
    // The stream shows on the server; asking for it blocks this thread,
    // which must not cut the sound.
    EXPECT_TRUE(RunUntil([] { return ServerStreams() == 1; }, 5000));
    // Kept while the sound's 600 ms play and the device's moment more, then freed.
    EXPECT_TRUE(RunUntil([&] { return player.ActiveCount() == 0; }, 10000));
    EXPECT_GE(timer.elapsed(), 600);
    EXPECT_LT(timer.elapsed(), 600 + TVxSinkSoundPlayer::kReleaseDeadlineMs) << "freed by the server's word";
    EXPECT_TRUE(RunUntil([] { return ServerStreams() == 0; }, 5000));

    RunUntil([] { return false; }, 1000);
    recorder.terminate();
    recorder.waitForFinished(5000);
    raw += recorder.readAllStandardOutput();
    int loud = 0;
    constexpr int kWindow = 800;
    for (qsizetype at = 0; at + 2 * kWindow <= raw.size(); at += 2 * kWindow) {
        double sum = 0;
        for (int i = 0; i < kWindow; ++i) {
            const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[at + 2 * i]) |
                                                          (static_cast<std::uint8_t>(raw[at + 2 * i + 1]) << 8));
            sum += double(sample) * sample;
        }
        loud += std::sqrt(sum / kWindow) > 100 ? 1 : 0;
    }
    // The tone fades over its 600 ms: at least 300 ms of it are heard (a loaded
    // machine may drop a window of the recording; a cut sound gives one or two).
    EXPECT_GE(loud, 3);
}

// A server that has not played the sound yet (its sink suspended) keeps the
// output well past the sound's length: its end is never cut. Once the server
// plays, the output goes when the sound is through, long before the deadline.
TEST_F(SinkPlayerPulseTest, AnOutputStaysUntilTheServerHasPlayedItsSound)
{
    ASSERT_TRUE(Pactl({"suspend-sink", "kelvo_null", "1"}));
    TVxSinkSoundPlayer player;
    QElapsedTimer timer;
    timer.start();
    const bool started = player.PlayFile(sound);
    RunUntil([] { return false; }, 2000);
    const int waiting = player.ActiveCount();
    EXPECT_TRUE(Pactl({"suspend-sink", "kelvo_null", "0"}));
    ASSERT_TRUE(started);
    EXPECT_EQ(waiting, 1) << "freed before the server played it";
    EXPECT_TRUE(RunUntil([&] { return player.ActiveCount() == 0; }, 10000));
    EXPECT_LT(timer.elapsed(), 600 + TVxSinkSoundPlayer::kReleaseDeadlineMs) << "freed by the server's word";
    EXPECT_TRUE(RunUntil([] { return ServerStreams() == 0; }, 5000));
}

// The file is read on a worker: one that is no sound is dropped once read, a
// missing one is refused at once, and what a player that went meanwhile had
// read plays nowhere.
TEST_F(SinkPlayerPulseTest, FilesAreReadAsideAndWhatIsNoSoundIsDropped)
{
    vxtest::TempDir dir;
    const std::string bad = (dir.Path() / "bad.wav").string();
    std::ofstream(bad) << "RIFF, but no sound";
    TVxSinkSoundPlayer player;
    EXPECT_TRUE(player.PlayFile(bad));
    EXPECT_EQ(player.ActiveCount(), 1); // being read
    EXPECT_TRUE(RunUntil([&] { return player.ActiveCount() == 0; }, 5000));
    EXPECT_FALSE(player.PlayFile((dir.Path() / "none.wav").string()));
    EXPECT_EQ(player.ActiveCount(), 0);
    {
        TVxSinkSoundPlayer gone;
        EXPECT_TRUE(gone.PlayFile(sound));
    }
    RunUntil([] { return false; }, 500);
    EXPECT_EQ(ServerStreams(), 0);
}

TEST_F(SinkPlayerPulseTest, OverlappingSoundsHaveOutputsOfTheirOwnAndGoWithThePlayer)
{
    // The sink suspended, neither sound is played through before the second
    // output shows, however slowly a busy machine makes it.
    ASSERT_TRUE(Pactl({"suspend-sink", "kelvo_null", "1"}));
    struct Resume {
        ~Resume() { Pactl({"suspend-sink", "kelvo_null", "0"}); }
    } resume;
    {
        TVxSinkSoundPlayer player;
        ASSERT_TRUE(player.PlayFile(sound));
        ASSERT_TRUE(player.PlayFile(sound));
        EXPECT_EQ(player.ActiveCount(), 2);
        EXPECT_TRUE(RunUntil([] { return ServerStreams() == 2; }, 5000));
    }
    // The player went while both played: their streams end with it.
    EXPECT_TRUE(RunUntil([] { return ServerStreams() == 0; }, 5000));
}

// The harness's server process.
pid_t HarnessServer()
{
    pid_t pid = 0;
    std::ifstream(std::string(std::getenv("KELVO_PULSE_HARNESS")) + "/pid") >> pid;
    return pid;
}

// The harness's server paused (as a server that hangs): it took the
// connection and answers nothing more until resumed, at the latest after
// atMostMs whatever the test's own thread does.
class TPausedServer {
public:
    explicit TPausedServer(int atMostMs)
    {
        const pid_t pid = HarnessServer();
        if (pid <= 0 || ::kill(pid, SIGSTOP) != 0)
            return;
        FResumer = std::jthread([pid, atMostMs](std::stop_token stop) {
            std::mutex mutex;
            std::unique_lock lock(mutex);
            std::condition_variable_any().wait_for(lock, stop, std::chrono::milliseconds(atMostMs),
                                                   [] { return false; });
            ::kill(pid, SIGCONT);
        });
    }
    bool Paused() const { return FResumer.joinable(); }

private:
    std::jthread FResumer; // resumes the server when stopped (going) or at the latest
};

// A server that answered once and then hangs: opening an output waits for it
// on the player's thread only. The window's thread keeps running, the player
// goes within its bounded wait, and once the server is back the output the
// player left behind is closed by its thread.
TEST_F(SinkPlayerPulseTest, AServerThatStopsAnsweringNeverHoldsTheWindow)
{
    {
        TVxSinkSoundPlayer first; // Qt has the server's answer before it hangs
        ASSERT_TRUE(first.PlayFile(sound));
        ASSERT_TRUE(RunUntil([&] { return first.ActiveCount() == 0; }, 10000));
    }
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longestGap = 0;
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    qint64 going = 0;
    int waiting = 0;
    {
        TPausedServer paused(8000);
        ASSERT_TRUE(paused.Paused());
        clock.start();
        tick.start();
        auto player = std::make_unique<TVxSinkSoundPlayer>();
        EXPECT_TRUE(player->PlayFile(sound));
        RunUntil([] { return false; }, 1500);
        waiting = player->ActiveCount();
        tick.stop();
        const qint64 before = clock.elapsed();
        player.reset();
        going = clock.elapsed() - before;
        RunUntil([] { return false; }, 200);
    }
    // Loose bounds for a loaded machine; the paused server holds a waiting
    // window for its whole 8 s.
    EXPECT_LT(longestGap, 3000) << "the window's thread waited for the sound server";
    EXPECT_EQ(waiting, 1) << "the sound waits for the server on the player's thread";
    EXPECT_LT(going, TVxSinkSoundPlayer::kShutdownWaitMs + 4000) << "the player waited for the server";
    EXPECT_TRUE(RunUntil([] { return ServerStreams() == 0; }, 30000));
}

// The program ending while the server hangs, with an output the player left
// to its thread: the end waits for it a bounded time and then comes with the
// program's own status, never aborting in Qt's teardown under the held call.
TEST_F(SinkPlayerPulseTest, AProgramEndingWhileTheServerHangsEndsWithItsStatus)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QElapsedTimer timer;
    timer.start();
    EXPECT_EXIT(
        {
            {
                TVxSinkSoundPlayer first; // Qt has the server's answer before it hangs
                first.PlayFile(sound);
                RunUntil([&] { return first.ActiveCount() == 0; }, 10000);
            }
            // Resumed by the test, not by this process: it ends while paused.
            TPausedServer paused(60000);
            {
                TVxSinkSoundPlayer player;
                player.PlayFile(sound);
                RunUntil([] { return false; }, 1000);
            }
            std::exit(7);
        },
        testing::ExitedWithCode(7), "");
    ::kill(HarnessServer(), SIGCONT);
    EXPECT_LT(timer.elapsed(), TVxSinkSoundPlayer::kShutdownWaitMs + TVxSinkSoundPlayer::kExitWaitMs + 20000);
    EXPECT_TRUE(RunUntil([] { return ServerStreams() == 0; }, 10000));
}

} // namespace
