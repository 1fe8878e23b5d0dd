// kelvo-demo portal: the demo's stand-in of the organisation's web portal on
// 127.0.0.1. Main thread only.
#pragma once

#include <QString>

#include <string>

namespace vx::demo {

// The one account the stand-in signs on.
struct TDemoPortalAccount {
    QString Name;
    QString Domain;
    QString Password;
};

// Serves until the process that started it ends (or a quit signal): files
// under `folder`, its address ("http://127.0.0.1:<port>") written to
// `urlFile` once it answers there. The exit code.
int RunDemoPortal(int argc, char** argv, const std::string& folder, const std::string& urlFile,
                  TDemoPortalAccount account);

} // namespace vx::demo
