#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>

#include "core/keys/vault_keys.h"

namespace ark {

// The keys a new row is sealed under: the session's master key while the vault is in the
// original format, else a fresh data key and its name key.
[[nodiscard]] Result<NewFileKeys> KeysForNewRow(sqlite3* conn, const VaultKeys& keys);

// Inside the transaction that inserts the row: boxes its data key to the newest generation at
// the file's step, so that a generation change committed a moment before is never missed.
[[nodiscard]] Result<FileSeal> SealNewRow(sqlite3* conn, std::span<const std::uint8_t> dataKey,
                                          std::int64_t level);

}  // namespace ark
