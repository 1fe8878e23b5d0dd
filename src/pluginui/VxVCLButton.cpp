// Main thread only.
#include "pluginui/VxVCLButton.h"

#include "pluginui/VxVCLComFactory.h"
#include "pluginui/VxVCLEvents.h"

namespace vx::host {

TVxVCLButton::TVxVCLButton(QObject* control) : IVxVCLButtonAuto(control)
{
    QPushButton& button = GetControl();
    // Taken from the signal and not from mouse events, so a press by keyboard or a call of click()
    // fires OnClick as well.
    Listen(&button, &QAbstractButton::clicked, [this] { Fire(&IVxVCLEVENTButton::OnClick, Sender()); });
    WatchEvents();
}

void TVxVCLButton::AfterEvent(QEvent* event) { ForwardControlEvent<IVxVCLEVENTButton>(*this, Sender(), event); }

} // namespace vx::host
