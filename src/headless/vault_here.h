#pragma once

#include <filesystem>
#include <memory>

#include "core/catalogue/database.h"
#include "core/error.h"
#include "core/keys/vault_keys.h"

namespace headless {

// The vault of the working directory, opened by a command that runs without a window.
struct UnlockedVault {
    std::unique_ptr<ark::DBManager> db;
    ark::VaultKeys::Snapshot keys;
};

// The vault in the working directory; refuses, with the reason, when there is none (none is
// made) or it cannot be opened.
[[nodiscard]] ark::Result<std::unique_ptr<ark::DBManager>> openExistingVaultHere();

// Reads the Megakey file, then opens the vault in the working directory and unlocks it with the
// key. Refuses, with the reason, when the Megakey cannot be read (the folder is left untouched),
// when there is no vault here (none is made), when it cannot be opened, or when the Megakey does
// not unlock it.
[[nodiscard]] ark::Result<UnlockedVault> unlockVaultHere(const std::filesystem::path& megakeyPath);

// The vault in the working directory, made when there is none; null after a time-stamped
// "DB init failed:" line on standard error.
[[nodiscard]] std::unique_ptr<ark::DBManager> openVaultHere();

// Tunnel sessions accepted earlier may still be running on the database after main returns: it
// stays open until the process is gone.
void keepOpenToTheEnd(std::unique_ptr<ark::DBManager> db);

}  // namespace headless
