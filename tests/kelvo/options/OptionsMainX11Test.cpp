// The options dialog's hot-key page with the main window's own hot keys, on
// an X server of its own and logged in to the harness's ejabberd: a key
// changed there fires "/event/main/hotkey" with its new value at the next press.
#include "../main/WindowFixture.h"

#include "Components/VxComponent/VxHotKey.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/options/OptionsForm.h"
#include "kelvo/sentences/HotKeyEdit.h"
#include "support/XTestClient.h"

#include <QLabel>
#include <QRadioButton>

#include <X11/keysym.h>

using namespace vx;
using namespace vx::host;

namespace {

class OptionsMainX11Test : public vxtest::WindowFixture {
protected:
    void TearDown() override
    {
        FreeOptionsForm();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        WindowFixture::TearDown();
    }
};

TEST_F(OptionsMainX11Test, AKeyChangedOnThePageFiresTheHotKeyEventWithItsNewValue)
{
    UseUserStore("opt2");
    Config().SetUserConfigInt(Con_User_HotKeyScreen.Key, 0xC058);
    std::vector<vxtest::TFired> fired;
    auto sink = MakeCom<vxtest::TEventSink>(kHotKeyEvent, &fired);
    const std::int32_t hook = HookEvent(kHotKeyEvent, sink.Get());
    ASSERT_TRUE(LogInAs("opt2"));
    ASSERT_TRUE(form->ScreenHotKey->Registered());

    ShowOptionsPage(1, opHotKey);
    TfrmOption* options = OptionsFormIfAny();
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->ActivePageIndex(), opHotKey);
    EXPECT_TRUE(options->Pages[opHotKey]->isEnabled());
    TOptionHotKeyGroup& screen = options->HotKeys[0];
    EXPECT_TRUE(screen.DefaultRadio->isChecked());
    EXPECT_EQ(screen.State->text(), "Hotkey regist success");

    screen.UserRadio->setChecked(true);
    screen.Edit->SetHotKey(0xC041); // Ctrl+Alt+A
    EXPECT_EQ(screen.State->text(), "Hotkey regist success");
    EXPECT_EQ(Config().GetUserConfigInt(Con_User_HotKeyScreen.Key, -1), 0xC041);

    vxtest::XTestClient other;
    other.Type({XK_Control_L, XK_Alt_L, XK_a});
    ASSERT_TRUE(PumpUntil([&] { return !fired.empty(); }));
    EXPECT_EQ(fired.front().wParam.ToInt32(), 0xC041);
    UnHookEvent(hook);
}

} // namespace
