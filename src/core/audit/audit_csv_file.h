#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/audit/audit_query.h"
#include "core/error.h"

namespace ark {

class DBManager;

// Called before each page with the rows written so far; false stops the export.
using AuditExportGoOn = std::function<bool(std::int64_t written)>;

// Writes the header and every audit row that filter matches, newest first, as CSV to target,
// whole or not at all: a failed or stopped export leaves target as it was. Returns the number
// of rows written.
[[nodiscard]] Result<std::int64_t> WriteAuditCsvFile(DBManager& db, const AuditFilter& filter,
                                                     const std::filesystem::path& target,
                                                     const AuditExportGoOn& goOn = {});

}  // namespace ark
