// What the data listeners (XML console, logs) may see of a stream text: the
// payloads of authentication, registration and password change, and the
// password an app start carries, are replaced by "[redacted]".
#pragma once

#include "platform/text/WideString.h"

namespace vx {

// The text with the content of SASL "auth" and "response" elements and of
// "password", "digest" and "hash" elements (and password fields of forms) in
// "jabber:iq:auth" and "jabber:iq:register", of "certificate" elements of
// the apps service, and of room passwords (a join's, an invitation's, the
// bookmarks' "password" and a room configuration's secret), replaced.
WideString RedactSecrets(WideStringView text);

} // namespace vx
