/*
 * Reads the audit log and its tags from a read-only connection, page by page, and pairs them by
 * id. readAfter fetches rows, then the tags of the same id range, inside one read transaction, and
 * merge joins the two sorted lists so that a row without a tag and a tag without a row both show
 * up as entries. The reader does not judge the tags. A caller goes through the log by passing the
 * last id it got as the next after, until a page is marked last.
 */
#include "core/audit/audit_chain_pages.h"

#include <limits>
#include <utility>

#include "core/catalogue/sqlite_statement.h"

namespace ark {

namespace {

// A read transaction: every statement inside it sees the same state of the database.
class ReadSnapshot {
  public:
    explicit ReadSnapshot(sqlite3* conn) : conn_(conn) {}
    // Rolling back loses nothing, as the transaction only reads. It also runs when begin() failed;
    // the error it then gives is ignored.
    ~ReadSnapshot() { (void)execute(conn_, "ROLLBACK"); }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;
    [[nodiscard]] Status begin() { return execute(conn_, "BEGIN"); }

  private:
    sqlite3* conn_;
};

struct Tag {
    std::int64_t id;
    std::string text;
};

// after is exclusive, so passing the last id of one page neither repeats nor skips a row. Ids may
// have gaps; limit counts rows, not ids.
Result<std::vector<AuditRow>> readRows(sqlite3* conn, std::int64_t after, std::int64_t limit) {
    auto stmt = SqlStatement::prepare(conn,
                                      "SELECT id, action, details, actor, timestamp FROM audit_log "
                                      "WHERE id > ? ORDER BY id LIMIT ?",
                                      after, limit);
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<AuditRow> rows;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return rows;
        rows.push_back(
            AuditRow{stmt->integer(0), stmt->text(1), stmt->text(2), stmt->text(3), stmt->text(4)});
    }
}

Result<std::vector<Tag>> readTags(sqlite3* conn, std::int64_t after, std::int64_t upTo,
                                  std::int64_t limit) {
    auto stmt = SqlStatement::prepare(conn,
                                      "SELECT audit_id, tag FROM audit_chain WHERE audit_id > ? "
                                      "AND audit_id <= ? ORDER BY audit_id LIMIT ?",
                                      after, upTo, limit);
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<Tag> tags;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return tags;
        tags.push_back(Tag{stmt->integer(0), stmt->text(1)});
    }
}

// SQLite keeps in sqlite_sequence the highest id an AUTOINCREMENT table has given out, and
// deleting rows does not lower it. It can thus show that rows are missing at the end of the log.
// No entry for the table gives 0.
Result<std::int64_t> readSequence(sqlite3* conn) {
    auto stmt =
        SqlStatement::prepare(conn, "SELECT seq FROM sqlite_sequence WHERE name = 'audit_log'");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return *row ? stmt->integer(0) : 0;
}

// Both lists must be sorted by id. Rows 1, 2, 4 and tags 1, 3, 4 give four entries: 1 with both, 2
// with a row alone, 3 with a tag alone, 4 with both.
std::vector<AuditChainEntry> merge(std::vector<AuditRow> rows, std::vector<Tag> tags) {
    std::vector<AuditChainEntry> entries;
    entries.reserve(rows.size() + tags.size());
    auto row = rows.begin();
    auto tag = tags.begin();
    while (row != rows.end() || tag != tags.end()) {
        AuditChainEntry entry;
        // On equal ids the row is taken first, and the tag then joins it below.
        if (tag == tags.end() || (row != rows.end() && row->ID <= tag->id)) {
            entry.id = row->ID;
            entry.row = std::move(*row++);
        } else {
            entry.id = tag->id;
        }
        // Serves both branches: an entry made from a tag has that tag's id, so its text is filled
        // in here too.
        if (tag != tags.end() && tag->id == entry.id) entry.tag = std::move(tag++->text);
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

Result<AuditChainPages> AuditChainPages::open(const std::filesystem::path& databaseFile) {
    sqlite3* conn = nullptr;
    const int rc = sqlite3_open_v2(databaseFile.c_str(), &conn,
                                   SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        // Without memory for a connection conn stays null, and the text comes from the code
        // instead. The message is copied before the close, because its buffer belongs to the
        // connection.
        std::string message = conn != nullptr ? sqlite3_errmsg(conn) : sqlite3_errstr(rc);
        sqlite3_close(conn);
        return fail("audit log: " + message);
    }
    // Makes a read wait for a lock held by another connection, up to this time, before it fails as
    // busy.
    sqlite3_busy_timeout(conn, kBusyTimeoutMs);
    return AuditChainPages(conn);
}

Result<AuditChainPage> AuditChainPages::readAfter(std::int64_t after, std::int64_t rows) {
    sqlite3* conn = conn_.get();
    ReadSnapshot snapshot(conn);
    if (auto begun = snapshot.begin(); !begun) return std::unexpected(begun.error());
    auto read = readRows(conn, after, rows);
    if (!read) return std::unexpected(read.error());

    AuditChainPage page;
    // A full page is not marked last even if it ends the log: 200 rows read 100 at a time give two
    // full pages, then an empty one marked last.
    page.last = static_cast<std::int64_t>(read->size()) < rows;
    // The last page has no upper bound, so tags beyond the final row are seen as well. Otherwise
    // the range ends at the page's last row, which exists because rows has to be at least 1.
    const std::int64_t upTo =
        page.last ? std::numeric_limits<std::int64_t>::max() : read->back().ID;
    // Tags beyond one per row only matter as far as the first one without a row, and that one
    // lies among the first rows + 1: more are not read.
    auto tags = readTags(conn, after, upTo, rows + 1);
    if (!tags) return std::unexpected(tags.error());
    // Read in the same snapshot as the rows, so a row added meanwhile cannot make the two
    // disagree.
    if (page.last) {
        auto sequence = readSequence(conn);
        if (!sequence) return std::unexpected(sequence.error());
        page.sequence = *sequence;
    }
    page.entries = merge(std::move(*read), std::move(*tags));
    return page;
}

// Runs outside readAfter's snapshot and so sees the database as it is at the call. The row's
// presence is the answer; its value is not read.
Result<bool> AuditChainPages::hasTag(std::int64_t id) {
    auto stmt =
        SqlStatement::prepare(conn_.get(), "SELECT 1 FROM audit_chain WHERE audit_id = ?", id);
    if (!stmt) return std::unexpected(stmt.error());
    return stmt->step();
}

}  // namespace ark
