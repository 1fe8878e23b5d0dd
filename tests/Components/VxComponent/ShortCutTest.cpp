// Shortcuts, keysyms and Qt keys: the one table read both ways.
#include "Components/VxComponent/VxShortCut.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace {

using namespace vx;

// One key in three notations. The shortcut holds the virtual key in its low byte and the modifiers
// above it; the keysym names the bare key without modifiers.
struct KeyCase {
    std::uint16_t shortcut;
    std::uint32_t keysym;
    QKeyCombination qt;
};

// The keypad modifier is what separates keys that share a Qt key: 0x6D and 0xBD both give
// Key_Minus, and only the first carries it.
const KeyCase kKeys[] = {
    {'A' | scCtrl | scAlt, XK_a, QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_A)},
    {'Z' | scShift, XK_z, QKeyCombination(Qt::ShiftModifier, Qt::Key_Z)},
    {'0', XK_0, QKeyCombination(Qt::Key_0)},
    {0x70 | scCtrl, XK_F1, QKeyCombination(Qt::ControlModifier, Qt::Key_F1)},
    {0x87, XK_F24, QKeyCombination(Qt::Key_F24)},
    {0x60 | scAlt, XK_KP_0, QKeyCombination(Qt::AltModifier | Qt::KeypadModifier, Qt::Key_0)},
    {0x6D, XK_KP_Subtract, QKeyCombination(Qt::KeypadModifier, Qt::Key_Minus)},
    {0xBD | scShift | scCtrl | scAlt, XK_minus,
     QKeyCombination(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier, Qt::Key_Minus)},
    {0x2C, XK_Print, QKeyCombination(Qt::Key_Print)},
    {0x20 | scCtrl, XK_space, QKeyCombination(Qt::ControlModifier, Qt::Key_Space)},
    {0xDE, XK_apostrophe, QKeyCombination(Qt::Key_Apostrophe)},
};

TEST(ShortCut, TableRoundTrips)
{
    for (const KeyCase& k : kKeys) {
        SCOPED_TRACE(testing::Message() << std::hex << k.shortcut);
        // Drops the modifiers, so 0x70 | scCtrl is looked up as 0x70.
        const auto vk = static_cast<std::uint8_t>(k.shortcut & 0xFF);
        EXPECT_EQ(VirtualKeyToKeySym(vk), k.keysym);
        EXPECT_EQ(KeySymToVirtualKey(k.keysym), vk);
        EXPECT_EQ(ShortCutToKeyCombination(k.shortcut), k.qt);
        EXPECT_EQ(KeyCombinationToShortCut(k.qt), k.shortcut);
    }
    // Every virtual key the table knows comes back from its keysym and its Qt key.
    for (int vk = 1; vk < 256; ++vk) {
        const std::uint32_t keysym = VirtualKeyToKeySym(static_cast<std::uint8_t>(vk));
        if (!keysym)
            continue;
        // The reverse lookup gives one result, so two virtual keys sharing a keysym would fail
        // here for one of them.
        EXPECT_EQ(KeySymToVirtualKey(keysym), vk) << vk;
        EXPECT_EQ(KeyCombinationToShortCut(ShortCutToKeyCombination(static_cast<std::uint16_t>(vk))), vk) << vk;
    }
}

TEST(ShortCut, UnknownKeysGiveNothing)
{
    EXPECT_EQ(VirtualKeyToKeySym(0), 0u);
    EXPECT_EQ(VirtualKeyToKeySym(0xFF), 0u);
    // The table gives XK_a for 'A', so the capital keysym works in this direction only.
    EXPECT_EQ(KeySymToVirtualKey(XK_A), 'A'); // capital letters map too
    EXPECT_EQ(KeySymToVirtualKey(XK_Hyper_L), 0);
    // Modifiers alone leave the virtual key at 0, which has no Qt key.
    EXPECT_EQ(ShortCutToKeyCombination(scCtrl).key(), Qt::Key_unknown);
    // An unknown key gives 0 as a whole; the Ctrl modifier is not kept on its own.
    EXPECT_EQ(KeyCombinationToShortCut(QKeyCombination(Qt::ControlModifier, Qt::Key_Launch0)), 0);
    // "*" typed on the main keyboard is not the keypad key.
    EXPECT_EQ(KeyCombinationToShortCut(QKeyCombination(Qt::Key_Asterisk)), 0);
}

} // namespace
