/*
 * Brings files sealed under older key generations up to the newest one. One query collects these
 * rows with their stored seals; the session's keys then open each old box and FileRewriter makes
 * the new container. No vault-wide state is written at the end: the report alone tells the caller
 * what remains.
 */
#include "core/keys/file_reseal.h"

#include "core/catalogue/query_rows.h"

namespace ark {
namespace {

struct OlderRow {
    RewriteRow row;
    FileSeal seal;
};

// With generations 1 to 3 on record, rows at 1 and 2 are returned and those at 3 are not; with a
// single generation the list is empty.
Result<std::vector<OlderRow>> olderRows(sqlite3* conn) {
    return QueryRows(
        conn,
        "SELECT f.id, f.original_name, f.stored_name, f.file_size, k.generation, k.step, "
        "k.sealed_key FROM files f JOIN file_keys k ON k.file_id = f.id WHERE k.generation < "
        "(SELECT MAX(generation) FROM key_generations) ORDER BY f.id",
        [](const SqlStatement& stmt) {
            // Used twice: in the RewriteRow it lets the switch notice a row re-sealed meanwhile,
            // in the FileSeal it tells which level key opens the box.
            const std::int64_t generation = stmt.integer(4);
            return OlderRow{RewriteRow{stmt.integer(0), stmt.text(1), stmt.text(2), stmt.integer(3),
                                       generation},
                            FileSeal{generation, stmt.integer(5), fromHexPrefix(stmt.text(6))}};
        });
}

}  // namespace

Result<ResealReport> ResealFiles(KeyDatabase& database, const VaultKeys& session,
                                 std::stop_token stop, const ConversionObserver& observer) {
    auto rows = olderRows(database.connection());
    if (!rows) return std::unexpected(rows.error());
    ResealReport report;
    report.total = static_cast<std::int64_t>(rows->size());
    FileRewriter rewriter(database, observer);
    std::int64_t done = 0;
    if (observer.progress) observer.progress(done, report.total);
    for (const OlderRow& older : *rows) {
        if (stop.stop_requested()) {
            report.stopped = true;
            return report;
        }
        const std::int64_t id = older.row.id;
        // Asked before keysFor so that a level key out of reach counts as skipped, while a box
        // that does not open although its level key is at hand is reported as a failure.
        if (!session.levelKey(*older.seal.generation, static_cast<int>(older.seal.step))) {
            ++report.skipped;  // a link this session cannot open yet
        } else if (auto oldKeys = session.keysFor(older.seal); !oldKeys) {
            report.failures.push_back("file " + std::to_string(id) + ": " +
                                      oldKeys.error().message);
        } else {
            auto left = rewriter.rewrite(older.row, *oldKeys);
            if (!left) return std::unexpected(left.error());
            if (left->has_value()) {
                report.failures.push_back("file " + std::to_string(id) + ": " + **left);
            } else {
                ++report.resealed;
            }
        }
        if (observer.progress) observer.progress(++done, report.total);
    }
    return report;
}

}  // namespace ark
