/*
 * Turns a server certificate and the result of its chain check into a verdict with a message for
 * the user. The fingerprint, subject and DER copy are collected before the checks, so a failed
 * verdict carries them too. The helpers that read the certificate return an empty string or zero
 * when OpenSSL fails, and do not throw. The current time is a parameter, so the dates can be
 * checked for a chosen moment.
 */
#include "platform/net/TlsVerdict.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace vx {

namespace {

std::string Fingerprint(X509* certificate)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (X509_digest(certificate, EVP_sha256(), md, &n) != 1)
        return {};
    std::string out;
    char hex[4];
    for (unsigned int i = 0; i < n; ++i) {
        // The first byte has no colon: bytes 0A and FF give "0A:FF". Four characters hold the
        // colon, two digits and the terminator.
        std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", md[i]);
        out += hex;
    }
    return out;
}

std::string Subject(X509* certificate)
{
    char* text = X509_NAME_oneline(X509_get_subject_name(certificate), nullptr, 0);
    std::string out = text ? text : "";
    OPENSSL_free(text);
    return out;
}

std::string Der(X509* certificate)
{
    // Null makes i2d_X509 allocate the buffer; otherwise it would write through the pointer and
    // advance it.
    unsigned char* der = nullptr;
    const int n = i2d_X509(certificate, &der);
    if (n <= 0)
        return {};
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return out;
}

std::time_t ToTime(const ASN1_TIME* t)
{
    std::tm tm{};
    // Zero stands for 1970, so a certificate with an unreadable end date counts as expired.
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return 0;
    // The fields are in UTC; mktime would shift them by the local offset.
    return ::timegm(&tm);
}

} // namespace

std::string CertificateTimeText(std::time_t when)
{
    std::tm tm{};
    ::localtime_r(&when, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

TlsVerdict CheckCertificate(X509* certificate, long chainError, const std::string& serverName, std::time_t now)
{
    TlsVerdict v;
    if (!certificate) {
        v.result = SVE_UNTRUSTED;
        v.text = "Certificate is not trusted: the server sent no certificate";
        return v;
    }
    v.fingerprint = Fingerprint(certificate);
    v.subject = Subject(certificate);
    v.certificate = Der(certificate);

    if (chainError != X509_V_OK) {
        v.result = SVE_UNTRUSTED;
        v.text = std::string("Certificate is not trusted: ") + X509_verify_cert_error_string(chainError);
    }
    // subjectAltName DNS names first; the CN only when there are none.
    v.nameMatches = !serverName.empty() &&
                    X509_check_host(certificate, serverName.data(), serverName.size(),
                                    X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
    // `nameMatches` keeps this outcome even when a date check replaces the result: an expired
    // certificate for another host ends as SVE_EXPIRED with `nameMatches` false.
    if (!v.nameMatches) {
        v.result = SVE_CNAME;
        v.text = "Certificate does not match host: " + v.subject;
    }
    const std::time_t notBefore = ToTime(X509_get0_notBefore(certificate));
    const std::time_t notAfter = ToTime(X509_get0_notAfter(certificate));
    if (notBefore > now) {
        v.result = SVE_NOTVALIDYET;
        v.text = "Certificate not valid until " + CertificateTimeText(notBefore);
    }
    // Both limits are inclusive: a certificate is still valid in the very second of `notAfter`.
    if (now > notAfter) {
        v.result = SVE_EXPIRED;
        v.text = "Certificate expired on " + CertificateTimeText(notAfter);
    }
    return v;
}

} // namespace vx
