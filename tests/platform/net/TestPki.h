// Certificates made by the tests: an authority, server certificates signed
// by it or self-signed, with chosen names and dates, written as PEM files.
#pragma once

#include <openssl/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vxtest {

struct X509Free {
    void operator()(X509* p) const noexcept;
};
struct KeyFree {
    void operator()(EVP_PKEY* p) const noexcept;
};

struct TestCert {
    std::unique_ptr<X509, X509Free> cert;
    std::unique_ptr<EVP_PKEY, KeyFree> key;
};

struct CertSpec {
    std::string cn = {};
    std::vector<std::string> dnsNames = {};
    long notBefore = -3600;          // seconds from now
    long notAfter = 30L * 24 * 3600; // seconds from now
    bool ca = false;
};

// Signed by `issuer`, or self-signed when there is none.
TestCert MakeCert(const CertSpec& spec, const TestCert* issuer = nullptr);

// The certificate, then the key (encrypted with AES when a password is given).
void WritePem(const std::filesystem::path& file, const TestCert& cert, bool withKey = false,
              const std::string& password = {});

// What WritePem wrote with the key (no password).
TestCert ReadPem(const std::filesystem::path& file);

// SHA-256 of the DER form, as "AB:CD:..".
std::string Sha256Fingerprint(const TestCert& cert);

} // namespace vxtest
