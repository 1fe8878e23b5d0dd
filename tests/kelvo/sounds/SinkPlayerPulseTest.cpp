// The real player on the harness's sound server (a null sink): a sound shows
// on the server as a stream of this program while it plays, its output is
// freed after the sound's length and a half second more, and sounds that
// overlap play on outputs of their own.
#include "kelvo/GuiTestApp.h"
#include "kelvo/sounds/SoundPlayer.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

using namespace vx::host;

namespace {

class SinkPlayerPulseTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* harness = std::getenv("KELVO_PULSE_HARNESS");
        ASSERT_NE(harness, nullptr);
        std::ifstream env(std::string(harness) + "/pulse.env");
        for (std::string line; std::getline(env, line);)
            if (line.rfind("PULSE_SERVER=", 0) == 0)
                setenv("PULSE_SERVER", line.substr(13).c_str(), 1);
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr);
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
    static bool RunUntil(const std::function<bool()>& done, int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    const std::string sound = (vxtest::BinDir() / "Sounds" / "TestSnd.wav").string(); // 0.6 s
};

TEST_F(SinkPlayerPulseTest, ASoundPlaysOnTheServerAndItsOutputGoesAfterItsLength)
{
    ASSERT_EQ(ServerStreams(), 0);
    TVxSinkSoundPlayer player;
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(player.PlayFile(sound));
    EXPECT_LT(timer.elapsed(), 2000) << "starting never waits for the sound";
    EXPECT_EQ(player.ActiveCount(), 1);
    EXPECT_TRUE(RunUntil([] { return ServerStreams() == 1; }, 5000));
    // Kept for the sound's 600 ms and 500 ms more, then freed.
    EXPECT_TRUE(RunUntil([&] { return player.ActiveCount() == 0; }, 10000));
    EXPECT_GE(timer.elapsed(), 1100);
    EXPECT_TRUE(RunUntil([] { return ServerStreams() == 0; }, 5000));
}

TEST_F(SinkPlayerPulseTest, OverlappingSoundsHaveOutputsOfTheirOwnAndGoWithThePlayer)
{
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

} // namespace
