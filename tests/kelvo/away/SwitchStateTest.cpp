// Automatic away's tick as a table: an injected idle source (the clock of
// the last input) and presence, the settings as the test sets them.
#include "../GuiTestApp.h"

#include "kelvo/away/SwitchState.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vx;
using namespace vx::host;

namespace {

// Drives automatic away one tick at a time, so no test has to wait for a timer. The fake source
// reports whatever the test last wrote into it, and World's callbacks read and write World's own
// fields, so a show set by one tick is the show that the next tick finds. A table step sets the
// input, calls Tick once and compares the shows sent and the timer's interval afterwards. The last
// test passes no source, and then the timer must not start.
class FakeSource : public TVxIdleSource {
public:
    std::uint32_t idle = 0;
    bool saver = false;
    std::uint32_t IdleMilliseconds() override { return idle; }
    bool ScreenSaverRunning() override { return saver; }
};

struct World {
    std::int32_t interval = 300000;
    std::int32_t awayShow = 1;
    bool watchSaver = true;
    std::int32_t show = 0;
    std::vector<std::int32_t> sent;
    FakeSource* source = nullptr;

    // The callbacks capture this, so the World must stay in place and outlive the returned state.
    // The test declares world before state, which destroys them in the right order.
    std::unique_ptr<TVxSwitchState> Make()
    {
        TVxSwitchStateHost host;
        host.Interval = [this] { return interval; };
        host.AwayShow = [this] { return awayShow; };
        host.WatchScreenSaver = [this] { return watchSaver; };
        host.Show = [this] { return show; };
        host.SetShow = [this](std::int32_t value) {
            show = value;
            sent.push_back(value);
        };
        auto fake = std::make_unique<FakeSource>();
        // Taken before the move, which leaves fake null. The state owns the source from then on,
        // so this pointer is good only while the state lives.
        source = fake.get();
        auto state = std::make_unique<TVxSwitchState>(std::move(host), std::move(fake));
        state->Start();
        return state;
    }
};

// One step: the idle time and saver now (and a show the user chose before
// the tick, -1 for none), then a tick; what was sent and the timer's interval after.
struct Step {
    std::uint32_t idle;
    bool saver;
    std::vector<std::int32_t> sent;
    // Goes to 1000 with the tick that sets the idle show and back to 10000 with the tick that
    // finds the user active: with a limit of 300000, idle 300001 gives 1000 and a later idle 50
    // gives 10000. The screen saver's show leaves it at 10000.
    int interval;
    std::int32_t userShow = -1;
};

struct Case {
    const char* name;
    std::int32_t show = 0;
    std::int32_t interval = 300000;
    std::int32_t awayShow = 1;
    bool watchSaver = true;
    std::vector<Step> steps;
};

TEST(SwitchState, TheTick)
{
    vxtest::GuiApp();
    // In the last row but one the saver's start sends 3 over 0, the user then picks 5, and the
    // saver's end sends nothing, because putting back the earlier 0 would undo the user's choice.
    // Idle 0x90000000 would be negative as a signed 32-bit number and so fall below the limit of
    // 300000.
    const std::vector<Case> cases = {
        {"online, idle, back", 0, 300000, 1, true,
         {{1000, false, {}, 10000}, {300001, false, {1}, 1000}, {400000, false, {}, 1000}, {50, false, {0}, 10000}}},
        {"exactly the interval is not idle", 0, 300000, 1, true, {{300000, false, {}, 10000}}},
        {"do-not-disturb set by the user stays", 3, 300000, 1, true, {{900000, false, {}, 10000}}},
        {"away set by the user stays", 1, 300000, 1, true, {{900000, false, {}, 10000}}},
        {"the configured show", 0, 300000, 4, true, {{300001, false, {4}, 1000}, {10, false, {0}, 10000}}},
        {"screen saver after two minutes", 0, 300000, 1, true,
         {{120000, true, {3}, 10000}, {130000, true, {}, 10000}, {20, false, {0}, 10000}}},
        {"screen saver over an away show restores it", 1, 300000, 1, true,
         {{120000, true, {3}, 10000}, {20, false, {1}, 10000}}},
        {"screen saver not watched", 0, 300000, 1, false, {{120000, true, {}, 10000}}},
        {"screen saver after the idle interval keeps the idle show", 0, 300000, 1, true,
         {{300001, false, {1}, 1000}, {400000, true, {}, 1000}}},
        {"a negative interval: always idle", 0, -1, 1, true, {{0, false, {1}, 1000}, {0, false, {}, 1000}}},
        {"idle beyond 2^31 ms", 0, 300000, 1, true, {{0x90000000u, false, {1}, 1000}}},
        {"hidden: the screen saver changes nothing", 5, 300000, 1, true,
         {{120000, true, {}, 10000}, {130000, true, {}, 10000}, {20, false, {}, 10000}}},
        {"hidden: idle changes nothing", 5, 300000, 1, true, {{900000, false, {}, 10000}, {20, false, {}, 10000}}},
        {"hidden while the saver runs: its end leaves the user hidden", 0, 300000, 1, true,
         {{120000, true, {3}, 10000}, {130000, true, {}, 10000, 5}, {20, false, {}, 10000}}},
        {"hidden while idle: the return leaves the user hidden", 0, 300000, 1, true,
         {{300001, false, {1}, 1000}, {400000, false, {}, 1000, 5}, {20, false, {}, 10000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        world.show = c.show;
        world.interval = c.interval;
        world.awayShow = c.awayShow;
        world.watchSaver = c.watchSaver;
        auto state = world.Make();
        EXPECT_TRUE(state->Running());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            world.sent.clear();
            world.source->idle = c.steps[i].idle;
            world.source->saver = c.steps[i].saver;
            // Written straight into show, past SetShow, so the user's choice is not recorded as
            // something the tick sent.
            if (c.steps[i].userShow >= 0)
                world.show = c.steps[i].userShow;
            state->Tick();
            EXPECT_EQ(world.sent, c.steps[i].sent);
            EXPECT_EQ(state->Interval(), c.steps[i].interval);
            EXPECT_TRUE(state->Running());
        }
    }
}

// Tick is called by hand as well, since a stopped timer alone would not show that Tick gives up
// without a source. Show counts its calls, and a count of zero means that the presence was not
// even asked for.
TEST(SwitchState, WithoutASourceItStaysOff)
{
    vxtest::GuiApp();
    TVxSwitchStateHost host;
    int asked = 0;
    host.Show = [&] {
        ++asked;
        return 0;
    };
    TVxSwitchState state(host, nullptr);
    state.Start();
    EXPECT_FALSE(state.Running());
    state.Tick();
    EXPECT_EQ(asked, 0);
}

} // namespace
