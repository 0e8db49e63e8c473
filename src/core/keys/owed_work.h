#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/keys/key_events.h"
#include "core/keys/vault_keys.h"

namespace ark {

// One key_work row; the columns a kind does not use are 0 or empty.
struct OwedItem {
    std::int64_t id = 0;
    std::string kind;  // links, grant or generation
    std::int64_t generation = 0;
    std::string username;
    int fromStep = 0;
    std::string reason;
};
// Every row still owed, oldest first.
[[nodiscard]] Result<std::vector<OwedItem>> ReadOwedWork(sqlite3* conn);

struct OwedWorkDone {
    int done = 0;  // key_work rows done (or dropped as moot)
    int left = 0;  // rows that need keys this session does not hold
};

// Does what earlier changes left owed (key_work) as far as actor's keys reach, each item in a
// transaction of its own that deletes its row: the links above an administrator's step, a grant
// an account is owed, a generation change without an account change (one new generation answers
// all that are owed). Only in a keyed vault; a session that made a generation here holds no grant
// of it until it is opened anew. Each item done adds its audit event to events.
[[nodiscard]] Result<OwedWorkDone> DoOwedWork(sqlite3* conn, const VaultKeys& actor,
                                              KeyEvents& events);

}  // namespace ark
