#pragma once

#include <string>

#include "core/audit/audit_chain.h"

namespace ark {

// The header line of an audit export, with its line end.
[[nodiscard]] std::string AuditCsvHeader();

// One audit row as a CSV line (RFC 4180, CRLF). Names typed at a login reach these cells, so a
// cell that a spreadsheet would take for a formula is written with a leading apostrophe.
[[nodiscard]] std::string AuditCsvLine(const AuditRow& row);

}  // namespace ark
