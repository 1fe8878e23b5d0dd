// Main thread only.
#include "kelvo/base/Frame.h"

#include "kelvo/base/Translate.h"

#include <QEvent>

namespace vx::host {

// Translates the frame when Qt polishes it, before first display, and still passes every event on
// to QWidget.
TVxFrame::TVxFrame(QWidget* owner) : QWidget(owner) {}

bool TVxFrame::event(QEvent* e)
{
    if (e->type() == QEvent::Polish)
        TranslateComponent(this);
    return QWidget::event(e);
}

} // namespace vx::host
