#include "arkwell/verify_command.h"

#include <iostream>
#include <system_error>
#include <thread>

#include "arkwell/vault_check_text.h"
#include "core/database.h"
#include "core/vault_check.h"
#include "server/server_mode.h"

namespace arkwell {

namespace {

constexpr int kNoCheck = 2;

int refuse(const std::string& why) {
    // Errors go to standard error, so that standard output carries nothing but the report.
    std::cerr << "arkwell: " << why << "\n";
    return kNoCheck;
}

}  // namespace

int runVerify(const std::filesystem::path& megakeyPath, bool json) {
    // InitDB would make a new, empty vault where there is none.
    const auto database = std::filesystem::path(ark::kStorageDirName) / ark::kDatabaseFileName;
    std::error_code error;
    if (!std::filesystem::is_regular_file(database, error)) {
        return refuse("no vault in this folder (" + database.string() + " not found)");
    }
    auto db = ark::InitDB();
    if (!db) return refuse("cannot open the vault: " + db.error().message);

    auto megakey = ark::readMegakeyFile(megakeyPath);
    if (!megakey) return refuse(megakey.error().message);
    auto masterKey = (*db)->RecoverWithMegakey(*megakey);
    if (!masterKey) return refuse("the Megakey does not unlock this vault");

    ark::VaultCheckOptions options;
    options.workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    auto report = ark::CheckVault(**db, *masterKey, options);
    if (!report) return refuse("the check failed: " + report.error().message);

    std::cout << (json ? reportJson(*report) + "\n" : reportText(*report)) << std::flush;
    return report->problems.empty() ? 0 : 1;
}

}  // namespace arkwell
