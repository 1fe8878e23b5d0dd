// X11 hot keys on Qt's own xcb connection: checked grabs (so a key another
// client holds fails at once) and the key presses on the root window.
#include "Components/VxComponent/VxHotKey.h"

#include "Components/VxComponent/VxShortCut.h"
#include "VxCommon/VxDebug.h"
#include "platform/sys/X11Display.h"

#include <QGuiApplication>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <tuple>

namespace vx {

namespace {

// Replies, errors and key code lists come from xcb as malloc'ed blocks that the caller must free.
// As the deleter of a unique_ptr this covers every early return too.
struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

// The symbol table has its own release function; std::free would not do for it.
struct KeySymbolsDeleter {
    void operator()(xcb_key_symbols_t* p) const noexcept { xcb_key_symbols_free(p); }
};

// Keys this program holds (root, key code, modifiers). The X server lets a
// client grab its own key again, so a second holder is refused here, as the
// system refuses a key that is registered already.
using HeldKey = std::tuple<std::uint32_t, std::uint8_t, std::uint16_t>;
// One set for all TVxHotKey objects of the program. Register adds an entry once every grab has
// succeeded and Unregister erases it. It has no lock and relies on being used from one thread.
std::set<HeldKey>& HeldKeys()
{
    static std::set<HeldKey> held;
    return held;
}

// Null before the application object exists, once it is gone, and when Qt runs on a platform other
// than X11, so each caller tests it. The connection belongs to Qt and must not be closed here.
xcb_connection_t* QtConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The modifier bit (Mod1..Mod5) that holds one of the keys; 0 when none does.
std::uint16_t ModifierOf(xcb_connection_t* c, xcb_key_symbols_t* symbols, std::initializer_list<xcb_keysym_t> keysyms)
{
    // Waits for the server's answer, one round trip for each call.
    std::unique_ptr<xcb_get_modifier_mapping_reply_t, FreeDeleter> map(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!map)
        return 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
    const int perModifier = map->keycodes_per_modifier;
    // The mapping is a flat table of eight rows (Shift, Lock, Control, Mod1 to Mod5) with
    // perModifier codes each. With 4 codes a row, a match at index 18 is row 4, so the result is 1
    // << 4 = 0x10, Mod2. The first keysym found in the table decides.
    for (xcb_keysym_t keysym : keysyms) {
        std::unique_ptr<xcb_keycode_t, FreeDeleter> wanted(xcb_key_symbols_get_keycode(symbols, keysym));
        // The list ends with XCB_NO_SYMBOL, and is null when the keyboard lacks the keysym; the
        // next keysym is then tried.
        for (const xcb_keycode_t* w = wanted.get(); w && *w != XCB_NO_SYMBOL; ++w)
            for (int mod = 0; mod < 8; ++mod)
                for (int k = 0; k < perModifier; ++k)
                    if (codes[mod * perModifier + k] == *w)
                        return static_cast<std::uint16_t>(1u << mod);
    }
    return 0;
}

} // namespace

TVxHotKey::TVxHotKey(QObject* owner) : QObject(owner) {}

// Without this the entry in HeldKeys would stay and refuse the key to every later object of the
// program.
TVxHotKey::~TVxHotKey()
{
    Unregister();
}

// Passing true again after a failed registration tries once more, because Register returns early
// only for a key that is held or 0.
void TVxHotKey::SetEnabled(bool value)
{
    FEnabled = value;
    if (value)
        Register();
    else
        Unregister();
}

void TVxHotKey::SetKey(std::uint16_t key)
{
    // The same value again does nothing, so it does not retry a key that failed.
    if (key == FKey)
        return;
    FKey = key;
    // The old grab is released from FRoot, FKeyCode and FGrabbed, not from FKey, so FKey may
    // change first.
    Unregister();
    if (FEnabled)
        Register();
}

// Turns the shortcut into a key code and modifier bits, then grabs it for all lock states or for
// none. Each failure is logged and leaves FRegistered false.
void TVxHotKey::Register()
{
    if (FRegistered || FKey == 0)
        return;
    xcb_connection_t* c = QtConnection();
    if (!c) {
        DebugMsg(kDebugError, "hot key %#06x not registered: no X11 display (the window system is %s)", FKey,
                 qGuiApp ? qGuiApp->platformName().toUtf8().constData() : "not started");
        return;
    }
    if (const X11DisplayCheck check = CheckX11Display(c, {}); !check.available) {
        DebugMsg(kDebugError, "hot key %#06x not registered: %s", FKey, check.reason.c_str());
        return;
    }
    // For 0x4041 the low byte 0x41 is the virtual key and 0x4000 adds Ctrl below. A keysym of 0
    // ends as "no such key".
    const std::uint32_t keysym = VirtualKeyToKeySym(static_cast<std::uint8_t>(FKey & 0xFF));
    std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter> symbols(xcb_key_symbols_alloc(c));
    std::unique_ptr<xcb_keycode_t, FreeDeleter> codes(
        keysym && symbols ? xcb_key_symbols_get_keycode(symbols.get(), keysym) : nullptr);
    if (!codes || *codes == XCB_NO_SYMBOL) {
        DebugMsg(kDebugError, "hot key %#06x not registered: the keyboard has no such key", FKey);
        return;
    }

    // The keyboard mapping decides which Mod bit carries Alt and NumLock, so both are looked up.
    // Without an Alt key in the mapping Mod1 is taken; without NumLock its bit is 0.
    const std::uint16_t alt = ModifierOf(c, symbols.get(), {XK_Alt_L, XK_Alt_R, XK_Meta_L});
    const std::uint16_t numLock = ModifierOf(c, symbols.get(), {XK_Num_Lock});
    std::uint16_t modifiers = 0;
    if (FKey & scShift)
        modifiers |= XCB_MOD_MASK_SHIFT;
    if (FKey & scCtrl)
        modifiers |= XCB_MOD_MASK_CONTROL;
    if (FKey & scAlt)
        modifiers |= alt ? alt : static_cast<std::uint16_t>(XCB_MOD_MASK_1);

    // The key is grabbed on the root window of the first screen only.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    FRoot = screen->root;
    FKeyCode = *codes;
    FModifiers = modifiers;
    FIgnoredModifiers = static_cast<std::uint16_t>(numLock | XCB_MOD_MASK_LOCK);
    // The entry leaves out the lock bits, since one registration covers every lock state.
    if (HeldKeys().count({FRoot, FKeyCode, FModifiers})) {
        DebugMsg(kDebugError, "hot key %#06x not registered: this program holds it already", FKey);
        return;
    }

    // The key counts with NumLock and CapsLock in any state, so each is grabbed.
    std::vector<std::uint16_t> locks{0, XCB_MOD_MASK_LOCK};
    // For Ctrl (0x04) with NumLock on Mod2 (0x10) the masks grabbed are 0x04, 0x06, 0x14 and 0x16.
    if (numLock)
        locks.insert(locks.end(), {numLock, static_cast<std::uint16_t>(numLock | XCB_MOD_MASK_LOCK)});
    // All requests go out before the first answer is awaited, which saves a round trip for each.
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint16_t lock : locks)
        cookies.push_back(xcb_grab_key_checked(c, 0, FRoot, static_cast<std::uint16_t>(modifiers | lock), FKeyCode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool taken = false;
    FGrabbed.clear();
    // Cookie i belongs to locks[i]; only the grabs that succeeded are noted, for Ungrab.
    for (size_t i = 0; i < cookies.size(); ++i) {
        std::unique_ptr<xcb_generic_error_t, FreeDeleter> error(xcb_request_check(c, cookies[i]));
        if (error)
            taken = true;
        else
            FGrabbed.push_back(static_cast<std::uint16_t>(modifiers | locks[i]));
    }
    // A single refusal gives back the rest, or the key would work in some lock states and not in
    // others.
    if (taken) {
        Ungrab(c);
        DebugMsg(kDebugError, "hot key %#06x not registered: another program holds it", FKey);
        return;
    }
    FRegistered = true;
    HeldKeys().insert({FRoot, FKeyCode, FModifiers});
    qGuiApp->installNativeEventFilter(this);
}

void TVxHotKey::Unregister()
{
    if (!FRegistered)
        return;
    FRegistered = false;
    HeldKeys().erase({FRoot, FKeyCode, FModifiers});
    // The object may outlive the application; then neither a filter nor a connection is left to
    // deal with.
    if (qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
    if (xcb_connection_t* c = QtConnection())
        Ungrab(c);
}

// Waits until the server has let the keys go, so that they are free for
// others once this returns.
void TVxHotKey::Ungrab(xcb_connection_t* c)
{
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint16_t m : FGrabbed)
        cookies.push_back(xcb_ungrab_key_checked(c, FKeyCode, FRoot, m));
    // Every request is checked, which forces the wait; an error is freed and otherwise ignored.
    for (xcb_void_cookie_t cookie : cookies)
        std::free(xcb_request_check(c, cookie));
    FGrabbed.clear();
}

// Every event goes on to Qt afterwards.
bool TVxHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!FRegistered || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks an event sent through SendEvent; the type is in the lower seven.
    if ((event->response_type & 0x7F) != XCB_KEY_PRESS)
        return false;
    const auto* press = static_cast<const xcb_key_press_event_t*>(message);
    // The state also carries the mouse buttons, which must not spoil the match. Ctrl with NumLock
    // on Mod2 arrives as 0x14; without the ignored 0x12 it is 0x04, equal to FModifiers.
    constexpr std::uint16_t kKeyboardModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL |
                                                 XCB_MOD_MASK_1 | XCB_MOD_MASK_2 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 |
                                                 XCB_MOD_MASK_5;
    const std::uint16_t state = press->state & kKeyboardModifiers & ~FIgnoredModifiers;
    if (press->event == FRoot && press->detail == FKeyCode && state == FModifiers && OnHotKey)
        OnHotKey(this);
    return false;
}

} // namespace vx
