// Mouse events sent straight to a widget, and the application made before
// a fixture's widgets, for the capture tests. Main thread only.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include "kelvo/GuiTestApp.h"

namespace vxtest {

// A first base of fixtures whose members are widgets.
struct GuiAppFirst {
    GuiAppFirst() { GuiApp(); }
};

inline void SendMouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button = Qt::NoButton,
                      Qt::MouseButtons buttons = Qt::NoButton)
{
    QMouseEvent event(type, QPointF(p), w->mapToGlobal(QPointF(p)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Hover at `from`, press, move to `to`, release.
inline void Drag(QWidget* w, QPoint from, QPoint to, Qt::MouseButton button = Qt::LeftButton)
{
    SendMouse(w, QEvent::MouseMove, from);
    SendMouse(w, QEvent::MouseButtonPress, from, button, button);
    SendMouse(w, QEvent::MouseMove, to, Qt::NoButton, button);
    SendMouse(w, QEvent::MouseButtonRelease, to, button, Qt::NoButton);
}

inline void Click(QWidget* w, QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
    SendMouse(w, QEvent::MouseMove, at);
    SendMouse(w, QEvent::MouseButtonPress, at, button, button);
    SendMouse(w, QEvent::MouseButtonRelease, at, button, Qt::NoButton);
}

} // namespace vxtest
