// Hot keys on a real X server (the xvfb fixture): key presses are sent with
// XTest from a second connection, as another program's keyboard would.
#include "Components/VxComponent/VxHotKey.h"
#include "Components/VxComponent/VxShortCut.h"
#include "support/XTestClient.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>

#include <X11/keysym.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace vx;

// Runs Qt's event loop until `done` or five seconds have passed.
template <class Done>
bool PumpUntil(Done done)
{
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

class HotKeyTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_TRUE(other.Ok());
        hotKey.OnHotKey = [this](TVxHotKey* sender) {
            EXPECT_EQ(sender, &hotKey);
            fired.push_back(sender->Key());
        };
    }

    vxtest::XTestClient other;
    TVxHotKey hotKey;
    std::vector<std::uint16_t> fired;
};

TEST_F(HotKeyTest, APressFiresWithTheShortcut)
{
    hotKey.SetKey('K' | scCtrl | scAlt);
    ASSERT_TRUE(hotKey.Registered());
    other.Type({XK_Control_L, XK_Alt_L, XK_k});
    ASSERT_TRUE(PumpUntil([&] { return !fired.empty(); }));
    EXPECT_EQ(fired, std::vector<std::uint16_t>{'K' | scCtrl | scAlt});

    // Other modifiers, or the key alone, are not the hot key.
    fired.clear();
    other.Type({XK_k});
    other.Type({XK_Control_L, XK_k});
    other.Type({XK_Control_L, XK_Alt_L, XK_Shift_L, XK_k});
    other.Type({XK_Control_L, XK_Alt_L, XK_k});
    ASSERT_TRUE(PumpUntil([&] { return !fired.empty(); }));
    EXPECT_EQ(fired.size(), 1u);

    // Unregistered, the key is free for others again.
    hotKey.SetEnabled(false);
    EXPECT_FALSE(hotKey.Registered());
    EXPECT_TRUE(other.Grab(XK_k, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
}

TEST_F(HotKeyTest, NumLockOrCapsLockOnStillFires)
{
    hotKey.SetKey('J' | scCtrl | scShift);
    ASSERT_TRUE(hotKey.Registered());
    other.Type({XK_Num_Lock});
    other.Type({XK_Control_L, XK_Shift_L, XK_j});
    other.Type({XK_Num_Lock});
    ASSERT_TRUE(PumpUntil([&] { return fired.size() == 1; }));
    other.Type({XK_Caps_Lock});
    other.Type({XK_Control_L, XK_Shift_L, XK_j});
    other.Type({XK_Caps_Lock});
    ASSERT_TRUE(PumpUntil([&] { return fired.size() == 2; }));
}

TEST_F(HotKeyTest, AKeyHeldByAnotherProgramIsNotRegistered)
{
    ASSERT_TRUE(other.Grab(XK_F10, XCB_MOD_MASK_CONTROL));
    hotKey.SetKey(0x79 | scCtrl); // Ctrl+F10
    EXPECT_FALSE(hotKey.Registered());

    // A second hot key marks when the presses have come through.
    TVxHotKey marker;
    bool marked = false;
    marker.OnHotKey = [&](TVxHotKey*) { marked = true; };
    marker.SetKey(0x7A | scCtrl);
    ASSERT_TRUE(marker.Registered());
    other.Type({XK_Control_L, XK_F10});
    other.Type({XK_Control_L, XK_F11});
    ASSERT_TRUE(PumpUntil([&] { return marked; }));
    EXPECT_TRUE(fired.empty());

    // Setting the same key again does nothing, even once the key is free;
    // registering explicitly takes it.
    other.Ungrab(XK_F10, XCB_MOD_MASK_CONTROL);
    hotKey.SetKey(0x79 | scCtrl);
    EXPECT_FALSE(hotKey.Registered());
    hotKey.Register();
    EXPECT_TRUE(hotKey.Registered());
    EXPECT_FALSE(other.Grab(XK_F10, XCB_MOD_MASK_CONTROL));
}

TEST_F(HotKeyTest, OneKeyForOneHolder)
{
    hotKey.SetKey(0x7B | scAlt); // Alt+F12
    ASSERT_TRUE(hotKey.Registered());
    TVxHotKey second;
    second.SetKey(0x7B | scAlt);
    EXPECT_FALSE(second.Registered());
    hotKey.SetKey(0);
    EXPECT_FALSE(hotKey.Registered());
    second.Register();
    EXPECT_TRUE(second.Registered());
}

} // namespace
