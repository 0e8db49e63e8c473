#pragma once

#include <filesystem>
#include <string_view>

namespace headless {

// `--audit-export`: writes the audit log of the vault in the working directory to
// standard output as CSV, by id, only the rows from the day `since` on when it is given
// (YYYY-MM-DD, UTC), and checks the chain of every row on the way, those before that day
// included. Exit status 0 when the chain holds; 1 when it is broken: every row is still written,
// then the first broken row goes to standard error; 2 when nothing could be exported (no vault
// here, a Megakey that cannot be read or does not unlock it, a log that cannot be read). Error
// lines begin with the program's name.
[[nodiscard]] int runAuditExport(std::string_view program, const std::filesystem::path& megakeyPath,
                                 std::string_view since);

// Whether text is a day as --since takes it: YYYY-MM-DD, a date that exists.
[[nodiscard]] bool isExportDate(std::string_view text);

}  // namespace headless
