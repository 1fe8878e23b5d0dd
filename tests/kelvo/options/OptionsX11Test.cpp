// The hot-key page on an X server of its own: what a load shows, the
// user choice with an empty field, a key another client holds, and a changed
// key caught at once when XTest presses it.
#include "OptionsFixture.h"

#include "Components/VxComponent/VxHotKey.h"
#include "kelvo/sentences/HotKeyEdit.h"
#include "support/XTestClient.h"

#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include <X11/keysym.h>

using namespace vx;
using namespace vx::host;

namespace {

class OptionsX11Test : public vxtest::OptionsFixture {
protected:
    void SetUp() override
    {
        OptionsFixture::SetUp();
        screen.SetKey(0xC058); // armed as after a login
        assistance.SetKey(0xC054);
        viewMsg.SetKey(0x2070);
        for (TVxHotKey* key : {&screen, &assistance, &viewMsg})
            key->OnHotKey = [this](TVxHotKey* k) { pressed.push_back(k->Key()); };
        SetOptionsHotKeys(&screen, &assistance, &viewMsg);
    }
    void TearDown() override
    {
        SetOptionsHotKeys(nullptr, nullptr, nullptr);
        OptionsFixture::TearDown();
    }

    TVxHotKey screen, assistance, viewMsg;
    std::vector<std::uint16_t> pressed;
};

TEST_F(OptionsX11Test, TheHotKeyPageRegistersAndStoresAtOnce)
{
    vxtest::XTestClient other;
    ASSERT_TRUE(other.Ok());
    ASSERT_TRUE(screen.Registered());
    Config().SetUserConfigInt(u"HotKey\\Screen", 49240);
    Config().SetUserConfigInt(u"HotKey\\ViewMsg", 0x2071); // Shift+F2, another than the default
    viewMsg.SetKey(0x2071);
    TfrmOption& form = ShownPersonal();
    TOptionHotKeyGroup& s = form.HotKeys[0];
    TOptionHotKeyGroup& v = form.HotKeys[2];
    EXPECT_TRUE(s.DefaultRadio->isChecked());
    EXPECT_EQ(s.State->text(), "Hotkey regist success");
    EXPECT_TRUE(v.UserRadio->isChecked());
    EXPECT_EQ(v.Edit->HotKey(), 0x2071);
    EXPECT_EQ(v.State->text(), "Hotkey regist success");

    // The user choice with an empty field: 0 stored, nothing registered anew.
    s.UserRadio->setChecked(true);
    EXPECT_EQ(Config().GetUserConfigInt(u"HotKey\\Screen", -1), 0);
    EXPECT_EQ(s.State->text(), "Hotkey regist failed");

    // A key another client holds: failed, stored all the same.
    ASSERT_TRUE(other.Grab(XK_F3, XCB_MOD_MASK_SHIFT));
    s.Edit->SetHotKey(0x2072); // Shift+F3
    EXPECT_EQ(s.State->text(), "Hotkey regist failed");
    EXPECT_EQ(Config().GetUserConfigInt(u"HotKey\\Screen", -1), 0x2072);
    EXPECT_FALSE(screen.Registered());

    // Changed to Ctrl+Alt+A: registered at once, and a press reaches it.
    s.Edit->SetHotKey(0xC041);
    EXPECT_EQ(s.State->text(), "Hotkey regist success");
    EXPECT_EQ(Config().GetUserConfigInt(u"HotKey\\Screen", -1), 0xC041);
    other.Type({XK_Control_L, XK_Alt_L, XK_a});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pressed.empty(); }, 10000));
    EXPECT_EQ(pressed.front(), 0xC041);
    // The old key no longer is.
    pressed.clear();
    other.Type({XK_Control_L, XK_Alt_L, XK_x});
    QTest::qWait(300);
    EXPECT_TRUE(pressed.empty());
}

} // namespace
