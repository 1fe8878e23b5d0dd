// Handing an address to the desktop (browser, mail program, file viewer) from
// links the user clicks. Main thread only.
#pragma once

#include <QString>

namespace vx {

// Opens the address through QDesktopServices when it is safe to hand over:
// http, https and mailto addresses, and file addresses of paths the program
// made itself (its data folder, or a path given to AddOwnPath). Anything else
// (custom schemes, foreign files) may start a local program and is refused
// with a log line. True when the address was handed over and taken.
bool OpenUrlChecked(const QString& url);

// A file or folder the program wrote (a received file, an export), whose file
// addresses OpenUrlChecked may then open.
void AddOwnPath(const QString& path);

} // namespace vx
