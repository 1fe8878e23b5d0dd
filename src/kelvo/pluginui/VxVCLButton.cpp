// Main thread only.
#include "kelvo/pluginui/VxVCLButton.h"

#include "kelvo/pluginui/VxVCLComFactory.h"
#include "kelvo/pluginui/VxVCLEvents.h"

namespace vx::host {

// The constructor wires the button to its sinks twice: clicks through a connection that ends with
// the wrapper, other events through WatchEvents, which leads to AfterEvent.
TVxVCLButton::TVxVCLButton(QObject* control) : IVxVCLButtonAuto(control)
{
    QPushButton& button = GetControl();
    Listen(&button, &QAbstractButton::clicked, [this] { Fire(&IVxVCLEVENTButton::OnClick, Sender()); });
    WatchEvents();
}

void TVxVCLButton::AfterEvent(QEvent* event) { ForwardControlEvent<IVxVCLEVENTButton>(*this, Sender(), event); }

} // namespace vx::host
