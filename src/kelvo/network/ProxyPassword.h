// The proxy password of the network settings: kept in the desktop's keyring
// like the login password; only where no keyring answers is it kept, in the
// login password's encoded form, in the current user's encrypted store
// (User network\proxypass2), never in the unencrypted Main store. A password
// an older build left in Main network\proxypass moves to the keyring, or into
// the user's store, at the first read. Main thread only; each call waits for
// the keyring's answer while the Qt event loop runs.
#pragma once

#include "platform/text/WideString.h"

namespace vx::host {

WideString ReadProxyPassword();
// An empty password removes the keyring entry and the store's key.
void WriteProxyPassword(const WideString& password);
// Has the configuration's LoadProfile take the proxy password from here.
void InstallProxyPasswordReader();

} // namespace vx::host
