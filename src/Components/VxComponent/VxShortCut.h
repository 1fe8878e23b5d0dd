// Hot keys as 16-bit shortcuts (virtual-key code in the low byte, 0x2000 Shift,
// 0x4000 Ctrl, 0x8000 Alt), as the configuration stores them, and their X11
// keysyms and Qt keys. Pure functions, any thread.
#pragma once

#include <QKeyCombination>

#include <cstdint>

namespace vx {

inline constexpr std::uint16_t scShift = 0x2000;
inline constexpr std::uint16_t scCtrl = 0x4000;
inline constexpr std::uint16_t scAlt = 0x8000;
inline constexpr std::uint16_t scModifiers = scShift | scCtrl | scAlt;

// The X11 keysym of a virtual key; 0 for a key the table does not know.
std::uint32_t VirtualKeyToKeySym(std::uint8_t vk);
// The virtual key of a keysym (either case of a letter); 0 when none.
std::uint8_t KeySymToVirtualKey(std::uint32_t keysym);

// The Qt key and modifiers of a shortcut (keypad keys with KeypadModifier);
// Qt::Key_unknown for a key the table does not know.
QKeyCombination ShortCutToKeyCombination(std::uint16_t shortcut);
// The shortcut of a Qt key with its Shift, Ctrl and Alt; 0 when the key has none.
std::uint16_t KeyCombinationToShortCut(QKeyCombination combination);

} // namespace vx
