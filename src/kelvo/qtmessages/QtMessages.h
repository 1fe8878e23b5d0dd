// Which of Qt's messages reach the terminal: only what a user can act on.
// Any thread.
#pragma once

#include <QString>
#include <QtGlobal>

namespace vx::host {

// Notes (debug and information) never do; warnings and worse do, except the
// known ones that only say the machine lacks something the program does well
// without (a sound server, say): those go to the debug log alone.
bool QtMessageForTerminal(QtMsgType type, const QString& text);

} // namespace vx::host
