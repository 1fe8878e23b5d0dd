// Main thread only.
#include "pluginui/VxVCLEvents.h"

#include "pluginui/VxVCLBind.h"

#include "Components/VxComponent/VxShortCut.h"
#include "kelvo/crash/ReportingApplication.h"

#include <QContextMenuEvent>
#include <QMouseEvent>

namespace vx::host {

namespace {

// Works as an allow-list: a type not named here, such as a paint or timer event, never reaches the
// watchers. A control that must react to another event type needs it added here first.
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
    // The mask keeps the low 8 bits, so whatever the shortcut value carries above the key code is
    // dropped.
    return KeyCombinationToShortCut(QKeyCombination(static_cast<Qt::Key>(qtKey))) & 0xFF;
}

WideString TypedCharacter(const QString& text)
{
    if (text.isEmpty())
        return {};
    // A character beyond 16 bits takes two UTF-16 units, so a leading surrogate pair stays whole.
    // Other text yields one unit: "ab" gives "a".
    const qsizetype n = text.size() > 1 && text[0].isHighSurrogate() && text[1].isLowSurrogate() ? 2 : 1;
    return FromQt(text.left(n));
}

// The event must be a context-menu or mouse event, since the type decides an unchecked cast.
// Fractional mouse positions are rounded to whole pixels.
TVxPoint MousePosition(QEvent* event)
{
    if (event->type() == QEvent::ContextMenu) {
        const QPoint p = static_cast<QContextMenuEvent*>(event)->pos();
        return {p.x(), p.y()};
    }
    const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
    return {p.x(), p.y()};
}

bool Accepted(QEvent* event) { return event->isAccepted(); }

} // namespace vx::host
