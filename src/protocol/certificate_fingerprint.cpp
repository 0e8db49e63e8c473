/*
 * Hashes an X.509 certificate with SHA-256 and renders the digest as text; the file variant parses
 * the PEM and hands the result to the in-memory one, so both give comparable strings.
 */
#include "protocol/certificate_fingerprint.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace ark {

std::string certificateFingerprint(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Failure shows only as an empty string, so a caller has to tell that apart from a real
    // fingerprint.
    if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), digest, &size) != 1)
        return {};
    // Upper-case pairs joined by ':', the form openssl prints.
    char* hex = OPENSSL_buf2hexstr(digest, static_cast<long>(size));
    if (hex == nullptr) return {};
    std::string text(hex);
    // OpenSSL allocated this string and ownership passed here, so it is released with OpenSSL's
    // own free once copied.
    OPENSSL_free(hex);
    return text;
}

Result<std::string> certificateFileFingerprint(const std::filesystem::path& pemFile) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(pemFile.c_str(), "r"),
                                                        BIO_free);
    if (!bio) return fail("open " + pemFile.string() + ": " + std::strerror(errno));
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!certificate) return fail(pemFile.string() + ": no PEM certificate");
    return certificateFingerprint(certificate.get());
}

}  // namespace ark
