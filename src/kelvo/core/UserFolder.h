// The folder of a user inside ConfigDataPath, named after the bare JID.
// Main thread only (reads ConfigDataPath).
#pragma once

#include "platform/text/WideString.h"

#include <string>

namespace vx::host {

// ConfigDataPath + the JID, with "[" + four hexadecimal digits of the JID's
// CRC-16 + "]" when it has capital letters; a JID of more than 100 characters
// has its longer part cut so that the name stays at 100 characters, the CRC
// then being that of the part cut off. No trailing "/".
std::string GetUserFolder(WideStringView jid);

// A user key that can name a folder inside ConfigDataPath: not empty, no "/",
// not "." or "..".
bool IsPlainUserKey(WideStringView key);

} // namespace vx::host
