// The question after a login the session ended for the server's certificate.
// Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"

namespace vx::host {

// Shows the server, the refused certificate's fingerprint and why it was
// refused, and asks whether to trust exactly that certificate for that
// server. True when the user accepted and the session took it (the caller
// logs in again); false when the last connection refused no certificate, the
// user declined, or the session did not take it (the caller shows the login
// frame).
bool AskToAcceptCertificate(IVxXMPPSession* session);

} // namespace vx::host
