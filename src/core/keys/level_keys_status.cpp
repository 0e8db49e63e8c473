#include "core/keys/level_keys_status.h"

#include "core/backup/catalogue_connection.h"
#include "core/catalogue/sqlite_statement.h"
#include "core/keys/key_tables.h"

namespace ark {

namespace {

Result<std::int64_t> count(sqlite3* conn, const char* sql) {
    auto stmt = SqlStatement::prepare(conn, sql);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return *row ? stmt->integer(0) : 0;
}

Result<std::vector<std::string>> waitingLogins(sqlite3* conn) {
    auto stmt = SqlStatement::prepare(conn,
                                      "SELECT username FROM users WHERE username NOT IN "
                                      "(SELECT username FROM account_keys) ORDER BY username");
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<std::string> names;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return names;
        names.push_back(stmt->text(0));
    }
}

}  // namespace

Result<LevelKeysStatus> ReadLevelKeysStatus(const std::filesystem::path& database) {
    auto conn = OpenCatalogue(database, CatalogueAccess::ReadOnly);
    if (!conn) return std::unexpected(conn.error());
    sqlite3* c = conn->get();
    // One read transaction, so that the counts agree with each other.
    if (auto begun = execute(c, "BEGIN"); !begun) return std::unexpected(begun.error());
    LevelKeysStatus status;
    auto state = LevelKeysState(c);
    if (!state) return std::unexpected(state.error());
    status.state = std::move(*state);
    if (!status.converted()) return status;

    auto original = count(c,
                          "SELECT COUNT(*) FROM files WHERE id NOT IN "
                          "(SELECT file_id FROM file_keys)");
    if (!original) return std::unexpected(original.error());
    status.originalFormat = *original;
    auto older = count(c,
                       "SELECT COUNT(*) FROM file_keys WHERE generation < "
                       "(SELECT MAX(generation) FROM key_generations)");
    if (!older) return std::unexpected(older.error());
    status.olderGenerations = *older;
    auto waiting = waitingLogins(c);
    if (!waiting) return std::unexpected(waiting.error());
    status.waitingLogins = std::move(*waiting);
    return status;
}

}  // namespace ark
