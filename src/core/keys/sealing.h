#pragma once

#include <cstdint>
#include <span>

#include "core/crypto/crypto.h"
#include "core/crypto/secret_bytes.h"
#include "core/error.h"

namespace ark {

// Seal(K, m, aad): random nonce, AES-256-GCM ciphertext, tag.
[[nodiscard]] Result<Bytes> Seal(std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> message,
                                 std::span<const std::uint8_t> aad);
// Open(K, blob, aad); every failure, a short blob included, is kAuthFailed.
[[nodiscard]] Result<SecretBytes> Open(std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> blob,
                                       std::span<const std::uint8_t> aad);

// The randomness of one box: its ephemeral private key and its nonce.
struct BoxRandomness {
    SecretBytes ephemeralKey;
    Bytes nonce;
};

inline constexpr std::size_t kBoxOverhead = 32 + kNonceSize + kTagSize;

// Box(P, m, aad): seals m to the holder of the private key of P; E ‖ Seal(k, m, aad).
[[nodiscard]] Result<Bytes> Box(std::span<const std::uint8_t> recipient,
                                std::span<const std::uint8_t> message,
                                std::span<const std::uint8_t> aad);
// The same with the randomness given, for fixed test vectors.
[[nodiscard]] Result<Bytes> BoxWith(const BoxRandomness& randomness,
                                    std::span<const std::uint8_t> recipient,
                                    std::span<const std::uint8_t> message,
                                    std::span<const std::uint8_t> aad);
// OpenBox(x, P, box, aad), P the recipient's own public key; every failure is kAuthFailed.
[[nodiscard]] Result<SecretBytes> OpenBox(std::span<const std::uint8_t> privateKey,
                                          std::span<const std::uint8_t> publicKey,
                                          std::span<const std::uint8_t> box,
                                          std::span<const std::uint8_t> aad);
// k = HKDF(z, "arkwell box v1" ‖ E ‖ P), shown for the vectors.
[[nodiscard]] SecretBytes BoxKey(std::span<const std::uint8_t> shared,
                                 std::span<const std::uint8_t> ephemeralPublic,
                                 std::span<const std::uint8_t> recipient);

}  // namespace ark
