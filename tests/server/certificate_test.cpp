#include "server/certificate.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "../core/vault_fixture.h"
#include "protocol/certificate_fingerprint.h"

namespace ark {
namespace {

using ark::testing::TempDir;

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

mode_t permissions(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct PKeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

std::unique_ptr<X509, X509Deleter> readCertificate(const std::filesystem::path& path) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
    if (!bio) return nullptr;
    return std::unique_ptr<X509, X509Deleter>(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

std::unique_ptr<EVP_PKEY, PKeyDeleter> readKey(const std::filesystem::path& path) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
    if (!bio) return nullptr;
    return std::unique_ptr<EVP_PKEY, PKeyDeleter>(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// Seconds from a to b.
long long secondsBetween(const ASN1_TIME* a, const ASN1_TIME* b) {
    int days = 0;
    int seconds = 0;
    EXPECT_EQ(ASN1_TIME_diff(&days, &seconds, a, b), 1);
    return days * 86400LL + seconds;
}

class CertificateTest : public ::testing::Test {
  protected:
    std::filesystem::path certPath() const { return dir.path() / kCertFileName; }
    std::filesystem::path keyPath() const { return dir.path() / kKeyFileName; }

    TempDir dir;
};

TEST_F(CertificateTest, MakesASelfSignedServerCertificate) {
    const std::time_t before = std::time(nullptr);
    ensureCert(dir.path());
    const std::time_t after = std::time(nullptr);

    const auto cert = readCertificate(certPath());
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(cert.get())), 1);

    const X509_NAME* subject = X509_get_subject_name(cert.get());
    ASSERT_EQ(X509_NAME_entry_count(subject), 1);
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, 0);
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), NID_organizationName);
    const ASN1_STRING* organisation = X509_NAME_ENTRY_get_data(entry);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(organisation)),
                          static_cast<std::size_t>(ASN1_STRING_length(organisation))),
              "Corvane Ostrel");
    EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(cert.get())), 0);

    EVP_PKEY* publicKey = X509_get0_pubkey(cert.get());
    ASSERT_NE(publicKey, nullptr);
    char group[64] = {};
    ASSERT_EQ(EVP_PKEY_get_group_name(publicKey, group, sizeof group, nullptr), 1);
    EXPECT_STREQ(group, "prime256v1");
    EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);
    EXPECT_EQ(X509_verify(cert.get(), publicKey), 1);

    EXPECT_EQ(secondsBetween(X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())),
              31'536'000);
    std::time_t earliest = before - 1;
    std::time_t latest = after + 1;
    EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(cert.get()), &earliest), 1);
    EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(cert.get()), &latest), -1);

    // X509_get_*_usage and the flags read the extensions that the certificate carries.
    EXPECT_EQ(X509_get_key_usage(cert.get()), KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT);
    EXPECT_EQ(X509_get_extended_key_usage(cert.get()), XKU_SSL_SERVER);
    const std::uint32_t flags = X509_get_extension_flags(cert.get());
    EXPECT_TRUE(flags & EXFLAG_BCONS);
    EXPECT_FALSE(flags & EXFLAG_CA);

    auto* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
    ASSERT_NE(names, nullptr);
    std::vector<std::string> found;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_DNS) {
            found.push_back("DNS:" + std::string(reinterpret_cast<const char*>(
                                         ASN1_STRING_get0_data(name->d.dNSName))));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* ip = name->d.iPAddress;
            const unsigned char* b = ASN1_STRING_get0_data(ip);
            found.push_back(ASN1_STRING_length(ip) == 4
                                ? "IP:" + std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                                      std::to_string(b[2]) + "." + std::to_string(b[3])
                                : "IP:other");
        } else {
            found.push_back("other");
        }
    }
    GENERAL_NAMES_free(names);
    EXPECT_EQ(found, (std::vector<std::string>{"DNS:localhost", "IP:127.0.0.1"}));
}

TEST_F(CertificateTest, WritesTheMatchingKeyAsOwnerOnlySec1Pem) {
    const mode_t previous = ::umask(0);
    ensureCert(dir.path());
    ::umask(previous);

    EXPECT_EQ(permissions(keyPath()), 0600);
    EXPECT_EQ(permissions(certPath()), 0666);
    const std::string keyText = readText(keyPath());
    EXPECT_TRUE(keyText.starts_with("-----BEGIN EC PRIVATE KEY-----\n")) << keyText.substr(0, 40);
    EXPECT_TRUE(readText(certPath()).starts_with("-----BEGIN CERTIFICATE-----\n"));

    const auto cert = readCertificate(certPath());
    const auto key = readKey(keyPath());
    ASSERT_NE(cert, nullptr);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
}

TEST_F(CertificateTest, LeftOverKeyFileIsMadeOwnerOnly) {
    std::ofstream(keyPath()) << "old";
    std::filesystem::permissions(
        keyPath(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                       std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    ensureCert(dir.path());
    EXPECT_EQ(permissions(keyPath()), 0600);
    EXPECT_NE(readKey(keyPath()), nullptr);
}

TEST_F(CertificateTest, ExistingCertificateIsKeptWithoutNewKey) {
    std::ofstream(certPath()) << "not even a certificate";
    ensureCert(dir.path());
    EXPECT_EQ(readText(certPath()), "not even a certificate");
    EXPECT_FALSE(std::filesystem::exists(keyPath()));
}

TEST_F(CertificateTest, EachPairHasItsOwnKey) {
    TempDir other;
    ensureCert(dir.path());
    ensureCert(other.path());
    EXPECT_NE(readText(keyPath()), readText(other.path() / kKeyFileName));
}

// The operator compares the console's line with what openssl prints for cert.pem. The openssl
// command is part of the test set-up (scripts/bootstrap test): without it this fails.
TEST_F(CertificateTest, FingerprintIsWhatOpensslPrints) {
    ensureCert(dir.path());
    auto fingerprint = certificateFileFingerprint(certPath());
    ASSERT_TRUE(fingerprint) << fingerprint.error().message;
    const std::string command =
        "openssl x509 -noout -fingerprint -sha256 -in '" + certPath().string() + "' 2>&1";
    FILE* openssl = popen(command.c_str(), "r");
    ASSERT_TRUE(openssl) << "cannot run " << command;
    std::string printed;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, openssl)) printed += buffer;
    const int status = pclose(openssl);
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ASSERT_EQ(exitCode, 0) << "`" << command
                           << "` failed (127: no openssl command; scripts/bootstrap test installs "
                              "it), printing:\n"
                           << printed;
    const auto equals = printed.find('=');
    ASSERT_NE(equals, std::string::npos) << "openssl printed no fingerprint:\n" << printed;
    EXPECT_EQ(printed.substr(equals + 1), *fingerprint + "\n");
    EXPECT_EQ(fingerprint->size(), 32u * 3 - 1);
}

TEST_F(CertificateTest, FingerprintOfAFileWithoutACertificateIsAnError) {
    EXPECT_EQ(certificateFileFingerprint(certPath()).error().message,
              "open " + certPath().string() + ": No such file or directory");
    std::ofstream(certPath()) << "not even a certificate";
    EXPECT_EQ(certificateFileFingerprint(certPath()).error().message,
              certPath().string() + ": no PEM certificate");
}

}  // namespace
}  // namespace ark
