#include "headless/protect_levels_command.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "core/catalogue/storage_recovery.h"
#include "core/crypto/crypto.h"
#include "core/files/file_deletion.h"
#include "core/keys/file_conversion.h"
#include "core/keys/key_database.h"
#include "core/keys/level_keys_setup.h"
#include "core/keys/owed_work.h"
#include "core/keys/session_opening.h"
#include "headless/megakey_argument.h"
#include "headless/vault_here.h"

namespace headless {

namespace {

constexpr int kNothingDone = 2;
constexpr std::string_view kActor = "admin";
constexpr int kProgressWidth = 40;
constexpr auto kShredWait = std::chrono::minutes(5);

void drawProgress(std::int64_t done, std::int64_t total) {
    const auto filled =
        static_cast<int>(total == 0 ? kProgressWidth : done * kProgressWidth / total);
    std::fprintf(stderr, "\r[%s%s] %lld/%lld files", std::string(filled, '#').c_str(),
                 std::string(kProgressWidth - filled, ' ').c_str(), static_cast<long long>(done),
                 static_cast<long long>(total));
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
}

int refuse(std::string_view program, const std::string& why) {
    std::cerr << program << ": " << why << "\n";
    return kNothingDone;
}

int couldNotStart(std::string_view program, ark::DBManager& db, const std::string& why) {
    db.LogAction("LEVEL_KEYS_CONVERT_FAIL", "could not start: " + why, kActor);
    return refuse(program, "the conversion could not start: " + why);
}

std::string filesText(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

}  // namespace

int runProtectLevels(std::string_view program, const std::filesystem::path& megakeyPath) {
    auto megakey = readMegakeyArgument(megakeyPath);
    if (!megakey) return refuse(program, megakey.error().message);
    auto vault = unlockVaultHere(megakeyPath);
    if (!vault) return refuse(program, vault.error().message);
    ark::DBManager& db = *vault->db;
    // Its rows are chained like any unlocked session's, so that the trail still verifies.
    db.Audit().setChainKey(vault->keys->auditKey());
    auto claim = ark::ClaimStorage(db);
    if (!claim) return refuse(program, "the storage folder: " + claim.error().message);
    auto keys = ark::KeyDatabase::open(db.StorageDir());
    if (!keys) return couldNotStart(program, db, keys.error().message);

    const ark::SecretBytes digest = ark::HashMegakey(*megakey);
    if (auto setUp = ark::SetUpLevelKeys(**keys, digest); !setUp) {
        return couldNotStart(program, db, setUp.error().message);
    }
    const ark::SecretBytes* masterKey = vault->keys->masterKey();
    if (masterKey == nullptr) return couldNotStart(program, db, std::string(ark::kNoMasterKey));
    auto session = ark::OpenMegakeySession((*keys)->connection(), digest, *masterKey);
    if (!session) return couldNotStart(program, db, session.error().message);
    if (auto cleaned = ark::CleanUpRewrites(**keys, false); !cleaned) {
        return couldNotStart(program, db, cleaned.error().message);
    }

    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    ark::ConversionObserver observer;
    observer.progress = [&](std::int64_t done, std::int64_t total) {
        if (done == 0) db.LogAction("LEVEL_KEYS_CONVERT", "started, " + filesText(total), kActor);
        if (terminal) drawProgress(done, total);
    };
    auto report = ark::ConvertFiles(**keys, **session, {}, observer);
    if (!report) {
        db.LogAction("LEVEL_KEYS_CONVERT_FAIL", "stopped: " + report.error().message, kActor);
        std::cerr << program << ": the conversion stopped: " << report.error().message << "\n";
        return 1;
    }
    // The replaced containers go to the shred on threads of their own; what outlasts the wait is
    // finished at the next start.
    (void)ark::WaitForShreds(std::chrono::steady_clock::now() + kShredWait);
    for (const std::string& failure : report->failures) {
        std::cerr << program << ": " << failure << "\n";
    }
    if (report->finished) {
        db.LogAction("LEVEL_KEYS_CONVERT", "finished, " + filesText(report->total), kActor);
        if (auto owed = ark::DoOwedWork((*keys)->connection(), **session); !owed) {
            std::cerr << program
                      << ": owed key work is left for the next unlock: " << owed.error().message
                      << "\n";
        }
        std::cout << "levels are protected with keys: " << filesText(report->converted)
                  << " converted\n";
        return 0;
    }
    db.LogAction("LEVEL_KEYS_CONVERT_FAIL",
                 "stopped, " + std::to_string(report->converted) + " of " +
                     filesText(report->total) + " converted",
                 kActor);
    std::cout << report->converted << " of " << filesText(report->total)
              << " converted; run again to finish\n";
    return 1;
}

}  // namespace headless
