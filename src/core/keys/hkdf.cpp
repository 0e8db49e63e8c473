/*
 * Runs OpenSSL's HKDF and hands back a key of kKeySize bytes; the text overload views its
 * characters as bytes and calls the other. A failure inside OpenSSL ends the process, so callers
 * have no error to check.
 */
#include "core/keys/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdlib>
#include <memory>

#include "core/crypto/crypto.h"

namespace ark {
namespace {

// One deleter serves both handle types, picked by overload. The context is declared after the
// algorithm in Hkdf, so it is freed first.
struct KdfDeleter {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

// A failing derivation means a broken crypto library; no key can be trusted after that.
[[noreturn]] void derivationFailure() {
    std::abort();
}

}  // namespace

SecretBytes Hkdf(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> info) {
    std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) derivationFailure();
    std::unique_ptr<EVP_KDF_CTX, KdfDeleter> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) derivationFailure();
    // A writable array, since the parameter constructor takes a plain char pointer; the size 0
    // passed below makes OpenSSL measure the string itself.
    char digest[] = "SHA256";
    // OpenSSL takes the octet strings through non-const pointers but only reads them.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()),
                                          ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                          const_cast<std::uint8_t*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    // The size of this buffer is also the output length asked of the derivation.
    SecretBytes key(kKeySize);
    if (EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) != 1) derivationFailure();
    return key;
}

SecretBytes Hkdf(std::span<const std::uint8_t> ikm, std::string_view info) {
    return Hkdf(ikm, std::span(reinterpret_cast<const std::uint8_t*>(info.data()), info.size()));
}

}  // namespace ark
