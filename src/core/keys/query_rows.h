#pragma once

#include <sqlite3.h>

#include <string_view>
#include <vector>

#include "core/catalogue/sqlite_statement.h"

namespace ark {

// Every row sql returns, each made by read from the statement standing on it.
template <class Row, class Read, class... Args>
Result<std::vector<Row>> RowsOf(sqlite3* conn, std::string_view sql, Read read,
                                const Args&... args) {
    auto stmt = SqlStatement::prepare(conn, sql, args...);
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<Row> rows;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return rows;
        rows.push_back(read(*stmt));
    }
}

}  // namespace ark
