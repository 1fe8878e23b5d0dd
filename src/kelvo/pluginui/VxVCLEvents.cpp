// Main thread only.
#include "kelvo/pluginui/VxVCLEvents.h"

#include "kelvo/pluginui/VxVCLBind.h"

#include "Components/VxComponent/VxShortCut.h"
#include "kelvo/crash/ReportingApplication.h"

#include <QContextMenuEvent>
#include <QMouseEvent>

namespace vx::host {

namespace {

// Passes a fixed list of event types on to the wrappers once Qt has delivered them, and gives the
// wrappers the helpers that turn Qt's keys, text and positions into the values sinks get. A type
// missing from the list never reaches a wrapper's AfterEvent by this path, so a new case there
// needs its entry here too. TVxKeyHold works on both sides of a delivery: its filter marks a key
// press beforehand, and its AfterEvent releases what was held.
void AfterNotify(QObject* receiver, QEvent* event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::ContextMenu:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Resize:
    case QEvent::Close:
    case QEvent::ActionAdded:
    case QEvent::ActionChanged:
    case QEvent::ActionRemoved:
    // The form's own events.
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::Paint:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel:
        DeliverToWatchers(receiver, event);
        break;
    default:
        break;
    }
}

} // namespace

void InstallEventForwarding() { TVxApplication::SetAfterNotify(&AfterNotify); }

std::int32_t VirtualKeyOf(int qtKey)
{
    // The modifier keys themselves (no shortcut key has them).
    switch (qtKey) {
    case Qt::Key_Shift:
        return 0x10;
    case Qt::Key_Control:
        return 0x11;
    case Qt::Key_Alt:
        return 0x12;
    case Qt::Key_CapsLock:
        return 0x14;
    case Qt::Key_Meta:
        return 0x5B;
    default:
        break;
    }
    // Only the low byte, the key itself, is kept; modifier bits above it are dropped.
    return KeyCombinationToShortCut(QKeyCombination(static_cast<Qt::Key>(qtKey))) & 0xFF;
}

WideString TypedCharacter(const QString& text)
{
    if (text.isEmpty())
        return {};
    const qsizetype n = text.size() > 1 && text[0].isHighSurrogate() && text[1].isLowSurrogate() ? 2 : 1;
    return FromQt(text.left(n));
}

TVxPoint MousePosition(QEvent* event)
{
    // A context menu event is no QMouseEvent and needs its own cast. Every other type is cast to
    // QMouseEvent unchecked, so callers may pass mouse events only.
    if (event->type() == QEvent::ContextMenu) {
        const QPoint p = static_cast<QContextMenuEvent*>(event)->pos();
        return {p.x(), p.y()};
    }
    const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
    return {p.x(), p.y()};
}

bool Accepted(QEvent* event) { return event->isAccepted(); }

TVxKeyHold::TVxKeyHold(QObject* control) { control->installEventFilter(this); }

void TVxKeyHold::Run(std::function<void()> fire)
{
    if (FInKey)
        FHeld.push_back(std::move(fire));
    else
        fire();
}

void TVxKeyHold::AfterEvent(QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return;
    // The mark goes first, so an event that a held sink causes runs at once and is not left
    // waiting for the next key press.
    FInKey = false;
    // The list is moved out before it runs: a sink may cause a new Run, and growing the vector
    // during the loop would invalidate it.
    const std::vector<std::function<void()>> held = std::move(FHeld);
    FHeld.clear();
    for (const auto& fire : held)
        fire();
}

bool TVxKeyHold::eventFilter(QObject* watched, QEvent* event)
{
    (void)watched;
    if (event->type() == QEvent::KeyPress)
        FInKey = true;
    // False lets the key press go on to the control; the filter only observes.
    return false;
}

} // namespace vx::host
