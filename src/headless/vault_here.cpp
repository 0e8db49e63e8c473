#include "headless/vault_here.h"

#include <ctime>
#include <iostream>
#include <string>
#include <system_error>

#include "headless/megakey_argument.h"
#include "server/server_mode.h"

namespace headless {

namespace {

// "YYYY/MM/DD HH:MM:SS", local time.
std::string localTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
    return text;
}

// Held here the vault counts as live, not lost, to the end (volatile, as a store never read back
// could be left out).
ark::DBManager* volatile keptVault = nullptr;

}  // namespace

ark::Result<std::unique_ptr<ark::DBManager>> openExistingVaultHere() {
    // InitDB would make a new, empty vault where there is none.
    const auto database = std::filesystem::path(ark::kStorageDirName) / ark::kDatabaseFileName;
    std::error_code error;
    if (!std::filesystem::is_regular_file(database, error)) {
        return ark::fail("no vault in this folder (" + database.string() + " not found)");
    }
    auto db = ark::InitDB();
    if (!db) return ark::fail("cannot open the vault: " + db.error().message);
    return db;
}

ark::Result<UnlockedVault> unlockVaultHere(const std::filesystem::path& megakeyPath) {
    auto megakey = readMegakeyArgument(megakeyPath);
    if (!megakey) return std::unexpected(megakey.error());
    auto db = openExistingVaultHere();
    if (!db) return std::unexpected(db.error());

    auto keys = (*db)->RecoverWithMegakey(*megakey);
    if (!keys) return ark::fail("the Megakey does not unlock this vault");
    return UnlockedVault{std::move(*db), std::move(*keys)};
}

std::unique_ptr<ark::DBManager> openVaultHere() {
    auto db = ark::InitDB();
    if (db) return std::move(*db);
    std::cerr << localTimestamp() << " DB init failed:" << db.error().message << "\n";
    return nullptr;
}

void keepOpenToTheEnd(std::unique_ptr<ark::DBManager> db) {
    keptVault = db.release();
}

}  // namespace headless
