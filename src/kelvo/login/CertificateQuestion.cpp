// Main thread only.
#include "kelvo/login/CertificateQuestion.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/language/Language.h"

#include <QString>

namespace vx::host {

// Shows the user the certificate a session refused and, on consent, passes the same server and
// fingerprint back to that session. The caller learns whether no question was shown, the
// certificate was declined, or the session took it.
TCertificateAnswer AskToAcceptCertificate(IVxXMPPSession* session)
{
    const ComPtr<IVxXMPPCertificateTrust> trust =
        session ? ComPtr<IVxXMPPSession>(session).As<IVxXMPPCertificateTrust>() : nullptr;
    // Reached for a null session as well as for one without the trust interface.
    if (!trust)
        return TCertificateAnswer::NotAsked;
    WideString server, fingerprint, reason;
    // Server and fingerprint are what the user would be agreeing to, so without either nothing is
    // asked. An empty reason is allowed and shown as "unknown".
    if (Failed(trust->Get_RefusedServer(&server)) || Failed(trust->Get_RefusedFingerprint(&fingerprint)) ||
        Failed(trust->Get_RefusedReason(&reason)) || server.empty() || fingerprint.empty())
        return TCertificateAnswer::NotAsked;
    const QString question =
        QString::fromStdU16String(
            TranslateText(u"The server's certificate could not be verified.\n\nServer: %1\nFingerprint: %2\n"
                          u"Reason: %3\n\nTrust exactly this certificate for this server from now on and log in?"))
            .arg(QString::fromStdU16String(server), QString::fromStdU16String(fingerprint),
                 QString::fromStdU16String(reason.empty() ? TranslateText(u"unknown") : reason));
    if (!ConfirmBox(AppName, question.toStdU16String(), 2)) {
        DebugMsg(kDebugNormal, "the user did not accept the certificate %s of %s", WideToUtf8(fingerprint).c_str(),
                 WideToUtf8(server).c_str());
        return TCertificateAnswer::Declined;
    }
    // Consent alone is not enough: if the session fails to take the certificate the answer is
    // Declined, so Accepted implies that this call succeeded.
    if (Failed(trust->AcceptCertificate(server, fingerprint))) {
        DebugMsg(kDebugError, "the session did not take the certificate %s of %s", WideToUtf8(fingerprint).c_str(),
                 WideToUtf8(server).c_str());
        return TCertificateAnswer::Declined;
    }
    DebugMsg(kDebugNormal, "the user accepted the certificate %s of %s", WideToUtf8(fingerprint).c_str(),
             WideToUtf8(server).c_str());
    return TCertificateAnswer::Accepted;
}

} // namespace vx::host
