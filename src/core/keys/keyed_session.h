#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/keys/key_ring.h"
#include "core/keys/key_tables.h"
#include "core/keys/vault_keys.h"

namespace ark {

// Opens a session anew from the catalogue; keeps what it needs to (a private key, the Megakey's
// digest) and wipes it when it goes.
using SessionOpener = std::function<Result<VaultKeys::Snapshot>(sqlite3* conn)>;

// A session that opens rows of the keyed format by its key ring, and rows of the original format
// with the master key when it holds one.
// A box opens with the level public key as stored: a damaged or substituted one makes it fail.
[[nodiscard]] VaultKeys::Snapshot KeyedSession(std::string holder, KeyRing ring,
                                               StoredLevelPublicKeys publicKeys,
                                               SecretBytes auditKey,
                                               std::optional<SecretBytes> masterKey,
                                               SessionOpener opener);

}  // namespace ark
