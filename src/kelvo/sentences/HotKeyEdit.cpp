// Main thread only.
#include "kelvo/sentences/HotKeyEdit.h"

#include "Components/VxComponent/VxShortCut.h"

#include <QKeyEvent>
#include <QKeySequence>

namespace vx::host {

namespace {

// The shortcut bits of Shift, Ctrl and Alt.
std::uint16_t ModifierBits(Qt::KeyboardModifiers modifiers)
{
    // The conversion works on a whole combination, so the letter A is lent to it and its key code
    // masked off again: Ctrl with Shift gives 0x6000. The keypad flag is no part of a shortcut and
    // is removed first.
    return KeyCombinationToShortCut(QKeyCombination(modifiers & ~Qt::KeypadModifier, Qt::Key_A)) & scModifiers;
}

bool IsModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr;
}

} // namespace

WideString SentenceShortCutText(std::uint16_t shortcut)
{
    if (shortcut == 0)
        return {};
    if ((shortcut & 0xFF) != 0) {
        const QKeyCombination combination = ShortCutToKeyCombination(shortcut);
        if (combination.key() != Qt::Key_unknown)
            return QKeySequence(combination).toString(QKeySequence::NativeText).toStdU16String();
    }
    // Modifiers alone (or a key the table does not know): the modifiers' names.
    const Qt::KeyboardModifiers modifiers =
        ShortCutToKeyCombination(static_cast<std::uint16_t>((shortcut & scModifiers) | 'A')).keyboardModifiers();
    // The modifiers are written with an A that is then cut off: "Ctrl+Shift+A" becomes
    // "Ctrl+Shift+". A key code without a known key follows as a decimal number.
    QString text = QKeySequence(QKeyCombination(modifiers, Qt::Key_A)).toString(QKeySequence::NativeText);
    text.chop(1);
    if ((shortcut & 0xFF) != 0)
        text += QString::number(shortcut & 0xFF);
    return text.toStdU16String();
}

TVxHotKeyEdit::TVxHotKeyEdit(QWidget* parent) : QLineEdit(parent)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    // Without an input method the keys arrive as key events and are not composed into text.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    ShowText(0);
}

void TVxHotKeyEdit::SetHotKey(std::uint16_t value)
{
    FHotKey = value;
    ShowText(value);
}

void TVxHotKeyEdit::ShowText(std::uint16_t shortcut)
{
    // Changes the display only. FHotKey stays, which lets the key handlers show held modifiers and
    // return to the value later.
    setText(QString::fromStdU16String(SentenceShortCutText(shortcut)));
}

bool TVxHotKeyEdit::event(QEvent* event)
{
    // Keys that would otherwise be taken by the dialog (Escape stays its).
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt send the combination on as an ordinary key press instead
        // of triggering a shortcut with it.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void TVxHotKeyEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Shift does not count here, because Backtab is Shift+Tab. With Ctrl or Alt, Tab goes on below
    // like other keys.
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && !(modifiers & (Qt::ControlModifier | Qt::AltModifier))) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // Left unaccepted, so that it travels up to the dialog.
    if (key == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    event->accept();
    if (IsModifierKey(key)) {
        ShowText(ModifierBits(modifiers));
        return;
    }
    // With a modifier held, these two keys are not a command to clear and can become the value
    // themselves.
    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && ModifierBits(modifiers) == 0) {
        SetHotKey(0);
        return;
    }
    const std::uint16_t shortcut =
        KeyCombinationToShortCut(QKeyCombination(modifiers, static_cast<Qt::Key>(key)));
    // A zero low byte means that the key has no code; the display then returns to the stored
    // value.
    if ((shortcut & 0xFF) != 0)
        SetHotKey(shortcut);
    else
        ShowText(FHotKey);
}

void TVxHotKeyEdit::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
    // Releasing Shift while Ctrl is held shows Ctrl alone; releasing the last modifier brings the
    // stored value back.
    if (IsModifierKey(event->key()))
        ShowText(ModifierBits(event->modifiers()) != 0 ? ModifierBits(event->modifiers()) : FHotKey);
}

void TVxHotKeyEdit::focusOutEvent(QFocusEvent* event)
{
    // Modifiers may still be held when the focus goes, and their release is then not seen here, so
    // the stored value is shown again first. OnExit runs last, as its handler may change the value
    // or open a message box.
    ShowText(FHotKey);
    QLineEdit::focusOutEvent(event);
    // Another window coming to the front is no leaving of the field.
    if (OnExit && event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        OnExit();
}

} // namespace vx::host
