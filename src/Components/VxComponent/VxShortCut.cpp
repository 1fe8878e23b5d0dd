// One table maps each virtual key to its keysym and Qt key; letters, digits and
// function keys follow from their ranges.
#include "Components/VxComponent/VxShortCut.h"

#include <X11/keysym.h>

#include <array>

namespace vx {

namespace {

// One key in its three codings. The keypad flag separates keys that share a Qt key: 0x6D and 0xBD
// are both Qt::Key_Minus, and only the first is a keypad key. A vk of 0 is kept free as the mark
// for "not found".
struct KeyEntry {
    std::uint8_t vk;
    std::uint32_t keysym;
    Qt::Key qtKey;
    bool keypad;
};

// Searched from the front in both directions, so a keysym, or a Qt key together with its keypad
// flag, must stay unique here or the later entry is never found in reverse.
constexpr std::array kKeys{
    KeyEntry{0x08, XK_BackSpace, Qt::Key_Backspace, false},
    KeyEntry{0x09, XK_Tab, Qt::Key_Tab, false},
    KeyEntry{0x0C, XK_Clear, Qt::Key_Clear, false},
    KeyEntry{0x0D, XK_Return, Qt::Key_Return, false},
    KeyEntry{0x13, XK_Pause, Qt::Key_Pause, false},
    KeyEntry{0x1B, XK_Escape, Qt::Key_Escape, false},
    KeyEntry{0x20, XK_space, Qt::Key_Space, false},
    KeyEntry{0x21, XK_Prior, Qt::Key_PageUp, false},
    KeyEntry{0x22, XK_Next, Qt::Key_PageDown, false},
    KeyEntry{0x23, XK_End, Qt::Key_End, false},
    KeyEntry{0x24, XK_Home, Qt::Key_Home, false},
    KeyEntry{0x25, XK_Left, Qt::Key_Left, false},
    KeyEntry{0x26, XK_Up, Qt::Key_Up, false},
    KeyEntry{0x27, XK_Right, Qt::Key_Right, false},
    KeyEntry{0x28, XK_Down, Qt::Key_Down, false},
    KeyEntry{0x2C, XK_Print, Qt::Key_Print, false},
    KeyEntry{0x2D, XK_Insert, Qt::Key_Insert, false},
    KeyEntry{0x2E, XK_Delete, Qt::Key_Delete, false},
    KeyEntry{0x5D, XK_Menu, Qt::Key_Menu, false},
    KeyEntry{0x6A, XK_KP_Multiply, Qt::Key_Asterisk, true},
    KeyEntry{0x6B, XK_KP_Add, Qt::Key_Plus, true},
    KeyEntry{0x6D, XK_KP_Subtract, Qt::Key_Minus, true},
    KeyEntry{0x6E, XK_KP_Decimal, Qt::Key_Period, true},
    KeyEntry{0x6F, XK_KP_Divide, Qt::Key_Slash, true},
    KeyEntry{0x90, XK_Num_Lock, Qt::Key_NumLock, false},
    KeyEntry{0x91, XK_Scroll_Lock, Qt::Key_ScrollLock, false},
    KeyEntry{0xBA, XK_semicolon, Qt::Key_Semicolon, false},
    KeyEntry{0xBB, XK_equal, Qt::Key_Equal, false},
    KeyEntry{0xBC, XK_comma, Qt::Key_Comma, false},
    KeyEntry{0xBD, XK_minus, Qt::Key_Minus, false},
    KeyEntry{0xBE, XK_period, Qt::Key_Period, false},
    KeyEntry{0xBF, XK_slash, Qt::Key_Slash, false},
    KeyEntry{0xC0, XK_grave, Qt::Key_QuoteLeft, false},
    KeyEntry{0xDB, XK_bracketleft, Qt::Key_BracketLeft, false},
    KeyEntry{0xDC, XK_backslash, Qt::Key_Backslash, false},
    KeyEntry{0xDD, XK_bracketright, Qt::Key_BracketRight, false},
    KeyEntry{0xDE, XK_apostrophe, Qt::Key_Apostrophe, false},
};

// Ranges: '0'..'9', 'A'..'Z', the keypad digits and F1..F24.
struct KeyRange {
    std::uint8_t firstVk;
    std::uint8_t count;
    std::uint32_t firstKeysym;
    int firstQtKey;
    bool keypad;
};

// A range works only while its keys are consecutive in all three codings. Letters start at the
// lower-case keysym XK_a, although the Qt key is Qt::Key_A; KeySymToVirtualKey relies on this.
constexpr std::array kRanges{
    KeyRange{0x30, 10, XK_0, Qt::Key_0, false},
    KeyRange{0x41, 26, XK_a, Qt::Key_A, false},
    KeyRange{0x60, 10, XK_KP_0, Qt::Key_0, true},
    KeyRange{0x70, 24, XK_F1, Qt::Key_F1, false},
};

KeyEntry Lookup(std::uint8_t vk)
{
    for (const KeyEntry& e : kKeys)
        if (e.vk == vk)
            return e;
    for (const KeyRange& r : kRanges)
        if (vk >= r.firstVk && vk < r.firstVk + r.count) {
            // The same offset is applied to each coding: 0x74 lies 4 after 0x70, giving XK_F5 and
            // Qt::Key_F5.
            const int i = vk - r.firstVk;
            return {vk, r.firstKeysym + static_cast<std::uint32_t>(i), static_cast<Qt::Key>(r.firstQtKey + i),
                    r.keypad};
        }
    // Callers recognise a miss by vk 0 or keysym 0.
    return {0, 0, Qt::Key_unknown, false};
}

} // namespace

std::uint32_t VirtualKeyToKeySym(std::uint8_t vk)
{
    return Lookup(vk).keysym;
}

std::uint8_t KeySymToVirtualKey(std::uint32_t keysym)
{
    // Upper-case letters are folded first, because the ranges hold only lower-case ones: XK_C
    // becomes XK_c, then 0x41 + 2 = 0x43.
    if (keysym >= XK_A && keysym <= XK_Z)
        keysym += XK_a - XK_A;
    for (const KeyEntry& e : kKeys)
        if (e.keysym == keysym)
            return e.vk;
    for (const KeyRange& r : kRanges)
        if (keysym >= r.firstKeysym && keysym < r.firstKeysym + r.count)
            return static_cast<std::uint8_t>(r.firstVk + (keysym - r.firstKeysym));
    return 0;
}

QKeyCombination ShortCutToKeyCombination(std::uint16_t shortcut)
{
    // The low byte alone picks the key: 0x4043 looks up 0x43 and, with the scCtrl bit, becomes
    // Ctrl+C. An unknown key drops its modifiers too.
    const KeyEntry e = Lookup(static_cast<std::uint8_t>(shortcut & 0xFF));
    if (e.vk == 0)
        return QKeyCombination(Qt::Key_unknown);
    Qt::KeyboardModifiers modifiers;
    if (shortcut & scShift)
        modifiers |= Qt::ShiftModifier;
    if (shortcut & scCtrl)
        modifiers |= Qt::ControlModifier;
    if (shortcut & scAlt)
        modifiers |= Qt::AltModifier;
    // Keeps the way back exact: without this flag 0x6D would return from KeyCombinationToShortCut
    // as 0xBD.
    if (e.keypad)
        modifiers |= Qt::KeypadModifier;
    return QKeyCombination(modifiers, e.qtKey);
}

std::uint16_t KeyCombinationToShortCut(QKeyCombination combination)
{
    const bool keypad = combination.keyboardModifiers().testFlag(Qt::KeypadModifier);
    std::uint8_t vk = 0;
    // The keypad flag must agree as well as the key, so a combination with KeypadModifier matches
    // keypad entries only.
    for (const KeyEntry& e : kKeys)
        if (e.qtKey == combination.key() && e.keypad == keypad) {
            vk = e.vk;
            break;
        }
    // Tried only while the table gave nothing. Qt::Key_5 becomes 0x65 with the keypad flag and
    // 0x35 without it.
    for (const KeyRange& r : kRanges)
        if (!vk && r.keypad == keypad && combination.key() >= r.firstQtKey &&
            combination.key() < r.firstQtKey + r.count)
            vk = static_cast<std::uint8_t>(r.firstVk + (combination.key() - r.firstQtKey));
    // Modifiers without a known key give 0, never a shortcut made of modifier bits alone.
    if (!vk)
        return 0;
    std::uint16_t shortcut = vk;
    // Only these three modifiers have a bit; others, such as Meta, are left out of the result.
    const Qt::KeyboardModifiers m = combination.keyboardModifiers();
    if (m & Qt::ShiftModifier)
        shortcut |= scShift;
    if (m & Qt::ControlModifier)
        shortcut |= scCtrl;
    if (m & Qt::AltModifier)
        shortcut |= scAlt;
    return shortcut;
}

} // namespace vx
