// An input field that takes a key combination instead of text: the 16-bit
// shortcut (virtual-key code in the low byte, 0x2000 Shift, 0x4000 Ctrl,
// 0x8000 Alt) of the keys pressed in it, shown as the desktop writes it.
// Main thread only.
#pragma once

#include "platform/text/WideString.h"

#include <QLineEdit>

#include <cstdint>
#include <functional>

namespace vx::host {

// A shortcut as the desktop writes it ("Ctrl+Shift+A"); empty for 0; the
// modifiers alone end with "+".
WideString SentenceShortCutText(std::uint16_t shortcut);

class TVxHotKeyEdit : public QLineEdit {
public:
    explicit TVxHotKeyEdit(QWidget* parent = nullptr);

    std::uint16_t HotKey() const { return FHotKey; }
    void SetHotKey(std::uint16_t value);

    // Called when the keyboard focus leaves the field within its window.
    std::function<void()> OnExit;

protected:
    // Any key with its Shift, Ctrl and Alt becomes the value (keys the
    // shortcut table does not know are ignored); Backspace or Delete alone
    // empties the field; Tab moves on. Modifiers held alone show, and leave
    // the value as it was once released.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    void ShowText(std::uint16_t shortcut);

    std::uint16_t FHotKey = 0;
};

} // namespace vx::host
