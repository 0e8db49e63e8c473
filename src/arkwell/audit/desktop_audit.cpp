/*
 * Builds the detail texts of desktop audit rows in one fixed wording, and writes the row for an
 * import.
 */
#include "arkwell/audit/desktop_audit.h"

namespace arkwell {

std::string fileDetails(std::int64_t id) {
    return "file " + std::to_string(id);
}

std::string fileListDetails(std::span<const ark::FileRecord> files) {
    std::string details = "files";
    // The first id follows a space, later ones a comma; an empty list leaves just "files".
    for (std::size_t i = 0; i < files.size(); ++i)
        details += (i == 0 ? " " : ", ") + std::to_string(files[i].ID);
    return details;
}

std::string accountDetails(std::string_view username, std::string_view role, std::int64_t level) {
    return "user " + std::string(username) + ", role " + std::string(role) + ", level " +
           std::to_string(level);
}

void auditImport(ark::DBManager& db, const std::string& actor,
                 const ark::Result<std::int64_t>& stored, std::int64_t level) {
    const std::string levelText = "level " + std::to_string(level);
    // A stored id of 12 at level 3 logs "file 12, level 3"; a failure logs "level 3".
    if (stored) {
        db.LogAction("IMPORT", fileDetails(*stored) + ", " + levelText, actor);
    } else {
        db.LogAction("IMPORT_FAIL", levelText, actor);
    }
}

}  // namespace arkwell
