/*
 * Builds the two sealing forms the key code uses: Seal and Open under a shared symmetric key, Box
 * and OpenBox towards an X25519 public key. A box makes an ephemeral key pair, derives a one-time
 * key from the shared secret through BoxKey, and puts the ephemeral public key in front of the
 * sealed message. OpenBox reaches the same key from the other private key and hands the rest to
 * Open. Opening failures all come back as one error, which does not tell the cause.
 */
#include "core/keys/sealing.h"

#include <string>
#include <string_view>

#include "core/keys/hkdf.h"
#include "core/keys/x25519.h"

namespace ark {
namespace {

std::unexpected<Error> authFailed() {
    return fail(std::string(kAuthFailed));
}

}  // namespace

Result<Bytes> Seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> aad) {
    return aesGcmEncrypt(key, message, aad);
}

Result<SecretBytes> Open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> blob,
                         std::span<const std::uint8_t> aad) {
    // A sealed empty message is exactly this long, so only shorter blobs are turned away here.
    if (blob.size() < kNonceSize + kTagSize) return authFailed();
    auto opened = aesGcmDecrypt(key, blob, aad);
    if (!opened) return authFailed();
    return opened;
}

SecretBytes BoxKey(std::span<const std::uint8_t> shared,
                   std::span<const std::uint8_t> ephemeralPublic,
                   std::span<const std::uint8_t> recipient) {
    // The label and both public keys enter the derivation, so a box key belongs to this use, this
    // ephemeral key and this recipient. Their order must stay the same, or existing boxes no
    // longer open.
    constexpr std::string_view label = "arkwell box v1";
    SecretBytes info(label.begin(), label.end());
    info.insert(info.end(), ephemeralPublic.begin(), ephemeralPublic.end());
    info.insert(info.end(), recipient.begin(), recipient.end());
    return Hkdf(shared, info);
}

Result<Bytes> BoxWith(const BoxRandomness& randomness, std::span<const std::uint8_t> recipient,
                      std::span<const std::uint8_t> message, std::span<const std::uint8_t> aad) {
    // The fixed-size span below takes kNonceSize bytes from the pointer unchecked, so a shorter
    // nonce would be read past its end.
    if (randomness.nonce.size() != kNonceSize) return fail("box: a nonce is 12 bytes");
    auto ephemeralPublic = X25519PublicKey(randomness.ephemeralKey);
    if (!ephemeralPublic) return std::unexpected(ephemeralPublic.error());
    auto shared = X25519SharedSecret(randomness.ephemeralKey, recipient);
    if (!shared) return std::unexpected(shared.error());
    const SecretBytes boxKey = BoxKey(*shared, *ephemeralPublic, recipient);
    auto sealed = aesGcmEncryptWithNonce(
        boxKey, std::span<const std::uint8_t, kNonceSize>(randomness.nonce.data(), kNonceSize),
        message, aad);
    if (!sealed) return std::unexpected(sealed.error());
    // Moved from only now, because BoxKey above still needed it.
    Bytes box = std::move(*ephemeralPublic);
    box.insert(box.end(), sealed->begin(), sealed->end());
    return box;
}

Result<Bytes> Box(std::span<const std::uint8_t> recipient, std::span<const std::uint8_t> message,
                  std::span<const std::uint8_t> aad) {
    return BoxWith({GenerateSecretBytes(kX25519KeySize), GenerateRandomBytes(kNonceSize)},
                   recipient, message, aad);
}

Result<SecretBytes> OpenBox(std::span<const std::uint8_t> privateKey,
                            std::span<const std::uint8_t> publicKey,
                            std::span<const std::uint8_t> box, std::span<const std::uint8_t> aad) {
    // The length check comes first because first() and subspan() on a box that is too short are
    // undefined behaviour.
    if (box.size() < kBoxOverhead || publicKey.size() != kX25519KeySize) return authFailed();
    const auto ephemeralPublic = box.first(kX25519KeySize);
    auto shared = X25519SharedSecret(privateKey, ephemeralPublic);
    if (!shared) return authFailed();
    const SecretBytes boxKey = BoxKey(*shared, ephemeralPublic, publicKey);
    return Open(boxKey, box.subspan(kX25519KeySize), aad);
}

}  // namespace ark
