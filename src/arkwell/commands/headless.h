#pragma once

#include "core/catalogue/database.h"
#include "core/crypto/secret_bytes.h"

namespace arkwell {

// The server mode without a window: unlocks db with the Megakey, starts both services and
// mirrors the console log on standard output, its error lines on standard error as well. Returns
// only on failure, with exit status 1: the key does not unlock the vault, or a service cannot
// serve (the other one is then stopped). Otherwise it runs until the shutdown task ends the
// process.
[[nodiscard]] int runHeadless(ark::DBManager& db, ark::SecretBytes megakey);

}  // namespace arkwell
