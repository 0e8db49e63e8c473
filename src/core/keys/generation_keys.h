#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "core/keys/key_tables.h"

namespace ark {

// P_g[1..10] of a generation whose top key is given.
[[nodiscard]] Result<LevelPublicKeys> LevelPublicKeysOf(std::span<const std::uint8_t> topKey);

// Draws a top key and inserts the generation with its ten public keys, inside the caller's
// transaction. Returns the top key, which the caller grants and then lets go.
[[nodiscard]] Result<SecretBytes> InsertNewGeneration(sqlite3* conn, std::int64_t generation,
                                                      std::string_view reason, int madeAtStep);

}  // namespace ark
