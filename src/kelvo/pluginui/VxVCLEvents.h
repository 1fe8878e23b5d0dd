// Events of the wrapped objects reach plugin sinks after the program's own
// handling: signals are connected when the wrapper is made (after the
// program's slots), and input, focus, show, hide, resize, close, activation,
// paint, shortcut and wheel events come from the program's application object
// once Qt delivered them, with
// the values the widget left in them. Drag, dock and menu drawing events
// never fire. Main thread only.
#pragma once

#include "kelvo/pluginui/VxVCLComObject.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace vx::host {

// Makes the application object tell the wrappers (once; needs TVxApplication).
void InstallEventForwarding();
// What the application object calls after each event.
void DeliverToWatchers(QObject* receiver, QEvent* event);

// The key code of a key event as the type library counts keys (virtual-key
// codes); 0 for a key the table does not know.
std::int32_t VirtualKeyOf(int qtKey);
// The first character a key press typed (a surrogate pair stays whole);
// empty when it typed none.
WideString TypedCharacter(const QString& text);
struct TVxPoint {
    std::int32_t x;
    std::int32_t y;
};
TVxPoint MousePosition(QEvent* event);
bool Accepted(QEvent* event);

// The input, focus and mouse events of a control, for any event interface E
// that has them (each present member is used), with Sender as sender.
template <class E, class S>
void ForwardControlEvent(TVxVCLComObject& wrapper, S* sender, QEvent* event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
        if constexpr (requires { &E::OnEnter; })
            wrapper.Fire(&E::OnEnter, sender);
        break;
    case QEvent::FocusOut:
        if constexpr (requires { &E::OnExit; })
            wrapper.Fire(&E::OnExit, sender);
        break;
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if constexpr (requires { &E::OnKeyDown; })
            wrapper.Fire(&E::OnKeyDown, sender, VirtualKeyOf(key->key()));
        if constexpr (requires { &E::OnKeyPress; }) {
            const WideString typed = TypedCharacter(key->text());
            if (!typed.empty())
                wrapper.Fire(&E::OnKeyPress, sender, typed);
        }
        break;
    }
    case QEvent::KeyRelease:
        if constexpr (requires { &E::OnKeyUp; })
            wrapper.Fire(&E::OnKeyUp, sender, VirtualKeyOf(static_cast<QKeyEvent*>(event)->key()));
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if constexpr (requires { &E::OnMouseDown; }) {
            const TVxPoint p = MousePosition(event);
            wrapper.Fire(&E::OnMouseDown, sender, p.x, p.y);
        }
        break;
    case QEvent::MouseMove:
        if constexpr (requires { &E::OnMouseMove; }) {
            const TVxPoint p = MousePosition(event);
            wrapper.Fire(&E::OnMouseMove, sender, p.x, p.y);
        }
        break;
    case QEvent::MouseButtonRelease:
        if constexpr (requires { &E::OnMouseUp; }) {
            const TVxPoint p = MousePosition(event);
            wrapper.Fire(&E::OnMouseUp, sender, p.x, p.y);
        }
        break;
    case QEvent::ContextMenu:
        if constexpr (requires { &E::OnContextPopup; })
            wrapper.Fire(&E::OnContextPopup, sender, Accepted(event) ? VARIANT_TRUE : VARIANT_FALSE);
        break;
    default:
        break;
    }
}

// The input events with clicks: OnClick on the left mouse button's release
// (before OnMouseUp; the right button gives OnContextPopup instead),
// OnDblClick after OnMouseDown of a double click.
template <class E, class S>
void ForwardClicks(TVxVCLComObject& wrapper, S* sender, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        wrapper.Fire(&E::OnClick, sender);
    ForwardControlEvent<E>(wrapper, sender, event);
    if constexpr (requires { &E::OnDblClick; })
        if (event->type() == QEvent::MouseButtonDblClick)
            wrapper.Fire(&E::OnDblClick, sender);
}

// Holds the events a key press causes in a control (its change, a
// selection) until the key press itself was heard, so that sinks hear
// OnKeyDown and OnKeyPress first, as the key came first. It only marks the
// key press; every event still comes after Qt delivered it.
class TVxKeyHold : public QObject {
public:
    explicit TVxKeyHold(QObject* control);
    // Runs the event now, or after the key press that is being delivered.
    void Run(std::function<void()> fire);
    // Call after forwarding each event of the control: runs what a key press held.
    void AfterEvent(QEvent* event);
    // True while a key press of the control is being delivered.
    bool InKey() const { return FInKey; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool FInKey = false;
    std::vector<std::function<void()>> FHeld;
};

} // namespace vx::host
