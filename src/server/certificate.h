#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/error.h"

namespace ark {

inline constexpr std::string_view kCertFileName = "cert.pem";
inline constexpr std::string_view kKeyFileName = "key.pem";

// Makes a self-signed TLS certificate ("cert.pem") and its private key ("key.pem", owner-only)
// in dir unless "cert.pem" is already there. Reports nothing: a missing or broken pair shows up
// when the HTTPS service loads it.
void ensureCert(const std::filesystem::path& dir = ".");

struct CertificatePair {
    std::unique_ptr<X509, decltype(&X509_free)> certificate{nullptr, X509_free};
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
};

// Reads "cert.pem" and "key.pem" from dir; fails when either is missing or unreadable, holds no
// PEM block of its kind, or the key does not belong to the certificate.
[[nodiscard]] Result<CertificatePair> loadCertificatePair(const std::filesystem::path& dir);

}  // namespace ark
