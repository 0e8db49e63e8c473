/*
 * Reads audit_log for DBManager: a page of rows, a count, and the distinct actions and actors. The
 * page and the count first flush the audit writer, then turn the filter into four text parameters
 * through boundFilter() and share the kMatches condition, so a filter selects the same rows in
 * both. A failed flush does not stop them; they read what is stored.
 */
#include "core/audit/audit_query.h"

#include <cstdio>

#include "core/catalogue/database.h"
#include "core/catalogue/sqlite_statement.h"

namespace ark {

namespace {

// An unset filter part is bound as "" and matches every row; values are never part of the text.
constexpr std::string_view kMatches =
    " WHERE (?1 = '' OR instr(lower(actor), lower(?1)) > 0)"
    " AND (?2 = '' OR action = ?2)"
    " AND (?3 = '' OR timestamp >= ?3)"
    " AND (?4 = '' OR timestamp < date(?4, '+1 day'))";

// The values for ?1 to ?4 of kMatches, in that order. Since "" means unset, an empty actor or
// action in the filter matches every row, just as a missing one does.
struct BoundFilter {
    std::string actor;
    std::string action;
    std::string from;
    std::string to;
};

// Zero-padded, so that text order is date order: 5 March 2024 becomes 2024-03-05. As the upper
// end, SQL moves it on to 2024-03-06 and compares strictly below that, which keeps all of the 5th.
Result<std::string> dayText(const std::optional<std::chrono::year_month_day>& day) {
    if (!day) return std::string();
    if (!day->ok()) return fail("not a calendar date");
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(day->year()), unsigned(day->month()),
                  unsigned(day->day()));
    return std::string(text);
}

Result<BoundFilter> boundFilter(const AuditFilter& filter) {
    auto from = dayText(filter.from);
    if (!from) return std::unexpected(from.error());
    auto to = dayText(filter.to);
    if (!to) return std::unexpected(to.error());
    return BoundFilter{filter.actor.value_or(""), filter.action.value_or(""), std::move(*from),
                       std::move(*to)};
}

Result<std::vector<std::string>> distinctValues(sqlite3* conn, std::string_view sql) {
    auto stmt = SqlStatement::prepare(conn, sql);
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<std::string> values;
    for (auto row = stmt->step();; row = stmt->step()) {
        if (!row) return std::unexpected(row.error());
        if (!*row) return values;
        values.push_back(stmt->text(0));
    }
}

}  // namespace

Result<std::vector<AuditRow>> DBManager::ReadAuditPage(const AuditPageRequest& request) {
    if (request.limit < 1) return fail("an audit page holds at least one row");
    // Rows the writer still gathers are written first, so that a reader sees them too; this
    // waits for as long as one batch takes.
    (void)Audit().flush();
    auto filter = boundFilter(request.filter);
    if (!filter) return std::unexpected(filter.error());
    // ?5 and ?6 follow the four filter parameters. The columns stand in the order of AuditRow's
    // fields, which are filled by position below, so the two must change together.
    const std::string sql = "SELECT id, action, details, actor, timestamp FROM audit_log" +
                            std::string(kMatches) + " AND id < ?5 ORDER BY id DESC LIMIT ?6";
    auto stmt = SqlStatement::prepare(conn_, sql, filter->actor, filter->action, filter->from,
                                      filter->to, request.beforeId, std::int64_t{request.limit});
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<AuditRow> rows;
    for (auto row = stmt->step();; row = stmt->step()) {
        if (!row) return std::unexpected(row.error());
        if (!*row) return rows;
        rows.push_back(
            AuditRow{stmt->integer(0), stmt->text(1), stmt->text(2), stmt->text(3), stmt->text(4)});
    }
}

Result<std::int64_t> DBManager::CountAudit(const AuditFilter& filter) {
    (void)Audit().flush();
    auto bound = boundFilter(filter);
    if (!bound) return std::unexpected(bound.error());
    const std::string sql = "SELECT COUNT(*) FROM audit_log" + std::string(kMatches);
    auto stmt =
        SqlStatement::prepare(conn_, sql, bound->actor, bound->action, bound->from, bound->to);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return *row ? stmt->integer(0) : 0;
}

// Blank values are left out because "" chosen as a filter would match every row, not the blank
// ones.
Result<AuditChoices> DBManager::GetAuditChoices() {
    auto actions = distinctValues(
        conn_, "SELECT DISTINCT action FROM audit_log WHERE action <> '' ORDER BY action");
    if (!actions) return std::unexpected(actions.error());
    auto actors = distinctValues(
        conn_, "SELECT DISTINCT actor FROM audit_log WHERE actor <> '' ORDER BY actor");
    if (!actors) return std::unexpected(actors.error());
    return AuditChoices{std::move(*actions), std::move(*actors)};
}

}  // namespace ark
