#pragma once

#include <sqlite3.h>

#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/catalogue/sqlite_statement.h"

namespace ark {

template <class Read>
using RowOf = std::invoke_result_t<Read, const SqlStatement&>;

// The first row sql returns, made by read from the statement standing on it; none when it
// returns no row.
template <class Read, class... Args>
Result<std::optional<RowOf<Read>>> QueryRow(sqlite3* conn, std::string_view sql, Read read,
                                            const Args&... args) {
    auto stmt = SqlStatement::prepare(conn, sql, args...);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::nullopt;
    return read(*stmt);
}

// Every row sql returns, each made by read; a failure at any row fails the whole.
template <class Read, class... Args>
Result<std::vector<RowOf<Read>>> QueryRows(sqlite3* conn, std::string_view sql, Read read,
                                           const Args&... args) {
    auto stmt = SqlStatement::prepare(conn, sql, args...);
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<RowOf<Read>> rows;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return rows;
        rows.push_back(read(*stmt));
    }
}

}  // namespace ark
