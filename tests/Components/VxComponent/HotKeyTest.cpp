// Hot keys on a real X server (the xvfb fixture): key presses are sent with
// XTest from a second connection, as another program's keyboard would.
#include "Components/VxComponent/VxHotKey.h"
#include "Components/VxComponent/VxShortCut.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace vx;

// Another client of the display: sends keys with XTest and grabs keys.
class OtherClient {
public:
    OtherClient() : c_(xcb_connect(nullptr, nullptr)), symbols_(xcb_key_symbols_alloc(c_))
    {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~OtherClient()
    {
        xcb_key_symbols_free(symbols_);
        xcb_disconnect(c_);
    }

    bool Ok() const { return xcb_connection_has_error(c_) == 0; }

    xcb_keycode_t Code(xcb_keysym_t keysym)
    {
        std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(xcb_key_symbols_get_keycode(symbols_, keysym),
                                                                   &std::free);
        return codes ? *codes : 0;
    }

    // Presses the keys in order and releases them in reverse.
    void Type(const std::vector<xcb_keysym_t>& keysyms)
    {
        for (xcb_keysym_t k : keysyms)
            xcb_test_fake_input(c_, XCB_KEY_PRESS, Code(k), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto k = keysyms.rbegin(); k != keysyms.rend(); ++k)
            xcb_test_fake_input(c_, XCB_KEY_RELEASE, Code(*k), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        Sync();
    }

    bool Grab(xcb_keysym_t keysym, std::uint16_t modifiers)
    {
        std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
            xcb_request_check(c_, xcb_grab_key_checked(c_, 0, root_, modifiers, Code(keysym), XCB_GRAB_MODE_ASYNC,
                                                       XCB_GRAB_MODE_ASYNC)),
            &std::free);
        return !error;
    }

    void Ungrab(xcb_keysym_t keysym, std::uint16_t modifiers)
    {
        xcb_ungrab_key(c_, Code(keysym), root_, modifiers);
        Sync();
    }

    // Waits until the server has handled everything sent so far.
    void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
    xcb_connection_t* c_;
    xcb_key_symbols_t* symbols_;
    xcb_window_t root_ = 0;
};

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

    OtherClient other;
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
