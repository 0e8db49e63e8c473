#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/crypto/secret_bytes.h"
#include "core/error.h"

namespace ark {

inline constexpr int kTopStep = 10;

// The step a file of this stored level is sealed at: 1 for 0 and below, 10 above 10.
[[nodiscard]] int FileStep(std::int64_t level);
// The step an account of this level holds; none at 0 and below.
[[nodiscard]] std::optional<int> AccountStep(std::int64_t level);

// K[to] from K[from], to <= from, one HKDF per step down.
[[nodiscard]] SecretBytes LevelKeyBelow(std::span<const std::uint8_t> key, int from, int to);

// The key pair of one level and generation, from its level key: private key x, public key P.
struct LevelKeyPair {
    SecretBytes privateKey;
    Bytes publicKey;
};
[[nodiscard]] Result<LevelKeyPair> LevelKeyPairOf(std::span<const std::uint8_t> levelKey);

// (m, P_M): the Megakey's key pair, from its SHA-256 digest.
[[nodiscard]] Result<LevelKeyPair> MegakeyKeyPair(std::span<const std::uint8_t> megakeyDigest);
// N_f: the key a file's name is sealed under, from its data key.
[[nodiscard]] SecretBytes NameKey(std::span<const std::uint8_t> dataKey);
// PK: the key of the pending grants, from the master key.
[[nodiscard]] SecretBytes PendingKey(std::span<const std::uint8_t> masterKey);

}  // namespace ark
