#include "headless/protect_levels_command.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "core/catalogue/storage_recovery.h"
#include "core/files/file_deletion.h"
#include "core/keys/conversion_run.h"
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

    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    ark::ConversionRun run{.actor = std::string(kActor), .stop = {}, .progress = {}};
    if (terminal) run.progress = drawProgress;
    auto outcome = ark::ProtectLevels(db, *megakey, vault->keys->masterKey(), run);
    if (!outcome) {
        if (!outcome.error().started) {
            return refuse(program, "the conversion could not start: " + outcome.error().message);
        }
        std::cerr << program << ": the conversion stopped: " << outcome.error().message << "\n";
        return 1;
    }
    // The replaced containers go to the shred on threads of their own; what outlasts the wait is
    // finished at the next start.
    (void)ark::WaitForShreds(std::chrono::steady_clock::now() + kShredWait);
    const ark::ConversionReport& report = outcome->report;
    for (const std::string& failure : report.failures) {
        std::cerr << program << ": " << failure << "\n";
    }
    if (!outcome->owedWorkError.empty()) {
        std::cerr << program
                  << ": owed key work is left for the next unlock: " << outcome->owedWorkError
                  << "\n";
    }
    if (report.finished) {
        std::cout << "levels are protected with keys: " << filesText(report.converted)
                  << " converted\n";
        return 0;
    }
    std::cout << report.converted << " of " << filesText(report.total)
              << " converted; run again to finish\n";
    return 1;
}

}  // namespace headless
