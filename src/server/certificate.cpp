/*
 * Creates a self-signed P-256 certificate with its key as two PEM files, and reads such a pair
 * back. On creation the key comes first, because the certificate embeds its public half and is
 * signed with its private half; both exist in memory before a file is touched, so a failure up to
 * that point leaves the directory as it was. Loading parses each file and then checks that the two
 * belong together. OpenSSL objects are held in unique_ptrs with their own free functions, so early
 * returns release them.
 */
#include "server/certificate.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <string>
#include <system_error>

#include "core/error.h"

namespace ark {

namespace {

// 31,536,000 seconds, which still fits where long has 32 bits.
constexpr long kValiditySeconds = 365L * 24 * 60 * 60;
constexpr std::string_view kOrganisation = "Corvane Ostrel";

using PKeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using EncoderPtr = std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)>;

Result<PKeyPtr> generateKey() {
    PKeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key) return fail("EC key generation failed");
    return key;
}

// X509_add_ext stores a copy, so the extension made here is freed whether or not it was added. The
// position -1 appends it after those already present.
bool addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    if (!ext) return false;
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return added;
}

Result<X509Ptr> buildCertificate(EVP_PKEY* key) {
    X509Ptr cert(X509_new(), X509_free);
    if (!cert) return fail("X509_new failed");
    // This pointer belongs to the certificate and must not be freed. Entries added through it
    // change the subject in place, and the same name is then set as the issuer, which makes the
    // certificate self-issued.
    X509_NAME* name = X509_get_subject_name(cert.get());
    // One reading of the clock for both ends, so that the validity is exactly 365 days.
    std::time_t now = std::time(nullptr);
    // The chain stops at the first call that fails. The issuer is set last because it copies the
    // name, which must already hold its entry.
    bool ok =
        X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1 &&
        X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, &now) != nullptr &&
        X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, kValiditySeconds, &now) != nullptr &&
        X509_set_pubkey(cert.get(), key) == 1 &&
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(kOrganisation.data()),
                                   static_cast<int>(kOrganisation.size()), -1, 0) == 1 &&
        X509_set_issuer_name(cert.get(), name) == 1;
    if (!ok) return fail("certificate fields could not be set");

    // The context names this certificate as both issuer and subject, and has no configuration
    // database for extension values to refer to.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    ok = addExtension(cert.get(), &ctx, NID_key_usage,
                      "critical,digitalSignature,keyEncipherment") &&
         addExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth") &&
         addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE") &&
         addExtension(cert.get(), &ctx, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    if (!ok) return fail("certificate extensions could not be set");

    // Signing comes last because the signature covers the fields and extensions set above; a later
    // change would invalidate it. Success returns the signature's length, not 1, hence the test
    // against zero.
    if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) return fail("certificate signing failed");
    return cert;
}

// Describes the current errno, so call it straight after the failing call, before anything else
// can overwrite the value.
std::string systemError(const std::filesystem::path& path) {
    return path.string() + ": " + std::error_code(errno, std::system_category()).message();
}

// The view points into the BIO's own buffer: it is valid only while the BIO lives and is not
// written to again.
std::string_view bioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return {data, static_cast<std::size_t>(size)};
}

// Replaces the file's content in place. The mode counts only when the file is created, and the
// umask can narrow it.
Status writeFile(const std::filesystem::path& path, std::string_view text, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return fail(systemError(path));
    bool ok = true;
    // A write may take only part of the text, so the loop resumes at the first unwritten byte:
    // after 100 of 250 bytes, the next call offers 150. An interrupted call is repeated; an empty
    // text writes nothing and succeeds.
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // close stands first in the expression so that the descriptor is released even after a failed
    // write, and its own error counts as a failure too.
    ok = ::close(fd) == 0 && ok;
    if (!ok) return fail("writing " + path.string() + " failed");
    return {};
}

Status writeCertificate(const std::filesystem::path& path, X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return fail("PEM encoding failed");
    return writeFile(path, bioText(bio.get()), 0666);
}

// The SEC 1 form ("EC PRIVATE KEY") is the key type's own structure. The secure memory BIO wipes
// the encoded key when it is freed.
Status writePrivateKey(const std::filesystem::path& path, EVP_PKEY* key) {
    EncoderPtr encoder(OSSL_ENCODER_CTX_new_for_pkey(key, OSSL_KEYMGMT_SELECT_ALL, "PEM",
                                                     "type-specific", nullptr),
                       OSSL_ENCODER_CTX_free);
    BioPtr bio(BIO_new(BIO_s_secmem()), BIO_free);
    if (!encoder || !bio || OSSL_ENCODER_to_bio(encoder.get(), bio.get()) != 1)
        return fail("PEM encoding failed");
    // An older key file keeps its mode through O_TRUNC; the key must stay owner-only.
    if (::chmod(path.c_str(), 0600) != 0 && errno != ENOENT) return fail(systemError(path));
    return writeFile(path, bioText(bio.get()), 0600);
}

Status makeCertificatePair(const std::filesystem::path& dir) {
    auto key = generateKey();
    if (!key) return std::unexpected(key.error());
    auto cert = buildCertificate(key->get());
    if (!cert) return std::unexpected(cert.error());
    if (auto written = writeCertificate(dir / kCertFileName, cert->get()); !written) return written;
    return writePrivateKey(dir / kKeyFileName, key->get());
}

Result<BioPtr> openPem(const std::filesystem::path& path) {
    BioPtr bio(BIO_new_file(path.c_str(), "r"), BIO_free);
    if (!bio) return fail("open " + systemError(path));
    return bio;
}

}  // namespace

void ensureCert(const std::filesystem::path& dir) {
    std::error_code ec;
    // With the error_code overload a failed lookup does not throw but reads as "not there", so
    // creation is attempted.
    if (std::filesystem::exists(dir / kCertFileName, ec)) return;
    // Failures are not reported here: the HTTPS service names them when it loads the pair.
    (void)makeCertificatePair(dir);
}

Result<CertificatePair> loadCertificatePair(const std::filesystem::path& dir) {
    CertificatePair pair;
    auto certBio = openPem(dir / kCertFileName);
    if (!certBio) return std::unexpected(certBio.error());
    pair.certificate.reset(PEM_read_bio_X509(certBio->get(), nullptr, nullptr, nullptr));
    if (!pair.certificate) return fail("failed to find any PEM data in certificate input");

    auto keyBio = openPem(dir / kKeyFileName);
    if (!keyBio) return std::unexpected(keyBio.error());
    // This reader accepts several private key encodings, among them the "EC PRIVATE KEY" form that
    // writePrivateKey produces.
    pair.key.reset(PEM_read_bio_PrivateKey(keyBio->get(), nullptr, nullptr, nullptr));
    if (!pair.key) return fail("failed to find any PEM data in key input");

    // Compares the certificate's public key with that of the private key, which catches two intact
    // files that come from different pairs.
    if (X509_check_private_key(pair.certificate.get(), pair.key.get()) != 1)
        return fail("private key does not match public key");
    return pair;
}

}  // namespace ark
