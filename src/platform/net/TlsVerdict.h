// The check of a server certificate: trusted chain, name, dates. A failed
// check is a verdict, not an error: the session decides whether to go on.
#pragma once

#include <openssl/types.h>

#include <ctime>
#include <string>

namespace vx {

enum TSSLVerifyError { SVE_NONE = 0, SVE_CNAME = 1, SVE_NOTVALIDYET = 2, SVE_EXPIRED = 3, SVE_UNTRUSTED = 4 };

struct TlsVerdict {
    TSSLVerifyError result = SVE_NONE;
    // The message of the last failed check; empty when all passed.
    std::string text;
    // SHA-256 of the certificate, upper-case hex pairs joined by ":".
    std::string fingerprint;
    // The subject as one line ("/C=../CN=..").
    std::string subject;
    // The certificate names the server.
    bool nameMatches = false;
    // The certificate in DER form, as a user would accept it.
    std::string certificate;

    bool Ok() const noexcept { return result == SVE_NONE; }
};

// Checks in this order, each failure replacing the one before: the chain
// (`chainError` is the verification's X509_V_ERR code, X509_V_OK when the
// chain is trusted), the name (subjectAltName, else CN), not before, not after.
TlsVerdict CheckCertificate(X509* certificate, long chainError, const std::string& serverName, std::time_t now);

// Local date-time text of a certificate time.
std::string CertificateTimeText(std::time_t when);

} // namespace vx
