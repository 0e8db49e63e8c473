#pragma once

#include <sqlite3.h>

#include <span>

#include "core/keys/key_events.h"
#include "core/keys/session_opening.h"

namespace ark {

// Gives an account waiting for its first login its key pair, once every file of the vault is
// keyed: in one transaction, the keyed wrapping under the same password key (no second
// derivation), its public key, its pending grants turned into grants of its own, and the owed
// work that follows. Returns the account as stored afterwards: keyed, or, when the vault is not
// keyed yet or another process changed the account meanwhile, as it now stands. A key pair
// made or tried adds its ACCOUNT_KEYS event to events.
[[nodiscard]] Result<StoredAccount> ConvertAtFirstLogin(sqlite3* conn, const StoredAccount& account,
                                                        std::span<const std::uint8_t> passwordKey,
                                                        std::span<const std::uint8_t> masterKey,
                                                        KeyEvents& events);

}  // namespace ark
