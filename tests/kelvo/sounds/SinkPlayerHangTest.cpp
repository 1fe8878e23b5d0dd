// The real player against a sound server that takes the connection and never
// answers (a socket listening as PULSE_SERVER that is never read): Qt's sound
// routines wait half a minute for it, on the player's thread only. The
// window's thread keeps running, the player goes within its bounded wait, and
// the thread it leaves ends by itself once the server drops.
#include "kelvo/GuiTestApp.h"
#include "kelvo/sounds/SoundPlayer.h"
#include "support/TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vx::host;

namespace {

// Listens and never reads: a connecting client gets through and then waits.
class TSilentServer {
public:
    explicit TSilentServer(const std::string& path) : FFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        FListening = FFd >= 0 && ::bind(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(FFd, 16) == 0;
    }
    ~TSilentServer() { Drop(); }
    TSilentServer(const TSilentServer&) = delete;
    TSilentServer& operator=(const TSilentServer&) = delete;
    bool Listening() const { return FListening; }
    // Closes the socket: the waiting clients see the connection go.
    void Drop()
    {
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }

private:
    int FFd;
    bool FListening = false;
};

// The threads of this process named as the player names its own.
int SoundThreads()
{
    int count = 0;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "kelvo sounds")
            ++count;
    }
    return count;
}

TEST(SinkPlayerHangTest, AHangingSoundServerNeverHoldsTheWindow)
{
    vxtest::TempDir dir;
    const std::string socket = (dir.Path() / "native").string();
    TSilentServer server(socket);
    ASSERT_TRUE(server.Listening());
    // Before the first sound routine of the process: Qt connects once.
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    vxtest::GuiApp();

    // The window's thread: its timer must keep firing while the sounds are
    // asked for and wait for the server.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
        ++ticks;
    });
    tick.start();
    auto player = std::make_unique<TVxSinkSoundPlayer>();
    const std::string sound = (vxtest::BinDir() / "Sounds" / "TestSnd.wav").string();
    EXPECT_TRUE(player->PlayFile(sound));
    EXPECT_TRUE(player->PlayFile(sound));
    QTest::qWait(4000);
    EXPECT_GE(ticks, 10);
    // Loose bounds: a loaded machine may pause the test now and then; a held
    // window waits as long as the server hangs.
    EXPECT_LT(longestGap, 3000) << "the window's thread waited for the sound server";
    EXPECT_EQ(player->ActiveCount(), 2) << "the sounds wait for the server on the player's thread";
    EXPECT_EQ(SoundThreads(), 1);

    QElapsedTimer going;
    going.start();
    player.reset();
    EXPECT_LT(going.elapsed(), TVxSinkSoundPlayer::kShutdownWaitMs + 4000) << "the player waited for the server";
    EXPECT_EQ(SoundThreads(), 1) << "the thread is still held by the server";
    // The server drops: Qt's wait ends, and so does the thread left behind.
    server.Drop();
    EXPECT_TRUE(QTest::qWaitFor([] { return SoundThreads() == 0; }, 10000));
}

} // namespace
