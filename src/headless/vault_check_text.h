#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/audit/audit_verify.h"
#include "core/vault_check.h"

namespace headless {

// One line, without its end: "damaged: entry 12, enc_1.dat (report.pdf): decryption failed",
// "stray file: enc_7.dat.tmp". Control characters in names show as '?', so a name cannot forge
// a line of its own.
[[nodiscard]] std::string problemLine(const ark::VaultProblem& problem);
// "No problems found in 12 files." or "2 problems found in 12 files."
[[nodiscard]] std::string summaryLine(const ark::VaultCheckReport& report);
// "Audit checkpoint: <64 hex digits>", or "" when the chain is broken or holds no tag.
[[nodiscard]] std::string checkpointLine(const ark::AuditChainState& chain);
// The problem lines, the summary line, the audit trail's line and the checkpoint line, each
// ended by a newline.
[[nodiscard]] std::string reportText(const ark::VaultCheckReport& report,
                                     const ark::AuditChainState& chain);
// One JSON object: files_checked, problem_count, counts (by kind), problems, audit_chain, and
// for a backup generation manifest (see manifestJson).
[[nodiscard]] std::string reportJson(
    const ark::VaultCheckReport& report, const ark::AuditChainState& chain,
    const std::optional<std::vector<std::string>>& manifest = std::nullopt);

// A generation's manifest check (the lines of CheckManifest): each problem, then
// "Manifest: intact." or "Manifest: 2 problems, the generation is not as it was written.".
[[nodiscard]] std::string manifestText(const std::vector<std::string>& problems);
// {"manifest": {"intact": true, "problems": []}}
[[nodiscard]] std::string manifestJson(const std::vector<std::string>& problems);

}  // namespace headless
