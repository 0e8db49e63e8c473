#pragma once

#include <cstdint>
#include <span>

#include "core/crypto/secret_bytes.h"
#include "core/error.h"

namespace ark {

inline constexpr std::size_t kX25519KeySize = 32;

// pub(k): the X25519 public key of a 32-byte private key, used as given (the function clamps).
[[nodiscard]] Result<Bytes> X25519PublicKey(std::span<const std::uint8_t> privateKey);
// X25519(k, u); refuses a peer key of small order, whose shared secret is all zero.
[[nodiscard]] Result<SecretBytes> X25519SharedSecret(std::span<const std::uint8_t> privateKey,
                                                     std::span<const std::uint8_t> peerPublicKey);

}  // namespace ark
