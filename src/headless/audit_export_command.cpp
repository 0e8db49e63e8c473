/*
 * Streams the audit log as CSV while its chain is verified, in a single pass. The verifier hands
 * over each row, the callback prints those of the wanted days, and the result of the chain sets
 * the exit status once the rows are out. Rows go to standard output and messages to standard
 * error.
 */
#include "headless/audit_export_command.h"

#include <charconv>
#include <chrono>
#include <iostream>
#include <optional>

#include "core/audit/audit_csv.h"
#include "core/audit/audit_verify.h"
#include "headless/vault_here.h"

namespace headless {

namespace {

constexpr int kNoExport = 2;

std::optional<unsigned> number(std::string_view digits) {
    unsigned value = 0;
    const char* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    // The whole text must be digits: from_chars would stop at the "a" of "1a" and still report
    // success.
    if (digits.empty() || ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

}  // namespace

bool isExportDate(std::string_view text) {
    // The length is checked first, which keeps the indexing and the substr calls in range.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    const auto year = number(text.substr(0, 4));
    const auto month = number(text.substr(5, 2));
    const auto day = number(text.substr(8, 2));
    if (!year || !month || !day) return false;
    // ok() knows the calendar: 2024-02-29 passes, 2023-02-29 does not.
    return std::chrono::year_month_day{std::chrono::year(static_cast<int>(*year)),
                                       std::chrono::month(*month), std::chrono::day(*day)}
        .ok();
}

int runAuditExport(std::string_view program, const std::filesystem::path& megakeyPath,
                   std::string_view since) {
    auto vault = unlockVaultHere(megakeyPath);
    if (!vault) {
        std::cerr << program << ": " << vault.error().message << "\n";
        return kNoExport;
    }
    std::cout << ark::AuditCsvHeader();
    // Stored timestamps begin with the day in the same form, so the text order is the time order.
    auto chain = ark::VerifyAuditChain(
        *vault->db, vault->keys->auditKey(), {}, [since](const ark::AuditRow& row) {
            // An empty since is not greater than any text, so every row is printed.
            if (std::string_view(row.Timestamp).substr(0, 10) >= since) {
                std::cout << ark::AuditCsvLine(row);
            }
        });
    // Pushes the rows out before an error line is written.
    std::cout << std::flush;
    if (!chain) {
        std::cerr << program << ": the audit log could not be read: " << chain.error().message
                  << "\n";
        return kNoExport;
    }
    if (chain->broken) {
        std::cerr << program << ": " << ark::auditChainLine(*chain) << "\n";
        return 1;
    }
    return 0;
}

}  // namespace headless
