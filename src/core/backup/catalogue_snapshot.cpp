#include "core/backup/catalogue_snapshot.h"

#include <sqlite3.h>

#include <memory>

#include "core/catalogue/sqlite_statement.h"

namespace ark {

namespace {

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

Result<Connection> openReadOnly(const std::filesystem::path& database) {
    sqlite3* conn = nullptr;
    const int rc = sqlite3_open_v2(database.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr);
    Connection held(conn, sqlite3_close);
    if (rc != SQLITE_OK) {
        return fail("open " + database.string() + ": " +
                    (conn != nullptr ? sqlite3_errmsg(conn) : sqlite3_errstr(rc)));
    }
    sqlite3_busy_timeout(conn, kBusyTimeoutMs);
    return held;
}

}  // namespace

Status SnapshotCatalogue(const std::filesystem::path& database, const std::filesystem::path& to) {
    auto conn = openReadOnly(database);
    if (!conn) return std::unexpected(conn.error());
    auto vacuum = SqlStatement::prepare(conn->get(), "VACUUM INTO ?1", to.string());
    if (!vacuum) return std::unexpected(vacuum.error());
    if (auto done = vacuum->run(); !done) {
        return fail("snapshot of " + database.string() + ": " + done.error().message);
    }
    return {};
}

Result<std::vector<std::string>> ListedContainers(const std::filesystem::path& database) {
    auto conn = openReadOnly(database);
    if (!conn) return std::unexpected(conn.error());
    auto select = SqlStatement::prepare(conn->get(), "SELECT stored_name FROM files");
    if (!select) return std::unexpected(select.error());
    std::vector<std::string> names;
    for (;;) {
        auto row = select->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return names;
        names.push_back(select->text(0));
    }
}

}  // namespace ark
