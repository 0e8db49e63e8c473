#pragma once

#include <filesystem>
#include <string_view>

#include "core/catalogue/database.h"
#include "core/crypto/secret_bytes.h"

namespace headless {

// The server mode without a window: unlocks db with the Megakey, starts both services and
// mirrors the console log on standard output, its error lines on standard error as well. Returns
// only on failure, with exit status 1: the key does not unlock the vault, or a service cannot
// serve (the other one is then stopped). Otherwise it runs until the shutdown task ends the
// process.
[[nodiscard]] int runHeadless(ark::DBManager& db, ark::SecretBytes megakey);

// The headless server of the vault in the working directory. The Megakey file is read first: one
// that cannot be used is one line on standard error ("PROGRAM: Megakey file PATH: reason") and
// exit status 1, with nothing in the folder opened or made. Then the vault is opened (made when
// there is none), its storage claimed and served by runHeadless.
[[nodiscard]] int serveVaultHere(std::string_view program,
                                 const std::filesystem::path& megakeyPath);

}  // namespace headless
