#include "core/catalogue/sqlite_statement.h"

#include <utility>

namespace ark {

Result<sqlite3*> openWritingConnection(const std::filesystem::path& file, int flags) {
    sqlite3* conn = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &conn, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = conn != nullptr ? sqlite3_errmsg(conn) : sqlite3_errstr(rc);
        sqlite3_close(conn);
        return fail(std::move(message));
    }
    // Before any other statement, so that it covers everything the connection ever frees.
    if (auto secured = execute(conn, "PRAGMA secure_delete = ON;"); !secured) {
        sqlite3_close(conn);
        return std::unexpected(secured.error());
    }
    sqlite3_busy_timeout(conn, kBusyTimeoutMs);
    return conn;
}

Result<SqlStatement> SqlStatement::compile(sqlite3* conn, std::string_view sql) {
    SqlConnectionLock lock(conn);
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v2(conn, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(sqlite3_errmsg(conn));
    }
    return SqlStatement(conn, stmt);
}

SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : conn_(other.conn_), stmt_(std::exchange(other.stmt_, nullptr)) {}

SqlStatement::~SqlStatement() {
    sqlite3_finalize(stmt_);
}

Status SqlStatement::bind(int index, std::string_view value) {
    // An empty view may carry no pointer, and a null pointer would bind NULL instead of "".
    const char* text = value.empty() ? "" : value.data();
    return check(
        sqlite3_bind_text64(stmt_, index, text, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status SqlStatement::bind(int index, std::int64_t value) {
    return check(sqlite3_bind_int64(stmt_, index, value));
}

// Bind errors are told apart by their code alone; the connection's message may be another
// thread's by now.
Status SqlStatement::check(int rc) const {
    if (rc != SQLITE_OK) return fail(sqlite3_errstr(rc));
    return {};
}

Result<bool> SqlStatement::step() {
    SqlConnectionLock lock(conn_);
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(sqlite3_errmsg(conn_));
}

Status SqlStatement::run() {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    return {};
}

std::int64_t SqlStatement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

std::string SqlStatement::text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (data == nullptr) return {};
    return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

bool SqlStatement::isNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

SqlTransaction::~SqlTransaction() {
    // Nothing more can be done if the rollback itself fails; closing the connection ends it.
    if (open_) (void)execute(conn_, "ROLLBACK");
}

Status SqlTransaction::begin() {
    auto begun = execute(conn_, "BEGIN IMMEDIATE");
    open_ = begun.has_value();
    return begun;
}

Status SqlTransaction::commit() {
    auto committed = execute(conn_, "COMMIT");
    if (committed) open_ = false;
    return committed;
}

}  // namespace ark
