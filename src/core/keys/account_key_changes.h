#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/keys/key_events.h"
#include "core/keys/vault_keys.h"

namespace ark {

// What an account change writes to the key tables, inside the caller's transaction that changes
// the users row. actor is the session of whoever makes the change: it hands on its own keys.

// The users.wrapped_key for a password just set (creation, replacement, reset), and the key rows
// that go with it. Original format: the master key under the password key. Converting: the same,
// and a pending grant of generation 1 at the account's step. Keyed: a new key pair under the
// password key and one grant of the newest generation at the account's step, in place of every
// grant it had. occasion ("at creation", "at reset") names a key pair made in its ACCOUNT_KEYS
// event; each grant made adds a KEY_GRANT event.
[[nodiscard]] Result<std::string> WrapForNewPassword(sqlite3* conn, std::string_view username,
                                                     std::int64_t level,
                                                     std::span<const std::uint8_t> passwordKey,
                                                     const VaultKeys& actor,
                                                     std::string_view occasion, KeyEvents& events);

// After the account's level changed from oldLevel to newLevel: a keyed account's grants give way
// to one of the newest generation at its new step; an account waiting for its first login loses
// its pending grants, and is owed its grant once it has logged in; while converting, its pending
// grant moves to the new step. Nothing when the step stays.
[[nodiscard]] Status RegrantForLevel(sqlite3* conn, std::string_view username,
                                     std::int64_t oldLevel, std::int64_t newLevel,
                                     const VaultKeys& actor, KeyEvents& events);

// Inside the transaction that deletes the account: its key pair and its grants go with it.
[[nodiscard]] Status DropAccountKeys(sqlite3* conn, std::string_view username);

}  // namespace ark
