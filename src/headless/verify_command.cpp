#include "headless/verify_command.h"

#include <iostream>
#include <thread>

#include "core/audit/audit_verify.h"
#include "core/vault_check.h"
#include "headless/vault_check_text.h"
#include "headless/vault_here.h"

namespace headless {

namespace {

constexpr int kNoCheck = 2;

int refuse(std::string_view program, const std::string& why) {
    std::cerr << program << ": " << why << "\n";
    return kNoCheck;
}

}  // namespace

int runVerify(std::string_view program, const std::filesystem::path& megakeyPath, bool json,
              std::string_view checkpoint) {
    auto vault = unlockVaultHere(megakeyPath);
    if (!vault) return refuse(program, vault.error().message);

    ark::VaultCheckOptions options;
    options.workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    auto report = ark::CheckVault(*vault->db, *vault->keys, options);
    if (!report) return refuse(program, "the check failed: " + report.error().message);
    auto chain = ark::VerifyAuditChain(*vault->db, vault->keys->auditKey(), checkpoint);
    if (!chain)
        return refuse(program, "the audit trail could not be read: " + chain.error().message);

    std::cout << (json ? reportJson(*report, *chain) + "\n" : reportText(*report, *chain))
              << std::flush;
    return report->problems.empty() && !chain->broken ? 0 : 1;
}

}  // namespace headless
