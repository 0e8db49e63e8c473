/*
 * Runs the file check and then the audit chain check on one unlocked vault, and prints both as a
 * single report. Refusals go to standard error, which keeps standard output to the report alone.
 */
#include "arkwell/commands/verify_command.h"

#include <iostream>
#include <thread>

#include "arkwell/vault_check/vault_check_text.h"
#include "arkwell/commands/vault_here.h"
#include "core/audit/audit_verify.h"
#include "core/vault_check.h"

namespace arkwell {

namespace {

constexpr int kNoCheck = 2;

int refuse(const std::string& why) {
    std::cerr << "arkwell: " << why << "\n";
    return kNoCheck;
}

}  // namespace

int runVerify(const std::filesystem::path& megakeyPath, bool json, std::string_view checkpoint) {
    auto vault = unlockVaultHere(megakeyPath);
    if (!vault) return refuse(vault.error().message);

    ark::VaultCheckOptions options;
    // hardware_concurrency may return 0 when the number is not known; one worker is then used.
    options.workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    auto report = ark::CheckVault(*vault->db, vault->masterKey, options);
    if (!report) return refuse("the check failed: " + report.error().message);
    auto chain = ark::VerifyAuditChain(*vault->db, vault->masterKey, checkpoint);
    if (!chain) return refuse("the audit trail could not be read: " + chain.error().message);

    std::cout << (json ? reportJson(*report, *chain) + "\n" : reportText(*report, *chain))
              << std::flush;
    // Either finding is enough for 1: no file problems but a broken chain still gives 1.
    return report->problems.empty() && !chain->broken ? 0 : 1;
}

}  // namespace arkwell
