/*
 * Gives key work its own SQLite connection, closed with the KeyDatabase object, and a wrapper that
 * runs a piece of work as one transaction.
 */
#include "core/keys/key_database.h"

#include <string>

#include "core/catalogue/database.h"
#include "core/catalogue/sqlite_statement.h"
#include "core/keys/key_tables.h"

namespace ark {

Result<std::unique_ptr<KeyDatabase>> KeyDatabase::open(const std::filesystem::path& storageDir) {
    const auto path = storageDir / kDatabaseFileName;
    auto conn = openWritingConnection(path, SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_READWRITE);
    if (!conn) return fail("open " + path.string() + ": " + conn.error().message);
    // The object owns the connection from here on, so a failure to create the tables still closes
    // it.
    std::unique_ptr<KeyDatabase> database(new KeyDatabase(*conn, storageDir));
    if (auto made = CreateKeyTables(*conn); !made) return std::unexpected(made.error());
    return database;
}

KeyDatabase::~KeyDatabase() {
    sqlite3_close_v2(conn_);
}

Status InTransaction(sqlite3* conn, const std::function<Status(sqlite3*)>& work) {
    SqlTransaction transaction(conn);
    if (auto begun = transaction.begin(); !begun) return begun;
    // Returning before the commit leaves the rollback to the transaction object as it goes out of
    // scope.
    if (auto done = work(conn); !done) return done;
    return transaction.commit();
}

}  // namespace ark
