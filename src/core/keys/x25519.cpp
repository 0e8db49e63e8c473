/*
 * Wraps OpenSSL's X25519 for raw 32-byte keys, deriving public keys and shared secrets. Both
 * functions load the private key through privateKeyOf, and the smart pointers free the OpenSSL
 * objects on every return path. Failures come back as errors, never as partly filled keys.
 */
#include "core/keys/x25519.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace ark {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

Result<PkeyPtr> privateKeyOf(std::span<const std::uint8_t> privateKey) {
    if (privateKey.size() != kX25519KeySize) return fail("x25519: a private key is 32 bytes");
    // OpenSSL returns null on failure, which the pointer can hold; unique_ptr does not call its
    // deleter on null.
    PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(),
                                             privateKey.size()),
                &EVP_PKEY_free);
    if (!key) return fail("x25519: private key refused");
    return key;
}

}  // namespace

Result<Bytes> X25519PublicKey(std::span<const std::uint8_t> privateKey) {
    auto key = privateKeyOf(privateKey);
    if (!key) return std::unexpected(key.error());
    Bytes publicKey(kX25519KeySize);
    // Passed as the buffer's capacity and overwritten with the length written, hence the second
    // check after the call.
    std::size_t size = publicKey.size();
    if (EVP_PKEY_get_raw_public_key(key->get(), publicKey.data(), &size) != 1 ||
        size != kX25519KeySize) {
        return fail("x25519: public key failed");
    }
    return publicKey;
}

Result<SecretBytes> X25519SharedSecret(std::span<const std::uint8_t> privateKey,
                                       std::span<const std::uint8_t> peerPublicKey) {
    auto key = privateKeyOf(privateKey);
    if (!key) return std::unexpected(key.error());
    if (peerPublicKey.size() != kX25519KeySize) return fail("x25519: a public key is 32 bytes");
    PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKey.data(),
                                             peerPublicKey.size()),
                 &EVP_PKEY_free);
    if (!peer) return fail("x25519: public key refused");
    // The context is bound to our own private key; the peer's key joins it only after derive_init,
    // the order OpenSSL requires.
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key->get(), nullptr), &EVP_PKEY_CTX_free);
    SecretBytes shared(kX25519KeySize);
    std::size_t size = shared.size();
    // OpenSSL itself refuses an all-zero result; the check below holds whatever it does.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), shared.data(), &size) != 1 || size != kX25519KeySize ||
        std::ranges::all_of(shared, [](std::uint8_t byte) { return byte == 0; })) {
        return fail("x25519: public key of small order");
    }
    return shared;
}

}  // namespace ark
