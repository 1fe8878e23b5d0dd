/*
 * Reports the combo box's list opening and closing through signals, each sent after Qt's own
 * handling.
 */
#include "Components/VxComponent/VxPlainControls.h"

namespace vx {

void TVxComboBox::showPopup()
{
    QComboBox::showPopup();
    emit DroppedDown();
}

void TVxComboBox::hidePopup()
{
    // Read before the base call hides the list; closing an already closed one emits nothing.
    const bool wasOpen = view() && view()->isVisible();
    QComboBox::hidePopup();
    if (wasOpen)
        emit ClosedUp();
}

} // namespace vx
