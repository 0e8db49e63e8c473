#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/crypto/secret_bytes.h"
#include "core/error.h"

namespace ark {

// What an account or Megakey grant hands its holder: the level key of its step (none for an
// account below level 1) and the audit chain key.
struct GrantedKeys {
    SecretBytes levelKey;  // empty when the grant has no step
    SecretBytes auditKey;
};

// An account grant (or, at step 10 to P_M, the Megakey's) of one generation.
[[nodiscard]] Result<Bytes> SealGrant(std::span<const std::uint8_t> recipient,
                                      std::int64_t generation, std::optional<int> step,
                                      std::span<const std::uint8_t> levelKey,
                                      std::span<const std::uint8_t> auditKey);
[[nodiscard]] Result<GrantedKeys> OpenGrant(std::span<const std::uint8_t> privateKey,
                                            std::span<const std::uint8_t> publicKey,
                                            std::span<const std::uint8_t> sealed,
                                            std::int64_t generation, std::optional<int> step);

// A pending grant: a waiting account's level key, sealed under PK.
[[nodiscard]] Result<Bytes> SealPendingGrant(std::span<const std::uint8_t> pendingKey,
                                             std::string_view username, std::int64_t generation,
                                             int step, std::span<const std::uint8_t> levelKey);
[[nodiscard]] Result<SecretBytes> OpenPendingGrant(std::span<const std::uint8_t> pendingKey,
                                                   std::string_view username,
                                                   std::int64_t generation, int step,
                                                   std::span<const std::uint8_t> sealed);

// The link (generation, step): K_{generation-1}[step] sealed under K_generation[step].
[[nodiscard]] Result<Bytes> SealLink(std::span<const std::uint8_t> newerKey,
                                     std::span<const std::uint8_t> olderKey,
                                     std::int64_t generation, int step);
[[nodiscard]] Result<SecretBytes> OpenLink(std::span<const std::uint8_t> newerKey,
                                           std::span<const std::uint8_t> sealed,
                                           std::int64_t generation, int step);

// A file's data key boxed to the level public key of (generation, step).
[[nodiscard]] Result<Bytes> BoxFileKey(std::span<const std::uint8_t> levelPublicKey,
                                       std::span<const std::uint8_t> dataKey,
                                       std::int64_t generation, int step);
// Opens it with the level key of (generation, step) and that level's stored public key.
[[nodiscard]] Result<SecretBytes> OpenFileKey(std::span<const std::uint8_t> levelKey,
                                              std::span<const std::uint8_t> levelPublicKey,
                                              std::span<const std::uint8_t> sealed,
                                              std::int64_t generation, int step);

}  // namespace ark
