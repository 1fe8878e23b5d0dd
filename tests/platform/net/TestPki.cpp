/*
 * Makes X.509 certificates with fresh P-256 keys through OpenSSL, stores and loads them as PEM and
 * prints their fingerprints. MakeCert fills in the names, dates and key first, adds the extensions
 * that are derived from them, and signs last. A TestCert owns its certificate and key through the
 * two deleters, while an issuer is only borrowed during the call. Extensions, signing and files
 * that fail raise std::runtime_error.
 */
#include "platform/net/TestPki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace vxtest {

void X509Free::operator()(X509* p) const noexcept { X509_free(p); }
void KeyFree::operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }

namespace {

// The value is in OpenSSL's configuration syntax. The context names the subject and the issuer,
// because "hash" and "keyid" are worked out from those certificates rather than from the text.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext)
        throw std::runtime_error("extension");
    // Position -1 appends. The certificate takes a copy, so the extension is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

} // namespace

TestCert MakeCert(const CertSpec& spec, const TestCert* issuer)
{
    // Shared by all calls, so certificates from the same issuer get different serial numbers.
    static long serial = 1;
    TestCert out;
    out.key.reset(EVP_EC_gen("P-256"));
    out.cert.reset(X509_new());
    X509* c = out.cert.get();
    // The field counts from zero: 2 stands for version 3, the one that allows extensions.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
    X509_gmtime_adj(X509_getm_notBefore(c), spec.notBefore);
    X509_gmtime_adj(X509_getm_notAfter(c), spec.notAfter);
    X509_set_pubkey(c, out.key.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(spec.cn.c_str()), -1,
                               -1, 0);
    // Without an issuer the certificate is its own, so the subject must be complete before its
    // name is copied as the issuer's.
    X509* issuerCert = issuer ? issuer->cert.get() : c;
    X509_set_issuer_name(c, X509_get_subject_name(issuerCert));
    AddExtension(c, issuerCert, NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "CA:FALSE");
    if (spec.ca)
        AddExtension(c, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The hash is taken from the public key, which therefore has to be set already.
    AddExtension(c, issuerCert, NID_subject_key_identifier, "hash");
    // Copies the key identifier of the issuer, which is there because MakeCert gives one to each
    // certificate.
    if (issuer)
        AddExtension(c, issuerCert, NID_authority_key_identifier, "keyid");
    // The names a and b become "DNS:a,DNS:b". With no names the extension is left out altogether,
    // which is what lets a test rely on the common name.
    if (!spec.dnsNames.empty()) {
        std::string san;
        for (const auto& n : spec.dnsNames)
            san += (san.empty() ? "DNS:" : ",DNS:") + n;
        AddExtension(c, issuerCert, NID_subject_alt_name, san);
    }
    // The signature covers all the fields above, so nothing may be changed after it.
    if (!X509_sign(c, issuer ? issuer->key.get() : out.key.get(), EVP_sha256()))
        throw std::runtime_error("sign");
    return out;
}

void WritePem(const std::filesystem::path& file, const TestCert& cert, bool withKey, const std::string& password)
{
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f)
        throw std::runtime_error("open " + file.string());
    PEM_write_X509(f, cert.cert.get());
    if (withKey) {
        // With no cipher the key is written unencrypted.
        const EVP_CIPHER* cipher = password.empty() ? nullptr : EVP_aes_128_cbc();
        PEM_write_PKCS8PrivateKey(f, cert.key.get(), cipher, password.empty() ? nullptr : password.c_str(),
                                  static_cast<int>(password.size()), nullptr, nullptr);
    }
    std::fclose(f);
}

TestCert ReadPem(const std::filesystem::path& file)
{
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f)
        throw std::runtime_error("open " + file.string());
    TestCert out;
    // Read in the order in which WritePem wrote them, as both calls go on from the same file
    // position.
    out.cert.reset(PEM_read_X509(f, nullptr, nullptr, nullptr));
    out.key.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    // Checked after the file is closed, so the exception leaves no open handle behind.
    if (!out.cert || !out.key)
        throw std::runtime_error("read " + file.string());
    return out;
}

std::string Sha256Fingerprint(const TestCert& cert)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    X509_digest(cert.cert.get(), EVP_sha256(), md, &n);
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        // Room for a colon, two digits and the terminating zero. The 32 bytes of SHA-256 give 32 *
        // 3 - 1 = 95 characters, as the first has no colon.
        char hex[4];
        std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", md[i]);
        out += hex;
    }
    return out;
}

} // namespace vxtest
