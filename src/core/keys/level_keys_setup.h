#pragma once

#include <cstdint>
#include <span>

#include "core/crypto/secret_bytes.h"
#include "core/keys/key_database.h"

namespace ark {

// The master key, from the Megakey's digest and the vault's Megakey wrapping.
[[nodiscard]] Result<SecretBytes> MasterKeyOfMegakey(sqlite3* conn,
                                                     std::span<const std::uint8_t> megakeyDigest);

// Starts the keyed format in one transaction: generation 1, the Megakey's public key and grant,
// a pending grant for every account that holds a step, level_keys = converting. False when a
// generation existed already, so nothing was done.
[[nodiscard]] Result<bool> SetUpLevelKeys(KeyDatabase& database,
                                          std::span<const std::uint8_t> megakeyDigest);

}  // namespace ark
