#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "core/keys/vault_keys.h"

namespace ark {

struct OwedWorkDone {
    int done = 0;  // key_work rows done (or dropped as moot)
    int left = 0;  // rows that need keys this session does not hold
};

// Does what earlier changes left owed (key_work) as far as actor's keys reach, each item in a
// transaction of its own that deletes its row: the links above an administrator's step, a grant
// an account is owed, a generation change without an account change (one new generation answers
// all that are owed). Only in a keyed vault; a session that made a generation here holds no grant
// of it until it is opened anew.
[[nodiscard]] Result<OwedWorkDone> DoOwedWork(sqlite3* conn, const VaultKeys& actor);

}  // namespace ark
