#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/keys/vault_keys.h"

namespace ark {

// A fault in the key tables: the table it is in, and what is wrong, e.g. "generation 2, level 7:
// the level public key is not its key's".
struct KeyTableDamage {
    std::string table;
    std::string detail;
};

struct KeyTablesCheck {
    bool keyed = false;  // every row should be of the keyed format by now
    std::vector<KeyTableDamage> damages;
};

// Reads the key tables as a vault check does: every generation has its ten level public keys and
// its Megakey grant; every level public key and link that keys reach (the Megakey's reach every
// one) is what its level key makes or opens with it.
[[nodiscard]] Result<KeyTablesCheck> CheckKeyTables(sqlite3* conn, const VaultKeys& keys);

}  // namespace ark
