// kelvo-demo portal: the demo's stand-in of the organisation's web portal on
// 127.0.0.1. Main thread only.
#pragma once

#include <QString>

#include <string>

namespace vx::demo {

// The account the stand-in was started for.
struct TDemoPortalAccount {
    QString Name;
    QString Domain;
    QString Password;
};

// The file beside the server's ports.env where the demo's accounts are kept
// for the portal's sign-on ("portal-accounts").
std::string PortalAccountsFile(const std::string& portsFile);

// Records an account the demo made, so that the portal signs it on too: its
// name and a salted hash of its password, in a file only this user reads.
// An earlier record of the name is replaced. False when it cannot be written.
bool RecordPortalAccount(const std::string& accountsFile, const QString& name, const QString& password);

// Serves until the process that started it ends (or a quit signal): files
// under `folder`, its address ("http://127.0.0.1:<port>") written to
// `urlFile` once it answers there. It signs on `account` and every account
// recorded in `accountsFile`. The exit code.
int RunDemoPortal(int argc, char** argv, const std::string& folder, const std::string& urlFile,
                  const std::string& accountsFile, TDemoPortalAccount account);

} // namespace vx::demo
