#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace ark {

// How long a connection waits for another writer's lock before it reports the vault busy.
inline constexpr int kBusyTimeoutMs = 5000;

// Holds a serialized-mode connection for this thread. The mutex is recursive, so statements can
// run while it is held; error texts read under it belong to our own statement.
class SqlConnectionLock {
  public:
    explicit SqlConnectionLock(sqlite3* conn) : mutex_(sqlite3_db_mutex(conn)) {
        sqlite3_mutex_enter(mutex_);
    }
    ~SqlConnectionLock() { sqlite3_mutex_leave(mutex_); }
    SqlConnectionLock(const SqlConnectionLock&) = delete;
    SqlConnectionLock& operator=(const SqlConnectionLock&) = delete;

  private:
    sqlite3_mutex* mutex_;
};

// A prepared statement with positional parameters; finalized when it goes out of scope.
class SqlStatement {
  public:
    // Prepares sql and binds args to ?1, ?2, ... in order.
    template <class... Args>
    [[nodiscard]] static Result<SqlStatement> prepare(sqlite3* conn, std::string_view sql,
                                                      const Args&... args);

    SqlStatement(SqlStatement&& other) noexcept;
    SqlStatement& operator=(SqlStatement&&) = delete;
    SqlStatement(const SqlStatement&) = delete;
    ~SqlStatement();

    // True while a row is ready, false once the statement is done.
    [[nodiscard]] Result<bool> step();
    // Runs a statement that returns no rows of interest.
    [[nodiscard]] Status run();

    [[nodiscard]] std::int64_t integer(int column) const;
    [[nodiscard]] std::string text(int column) const;
    [[nodiscard]] bool isNull(int column) const;

  private:
    SqlStatement(sqlite3* conn, sqlite3_stmt* stmt) : conn_(conn), stmt_(stmt) {}
    [[nodiscard]] static Result<SqlStatement> compile(sqlite3* conn, std::string_view sql);
    [[nodiscard]] Status bind(int index, std::string_view value);
    [[nodiscard]] Status bind(int index, std::int64_t value);
    [[nodiscard]] Status check(int rc) const;

    sqlite3* conn_;
    sqlite3_stmt* stmt_;
};

// Prepares, binds and runs one statement that returns no rows.
template <class... Args>
[[nodiscard]] Status execute(sqlite3* conn, std::string_view sql, const Args&... args) {
    auto stmt = SqlStatement::prepare(conn, sql, args...);
    if (!stmt) return std::unexpected(stmt.error());
    return stmt->run();
}

// Opens the vault's database file (sqlite3_open_v2 flags) as every connection that writes it must
// be: freed cells are overwritten with zeros, so that a copy of the file keeps nothing deleted,
// and a writer waits kBusyTimeoutMs for another's lock.
[[nodiscard]] Result<sqlite3*> openWritingConnection(const std::filesystem::path& file, int flags);

// Holds the whole connection from BEGIN IMMEDIATE until commit, so that no statement of another
// thread lands inside the transaction; rolls back unless committed.
class SqlTransaction {
  public:
    explicit SqlTransaction(sqlite3* conn) : lock_(conn), conn_(conn) {}
    ~SqlTransaction();
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;

    [[nodiscard]] Status begin();
    [[nodiscard]] Status commit();

  private:
    SqlConnectionLock lock_;
    sqlite3* conn_;
    bool open_ = false;
};

template <class... Args>
Result<SqlStatement> SqlStatement::prepare(sqlite3* conn, std::string_view sql,
                                           const Args&... args) {
    auto stmt = compile(conn, sql);
    if (!stmt) return stmt;
    [[maybe_unused]] int index = 0;
    Status bound;
    ((bound = bound ? stmt->bind(++index, args) : bound), ...);
    if (!bound) return std::unexpected(bound.error());
    return stmt;
}

}  // namespace ark
