/*
 * Moves a vault's files from the original format to a data key each. Rows without a file_keys
 * entry are listed once up front and go through one shared FileRewriter; afterwards the same query
 * decides whether the vault may be marked keyed. A rewritten row has a file_keys entry, so a later
 * run picks up just what remains.
 */
#include "core/keys/file_conversion.h"

#include "core/catalogue/query_rows.h"
#include "core/keys/key_tables.h"
#include "core/keys/level_keys.h"

namespace ark {
namespace {

Result<std::vector<RewriteRow>> formatOneRows(sqlite3* conn) {
    return QueryRows(
        conn,
        "SELECT f.id, f.original_name, f.stored_name, f.file_size FROM files f WHERE NOT EXISTS "
        "(SELECT 1 FROM file_keys k WHERE k.file_id = f.id) ORDER BY f.id",
        [](const SqlStatement& row) {
            // The trailing {} leaves generation empty, which makes the switch require that the row
            // still has no file key.
            return RewriteRow{row.integer(0), row.text(1), row.text(2), row.integer(3), {}};
        });
}

// Queries again instead of relying on the counts, so a row that failed or appeared during the run
// keeps the vault unmarked. Query and config write share one transaction. False means rows are
// left and nothing was written.
Result<bool> markKeyedWhenDone(KeyDatabase& database) {
    bool keyed = false;
    auto done = database.inTransaction([&](sqlite3* conn) -> Status {
        auto left = formatOneRows(conn);
        if (!left) return std::unexpected(left.error());
        if (!left->empty()) return {};
        keyed = true;
        return SetConfigValue(conn, "level_keys", kLevelKeysKeyed);
    });
    if (!done) return std::unexpected(done.error());
    return keyed;
}

}  // namespace

Result<ConversionReport> ConvertFiles(KeyDatabase& database, const VaultKeys& megakey,
                                      std::stop_token stop, const ConversionObserver& observer) {
    const SecretBytes* masterKey = megakey.masterKey();
    if (masterKey == nullptr) return fail("converting needs the master key");
    auto rows = formatOneRows(database.connection());
    if (!rows) return std::unexpected(rows.error());
    ConversionReport report;
    report.total = static_cast<std::int64_t>(rows->size());
    // Names and containers of the original format are both sealed under the master key.
    const FileKeys oldKeys{*masterKey, *masterKey};
    FileRewriter rewriter(database, observer);
    std::int64_t done = 0;
    if (observer.progress) observer.progress(done, report.total);
    for (const RewriteRow& row : *rows) {
        if (stop.stop_requested()) {
            report.stopped = true;
            return report;
        }
        auto left = rewriter.rewrite(row, oldKeys);
        // An outer error ends the run; an inner text concerns this file alone, and the loop goes
        // on.
        if (!left) return std::unexpected(left.error());
        if (left->has_value()) {
            report.failures.push_back("file " + std::to_string(row.id) + ": " + **left);
        } else {
            // A row deleted or changed during its rewrite also comes back empty and is counted
            // here.
            ++report.converted;
        }
        if (observer.progress) observer.progress(++done, report.total);
    }
    auto keyed = markKeyedWhenDone(database);
    if (!keyed) return std::unexpected(keyed.error());
    report.finished = *keyed;
    return report;
}

}  // namespace ark
