// The question after a login the session ended for the server's certificate.
// Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"

namespace vx::host {

enum class TCertificateAnswer {
    NotAsked, // the last connection refused no certificate the user could accept
    Accepted, // the user trusts it and the session took it: log in again
    Declined, // the user did not trust it (or the session did not take it)
};

// Shows the server, the refused certificate's fingerprint and why it was
// refused, and asks whether to trust exactly that certificate for that
// server from now on.
TCertificateAnswer AskToAcceptCertificate(IVxXMPPSession* session);

} // namespace vx::host
