#pragma once

#include <string>

#include "core/vault_check.h"

namespace arkwell {

// One line, without its end: "damaged: entry 12, enc_1.dat (report.pdf): decryption failed",
// "stray file: enc_7.dat.tmp". Control characters in names show as '?', so a name cannot forge
// a line of its own.
[[nodiscard]] std::string problemLine(const ark::VaultProblem& problem);
// "No problems found in 12 files." or "2 problems found in 12 files."
[[nodiscard]] std::string summaryLine(const ark::VaultCheckReport& report);
// The problem lines and the summary line, each ended by a newline.
[[nodiscard]] std::string reportText(const ark::VaultCheckReport& report);
// One JSON object: files_checked, problem_count, counts (by kind), problems.
[[nodiscard]] std::string reportJson(const ark::VaultCheckReport& report);

}  // namespace arkwell
