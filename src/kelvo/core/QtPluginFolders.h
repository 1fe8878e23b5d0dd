// The folders of Qt's own plugins beside the program (platforms, image
// formats, icon engines, styles, platform themes...), which Qt searches as
// well as its installed folder. Any thread; the program asks before it makes
// its application.
#pragma once

#include <string>

namespace vx::host {

// Empty when every such folder present beside the program, and every file
// in it, passes the trust check of modules (none ships with the program, so
// normally none is there); else what the user is told, in English, naming
// the first folder or file at fault. The program does not start then: Qt loads from those folders
// while it makes the application, before anything could leave them out.
std::string UntrustedQtPluginFolders();

} // namespace vx::host
