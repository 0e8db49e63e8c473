#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/catalogue/database.h"

namespace arkwell {

// Audit details name files by catalogue id: "file 12".
[[nodiscard]] std::string fileDetails(std::int64_t id);
// "files 3, 4, 5".
[[nodiscard]] std::string fileListDetails(std::span<const ark::FileRecord> files);
// "user bob, role viewer, level 3".
[[nodiscard]] std::string accountDetails(std::string_view username, std::string_view role,
                                         std::int64_t level);

// One imported file's row: "IMPORT" with its id and level, or "IMPORT_FAIL" with the level (the
// error may name the clear file, so it is left out).
void auditImport(ark::DBManager& db, const std::string& actor,
                 const ark::Result<std::int64_t>& stored, std::int64_t level);

}  // namespace arkwell
