/*
 * Opens the vault in the working folder for a command without a window. Each step returns its own
 * error, and on success the caller owns both the database and the master key.
 */
#include "arkwell/commands/vault_here.h"

#include <system_error>

#include "arkwell/commands/megakey_argument.h"
#include "server/server_mode.h"

namespace arkwell {

ark::Result<UnlockedVault> unlockVaultHere(const std::filesystem::path& megakeyPath) {
    auto megakey = readMegakeyArgument(megakeyPath);
    if (!megakey) return std::unexpected(megakey.error());
    // InitDB would make a new, empty vault where there is none.
    const auto database = std::filesystem::path(ark::kStorageDirName) / ark::kDatabaseFileName;
    std::error_code error;
    // The form with an error code does not throw; a path that cannot be examined counts as no
    // vault.
    if (!std::filesystem::is_regular_file(database, error)) {
        return ark::fail("no vault in this folder (" + database.string() + " not found)");
    }
    auto db = ark::InitDB();
    if (!db) return ark::fail("cannot open the vault: " + db.error().message);

    auto masterKey = (*db)->RecoverWithMegakey(*megakey);
    if (!masterKey) return ark::fail("the Megakey does not unlock this vault");
    return UnlockedVault{std::move(*db), std::move(*masterKey)};
}

}  // namespace arkwell
