/*
 * Opens a catalogue database that already exists, as neither set of flags lets SQLite create one,
 * and returns the connection in an owner that closes it.
 */
#include "core/backup/catalogue_connection.h"

#include <string>

#include "core/catalogue/sqlite_statement.h"

namespace ark {

Result<CatalogueConnection> OpenCatalogue(const std::filesystem::path& database,
                                          CatalogueAccess access) {
    sqlite3* conn = nullptr;
    const int flags =
        access == CatalogueAccess::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    const int rc = sqlite3_open_v2(database.c_str(), &conn, flags, nullptr);
    // Owned before rc is checked, because a failed open usually still leaves a handle that must be
    // closed.
    CatalogueConnection held(conn, sqlite3_close);
    if (rc != SQLITE_OK) {
        return fail("open " + database.string() + ": " +
                    (conn != nullptr ? sqlite3_errmsg(conn) : sqlite3_errstr(rc)));
    }
    sqlite3_busy_timeout(conn, kBusyTimeoutMs);
    return held;
}

}  // namespace ark
