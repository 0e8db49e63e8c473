/*
 * Runs the checks in a fixed order, the manifest first where there is one, then the vault and its
 * audit chain, and prints a single report at the end. A step that cannot be carried out leaves
 * through refuse, with the reason on standard error and status 2, and no report follows. Problems
 * in the manifest end the run before the vault is opened.
 */
#include "headless/verify_command.h"

#include <iostream>
#include <optional>
#include <system_error>
#include <thread>

#include "core/audit/audit_verify.h"
#include "core/backup/manifest.h"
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

bool inGeneration() {
    std::error_code error;
    // With the error_code overload a path that cannot be examined gives false instead of an
    // exception, so runVerify then treats the folder as being outside a generation.
    return std::filesystem::is_regular_file(ark::kManifestName, error);
}

}  // namespace

int runVerify(std::string_view program, const std::filesystem::path& megakeyPath, bool json,
              std::string_view checkpoint) {
    std::optional<std::vector<std::string>> manifest;
    if (inGeneration()) {
        auto problems = ark::CheckManifest(".");
        if (!problems) return refuse(program, problems.error().message);
        manifest = std::move(*problems);
        // The catalogue of a generation that is not as it was written is not worth opening.
        if (!manifest->empty() || megakeyPath.empty()) {
            std::cout << (json ? manifestJson(*manifest) + "\n" : manifestText(*manifest))
                      << std::flush;
            return manifest->empty() ? 0 : 1;
        }
    } else if (megakeyPath.empty()) {
        return refuse(program, "-verify needs -megakey outside a backup generation");
    }

    auto vault = unlockVaultHere(megakeyPath);
    if (!vault) return refuse(program, vault.error().message);

    ark::VaultCheckOptions options;
    // hardware_concurrency returns 0 when the number of cores is unknown; max turns that into one
    // worker.
    options.workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    auto report = ark::CheckVault(*vault->db, *vault->keys, options);
    if (!report) return refuse(program, "the check failed: " + report.error().message);
    auto chain = ark::VerifyAuditChain(*vault->db, vault->keys->auditKey(), checkpoint);
    if (!chain)
        return refuse(program, "the audit trail could not be read: " + chain.error().message);

    std::cout << (json ? reportJson(*report, *chain, manifest) + "\n"
                       : (manifest ? manifestText(*manifest) : "") + reportText(*report, *chain))
              << std::flush;
    // The manifest needs no test here: one with problems has already returned 1 above, so a
    // manifest that gets this far is intact.
    return report->problems.empty() && !chain->broken ? 0 : 1;
}

}  // namespace headless
