// The program's message and question boxes, flashing and closing the modal
// dialog in front. Main thread only.
#pragma once

#include "platform/text/WideString.h"

#include <string>

class QWidget;

namespace vx::host {

// Kinds: 0 information, 1 error, 2 warning, any other no icon. Each box is
// owned by the program's active window, stays on top and comes to the front.
// The text is plain: it shows as written, markup included.
void ShowMessageBox(const WideString& caption, const WideString& text, int kind);
void ShowMessageBoxA(const std::string& caption, const std::string& text, int kind);
// OK and Cancel; true when OK was chosen.
bool ConfirmBox(const WideString& caption, const WideString& text, int kind);
// Yes and No; true when Yes was chosen.
bool AskYesNo(const WideString& caption, const WideString& text, int kind);

// Closes (as Cancel) the modal dialog in front, if there is one.
void CloseModalDialog();
// Asks the desktop to draw attention to the window until it is activated.
void FlashFormWindow(QWidget* window);

} // namespace vx::host
