#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/audit/audit_chain.h"
#include "core/catalogue/database.h"
#include "core/error.h"

namespace ark {

struct AuditChainBreak {
    enum class Kind { Changed, Removed, Inserted, Untagged, Cut };
    Kind kind;
    std::int64_t rowId;   // the first row found wrong (for Cut: the newest row left, 0 for none)
    std::string message;  // one line for people, e.g. "row 42 was changed"
};

struct AuditChainState {
    std::int64_t rowsChecked = 0;  // audit rows read
    std::int64_t unchained = 0;    // newest rows still waiting for a key (failed logins)
    std::string checkpoint{};      // hex of the newest tag; "" when nothing is chained or broken
    std::optional<AuditChainBreak> broken{};
};

// "changed", "removed", "inserted", "untagged", "cut".
[[nodiscard]] std::string_view auditBreakKindName(AuditChainBreak::Kind kind);

// Walks audit_log and audit_chain in id order; onRow (optional) sees every row once, in id
// order, whether or not the chain holds there. checkpointHex, when given, must be the tag of a
// row still present; a value that is not 64 hex digits is an error.
//
// The first fault found: a tag that does not match its row (Changed; Inserted when the next row
// carries the tag it had one place lower, that is rows were moved up to make room); a missing id
// or a tag whose row is gone (Removed, at the first missing id); a row's tag gone (Removed, at
// that row); rows without tags followed by a row chained past them, as a writer chains past rows
// it did not write (Untagged, at the first); a row without a tag followed by tagged rows
// otherwise (Inserted); an id counter above the
// newest row, or a checkpoint that is no tag of a present row (Cut). A wrong chain key (the
// session's auditKey()) shows as the first tagged row Changed.
[[nodiscard]] Result<AuditChainState> VerifyAuditChain(
    DBManager& db, std::span<const std::uint8_t> chainKey, std::string_view checkpointHex = {},
    const std::function<void(const AuditRow&)>& onRow = {});

// Whether text is a checkpoint as VerifyAuditChain takes it: 64 hex digits.
[[nodiscard]] bool isAuditCheckpoint(std::string_view text);

// One line, without its end: "Audit trail: intact, 120 rows." or
// "Audit trail: BROKEN at row 42: row 42 was changed."
[[nodiscard]] std::string auditChainLine(const AuditChainState& state);

}  // namespace ark
