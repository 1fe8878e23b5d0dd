// Where LoadProfile takes the proxy password from: the program's network
// settings put it in the desktop's keyring and set the reader here; without
// one it is read from Main network\proxypass. Main thread only.
#pragma once

#include "platform/text/WideString.h"

#include <functional>

namespace vx::host {

using TProxyPasswordReader = std::function<WideString()>;
// An empty reader brings back the store's key.
void SetProxyPasswordReader(TProxyPasswordReader reader);

} // namespace vx::host
