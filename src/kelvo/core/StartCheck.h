// What the program judges at its start, before any window: its own file, the
// libraries it was loaded with from its own folders, and the files beside it
// that name servers, addresses, secrets or modules (config.ini and
// ConfigData/System.dat). Main thread, after the folders are set.
#pragma once

#include <string>

namespace vx::host {

// Empty when every one passes the trust check of modules; else what the user
// is told, in English, one line per file refused, naming the file and why.
// The program does not start then, as for a refused XMPP module.
std::string RefusedAtStart();

} // namespace vx::host
