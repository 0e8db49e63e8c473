/*
 * Makes a catalogue snapshot through SQLite and reads container names out of a catalogue file,
 * each on a read-only connection that lasts for one call. A backup lists the names from its
 * finished snapshot, so later changes to the live catalogue cannot alter the list.
 */
#include "core/backup/catalogue_snapshot.h"

#include "core/backup/catalogue_connection.h"
#include "core/catalogue/sqlite_statement.h"

namespace ark {

Status SnapshotCatalogue(const std::filesystem::path& database, const std::filesystem::path& to) {
    auto conn = OpenCatalogue(database, CatalogueAccess::ReadOnly);
    if (!conn) return std::unexpected(conn.error());
    auto vacuum = SqlStatement::prepare(conn->get(), "VACUUM INTO ?1", to.string());
    if (!vacuum) return std::unexpected(vacuum.error());
    if (auto done = vacuum->run(); !done) {
        return fail("snapshot of " + database.string() + ": " + done.error().message);
    }
    return {};
}

Result<std::vector<std::string>> ListedContainers(const std::filesystem::path& database) {
    auto conn = OpenCatalogue(database, CatalogueAccess::ReadOnly);
    if (!conn) return std::unexpected(conn.error());
    auto select = SqlStatement::prepare(conn->get(), "SELECT stored_name FROM files");
    if (!select) return std::unexpected(select.error());
    std::vector<std::string> names;
    for (;;) {
        auto row = select->step();
        if (!row) return std::unexpected(row.error());
        // A false row ends the result: an empty table gives an empty list, while a failed step
        // returns the error and drops the names read so far.
        if (!*row) return names;
        names.push_back(select->text(0));
    }
}

}  // namespace ark
