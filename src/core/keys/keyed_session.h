#pragma once

#include <optional>

#include "core/keys/key_ring.h"
#include "core/keys/vault_keys.h"

namespace ark {

// A session that opens rows of the keyed format by its key ring, and rows of the original format
// with the master key when it holds one.
[[nodiscard]] VaultKeys::Snapshot KeyedSession(KeyRing ring, SecretBytes auditKey,
                                               std::optional<SecretBytes> masterKey);

}  // namespace ark
