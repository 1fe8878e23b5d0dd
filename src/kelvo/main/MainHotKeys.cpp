// The main window's three system-wide hot keys: screen capture and remote
// assistance announce "/event/main/hotkey" with their shortcut, the third
// opens the newest waiting chat as the tray click does. Armed after login
// from the user's settings, disarmed after disconnect.
#include "kelvo/main/MainForm.h"

#include "Components/VxComponent/VxHotKey.h"
#include "Components/VxComponent/VxShortCut.h"
#include "VxCommon/VxDebug.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/forms/PopMsg.h"
#include "kelvo/language/Language.h"
#include "kelvo/options/OptionsForm.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QPointer>

namespace vx::host {

namespace {

// The keys by their settings, and the notice title of each.
struct THotKeyDef {
    TVxHotKey* TfrmMain::*Key;
    const TIntKey* Config;
    const char16_t* Title;
};

const THotKeyDef kHotKeys[] = {
    {&TfrmMain::ScreenHotKey, &Con_User_HotKeyScreen, u"Screen Hotkey"},
    {&TfrmMain::AssistanceHotKey, &Con_User_HotKeyAssistance, u"Assistance Hotkey"},
    {&TfrmMain::ViewMsgHotKey, &Con_User_HotKeyViewMsg, u"ViewMessage"},
};

bool X11HotKeysAvailable() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

} // namespace

void TfrmMain::CreateHotKeys()
{
    for (const THotKeyDef& def : kHotKeys) {
        auto* key = new TVxHotKey(this);
        key->SetEnabled(false);
        this->*def.Key = key;
    }
    ScreenHotKey->OnHotKey = [this](TVxHotKey* key) { FireHotKey(key); };
    AssistanceHotKey->OnHotKey = [this](TVxHotKey* key) { FireHotKey(key); };
    ViewMsgHotKey->OnHotKey = [this](TVxHotKey*) { TrayClick(); };
    SetOptionsHotKeys(ScreenHotKey, AssistanceHotKey, ViewMsgHotKey);
}

void TfrmMain::FireHotKey(TVxHotKey* key)
{
    if (!key->Enabled() || !key->Registered())
        return;
    FireAsyncNoResultEvent(FHotKeyEvent, Variant(static_cast<std::int32_t>(key->Key())), Variant());
}

void TfrmMain::ArmHotKeys()
{
    DebugMsg("添加全局消息热键");
    if (!X11HotKeysAvailable()) {
        // Said once per run, not at every login.
        if (!FHotKeyNoticeShown) {
            FHotKeyNoticeShown = true;
            ShowSysPopup(3, Q(AppName), QString(),
                         Q(TranslateText(u"System-wide hot keys are not available here.")), 8000);
        }
        return;
    }
    TVxConfigData& config = *GlobalConfigData();
    for (const THotKeyDef& def : kHotKeys) {
        TVxHotKey* key = this->*def.Key;
        const auto value = static_cast<std::uint16_t>(config.Get(config.UserStore(), *def.Config) & 0xFFFF);
        if (value == 0)
            continue;
        key->SetEnabled(false);
        key->SetKey(value);
        key->SetEnabled(true);
        if (key->Registered())
            continue;
        WideString text = TranslateText(
            u"%s hotkey is already in use, If you want to modify the hot key, pleasing the Option window way");
        if (const auto at = text.find(u"%s"); at != WideString::npos)
            text.replace(at, 2, ShortCutText(value));
        // A click on the notice opens the options on the hot-key page, where the key is changed.
        ShowCallbackPopup(kPopBottomRight, Q(TranslateText(def.Title)), QString(), 8000,
                          [main = QPointer<TfrmMain>(this)](QObject*) {
                              if (main)
                                  ShowOptionsPage(1, opHotKey);
                          },
                          Q(text));
    }
}

void TfrmMain::DisarmHotKeys()
{
    for (const THotKeyDef& def : kHotKeys)
        if (TVxHotKey* key = this->*def.Key)
            key->SetEnabled(false);
}

WideString ShortCutText(std::uint16_t shortcut)
{
    const QKeyCombination combination = ShortCutToKeyCombination(shortcut);
    return QKeySequence(combination).toString(QKeySequence::NativeText).toStdU16String();
}

} // namespace vx::host
