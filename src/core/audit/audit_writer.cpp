/*
 * Stores audit events on a thread of its own and chains them with keyed tags. record() only queues
 * an event; run() gathers events into batches, and writeBatch() inserts a batch and, given a key,
 * tags it in the same transaction. Rows stored without a key wait in unkeyed_ until setChainKey()
 * brings one. mutex_ guards the queue, the key and the counters that tell flush() how a try ended,
 * and is released during database work and reports. A failed batch stays queued and is retried
 * until it succeeds or the writer stops.
 */
#include "core/audit/audit_writer.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

#include "core/audit/audit_chain.h"
#include "core/catalogue/sqlite_statement.h"
#include "core/crypto/crypto.h"

namespace ark {

namespace {

// Rows per transaction: large enough that a burst costs few commits, small enough that one
// transaction never holds the database for long.
constexpr std::size_t kBatchLimit = 512;
// Rows are gathered this long before a batch is written: a commit syncs the file and keeps
// readers out meanwhile, so a steady stream of actions (a client polling the HTTPS catalogue)
// costs one commit per moment instead of one per action. A flush or a stop writes at once.
constexpr std::chrono::milliseconds kGatherTime{200};

struct LastTag {
    std::int64_t id = 0;
    Bytes tag = Bytes(kAuditTagSize, 0);
};

// An empty chain yields id 0 and a tag of zero bytes, from which the first row is chained.
Result<LastTag> lastChainedRow(sqlite3* conn) {
    auto stmt =
        SqlStatement::prepare(conn,
                              "SELECT audit_id, tag FROM audit_chain ORDER BY audit_id DESC "
                              "LIMIT 1");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return LastTag{};
    return LastTag{stmt->integer(0), fromHexPrefix(stmt->text(1))};
}

// Rows kept for chaining while no key is set. Rows beyond stay untagged and are reported, once a
// key comes, like any row this writer did not write.
constexpr std::size_t kUnkeyedRowsKept = 10000;

// The id and timestamp come back from the INSERT itself, so the row later given to AuditTag()
// holds what the database stored.
Result<AuditRow> insertRow(sqlite3* conn, const AuditEvent& event) {
    auto stmt =
        SqlStatement::prepare(conn,
                              "INSERT INTO audit_log (action, details, actor) VALUES (?, ?, "
                              "?) RETURNING id, timestamp",
                              event.Action, event.Details, event.Actor);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return fail("audit log: a new row got no id");
    AuditRow stored{stmt->integer(0), event.Action, event.Details, event.Actor, stmt->text(1)};
    // Steps past the single row so that the statement runs to its end and an error reported there
    // still fails the batch.
    if (auto done = stmt->step(); !done) return std::unexpected(done.error());
    return stored;
}

// Rows above the newest tag have none.
Result<std::vector<std::int64_t>> idsAfter(sqlite3* conn, std::int64_t after) {
    auto stmt =
        SqlStatement::prepare(conn, "SELECT id FROM audit_log WHERE id > ? ORDER BY id", after);
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<std::int64_t> ids;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return ids;
        ids.push_back(stmt->integer(0));
    }
}

}  // namespace

Result<std::unique_ptr<AuditWriter>> AuditWriter::open(const std::filesystem::path& databaseFile) {
    auto opened =
        openWritingConnection(databaseFile, SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_READWRITE);
    if (!opened) return fail("audit log: " + opened.error().message);
    sqlite3* conn = *opened;
    // A database that cannot be written still opens; the first batch reports why.
    (void)execute(conn, kCreateAuditChain);
    return std::unique_ptr<AuditWriter>(new AuditWriter(conn));
}

// run() may start before this constructor returns, so every member it uses has to be declared
// ahead of thread_.
AuditWriter::AuditWriter(sqlite3* conn) : conn_(conn), thread_([this] { run(); }) {}

// The join comes before the close because run() goes on writing queued events after stopping_ is
// set. A batch that fails in a try begun after that is given up, so a failing database cannot keep
// the destructor retrying.
AuditWriter::~AuditWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
    sqlite3_close_v2(conn_);
}

void AuditWriter::record(std::string_view action, std::string_view details,
                         std::string_view actor) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(AuditEvent{std::string(action), std::string(details), std::string(actor)});
        ++recorded_;
    }
    changed_.notify_all();
}

// chainPending_ wakes run() even with an empty queue, so rows stored without a key get their tags
// without waiting for a new event.
void AuditWriter::setChainKey(std::span<const std::uint8_t> chainKey) {
    SecretBytes key(chainKey.begin(), chainKey.end());
    {
        std::lock_guard lock(mutex_);
        chainKey_.swap(key);
        chainPending_ = true;
    }
    changed_.notify_all();
}

// A batch already being written has its own copy of the key and is still chained with it.
void AuditWriter::dropChainKey() {
    SecretBytes dropped;
    std::lock_guard lock(mutex_);
    chainKey_.swap(dropped);
    chainPending_ = false;
}

// The sink is called under the same lock, so once this returns to another thread the old sink is
// no longer running.
AuditWriter::ErrorSink AuditWriter::setErrorSink(ErrorSink sink) {
    std::lock_guard lock(sinkMutex_);
    sink_.swap(sink);
    return sink;
}

void AuditWriter::setRetryDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    retryDelay_ = delay;
}

// Waits until everything recorded before the call is written and no chaining is pending, or until
// a try fails after the call began. With more than kBatchLimit events queued that takes several
// batches. A sink must not call this: it runs on the writer's thread, which flush() would be
// waiting for.
Status AuditWriter::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = recorded_;
    const std::uint64_t triesBefore = tries_;
    ++flushing_;
    changed_.notify_all();
    changed_.wait(lock, [&] {
        return (written_ >= target && !chainPending_) || (tries_ > triesBefore && !lastTry_) ||
               (stopping_ && queue_.empty());
    });
    --flushing_;
    if (written_ >= target && !chainPending_) return {};
    return lastTry_;
}

void AuditWriter::report(const std::string& message) {
    std::lock_guard lock(sinkMutex_);
    if (sink_) {
        sink_(message);
    } else {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
}

// unkeyed_ changes only after the commit, so a failed try neither loses rows still to be tagged
// nor keeps rows that were not stored.
Status AuditWriter::writeBatch(const std::deque<AuditEvent>& batch,
                               std::span<const std::uint8_t> chainKey) {
    SqlTransaction transaction(conn_);
    if (auto begun = transaction.begin(); !begun) return begun;
    std::vector<AuditRow> stored;
    stored.reserve(batch.size());
    for (const AuditEvent& event : batch) {
        auto row = insertRow(conn_, event);
        if (!row) return std::unexpected(row.error());
        stored.push_back(std::move(*row));
    }
    if (!chainKey.empty()) {
        if (auto chained = chainOwnRows(stored, chainKey); !chained) return chained;
    }
    if (auto committed = transaction.commit(); !committed) return committed;
    if (!chainKey.empty()) {
        unkeyed_.clear();
    } else {
        // With 9900 rows kept and 512 just stored, room is 100: the first 100 are kept and the
        // other 412 stay untagged.
        const std::size_t room = kUnkeyedRowsKept - std::min(unkeyed_.size(), kUnkeyedRowsKept);
        const auto kept = static_cast<std::ptrdiff_t>(std::min(room, stored.size()));
        unkeyed_.insert(unkeyed_.end(), std::make_move_iterator(stored.begin()),
                        std::make_move_iterator(stored.begin() + kept));
    }
    return {};
}

// Tags, after the newest tag, the rows this writer stored while it had no key and then the batch
// it just stored, from what it stored rather than from the file, which others may have changed.
Status AuditWriter::chainOwnRows(std::span<const AuditRow> stored,
                                 std::span<const std::uint8_t> chainKey) {
    auto last = lastChainedRow(conn_);
    if (!last) return std::unexpected(last.error());
    auto untagged = idsAfter(conn_, last->id);
    if (!untagged) return std::unexpected(untagged.error());

    std::vector<const AuditRow*> own;
    // The chain grows only at its end, so a kept row at or below the newest tag can no longer be
    // tagged.
    for (const AuditRow& row : unkeyed_)
        if (row.ID > last->id) own.push_back(&row);
    for (const AuditRow& row : stored) own.push_back(&row);
    std::vector<std::int64_t> ownIds;
    for (const AuditRow* row : own) ownIds.push_back(row->ID);
    std::vector<std::int64_t> foreign;
    // Both lists must be ascending. With the newest tag at 10, untagged rows 11 to 14 and own rows
    // 11, 13 and 14, the foreign row is 12, and the tag of 13 continues from that of 11.
    std::ranges::set_difference(*untagged, ownIds, std::back_inserter(foreign));
    reportForeignRows(foreign);

    Bytes previous = std::move(last->tag);
    for (const AuditRow* row : own) {
        Bytes tag = AuditTag(chainKey, previous, *row);
        if (auto inserted = execute(conn_, "INSERT INTO audit_chain (audit_id, tag) VALUES (?, ?)",
                                    row->ID, toHex(tag));
            !inserted) {
            return inserted;
        }
        previous = std::move(tag);
    }
    return {};
}

// Expects ascending ids and reports each foreign row once, even when the batch is retried. If 12
// was the newest reported, the ids 12, 15 and 18 give "2 rows from row 15 on".
void AuditWriter::reportForeignRows(std::span<const std::int64_t> ids) {
    const auto fresh = std::ranges::upper_bound(ids, newestForeignReported_);
    if (fresh == ids.end()) return;
    const std::string first = std::to_string(*fresh);
    const bool one = fresh + 1 == ids.end();
    const std::string rows = one ? "row " + first + " carries no tag and was"
                                 : std::to_string(ids.end() - fresh) + " rows from row " + first +
                                       " on carry no tag and were";
    newestForeignReported_ = ids.back();
    report("Audit log: " + rows +
           " not written by this program (left by one that never had the key, or rewritten "
           "without it); " +
           (one ? "it stays" : "they stay") +
           " unchained, and the audit trail shows a break at row " + first + ".");
}

void AuditWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty() || chainPending_; });
        changed_.wait_for(lock, kGatherTime, [&] {
            return stopping_ || flushing_ > 0 || queue_.size() >= kBatchLimit;
        });
        // An empty queue still goes on to writeBatch() when a key is set: the empty batch then
        // tags the rows in unkeyed_.
        if (queue_.empty() && (stopping_ || chainKey_.empty())) {
            chainPending_ = false;
            if (stopping_) break;
            continue;
        }
        const std::size_t count = std::min(queue_.size(), kBatchLimit);
        // Copied, not moved, so that the events are still queued if the write fails.
        const std::deque<AuditEvent> batch(queue_.begin(), queue_.begin() + count);
        const SecretBytes key = chainKey_;
        // A stop may arrive during the write. Only a try begun after the stop counts as the last
        // one, so a failure now still gets one more try.
        const bool wasStopping = stopping_;
        lock.unlock();
        Status result = writeBatch(batch, key);
        lock.lock();
        // Reported before the try is published, so that a flush() that returns has its report.
        if (result) {
            if (std::exchange(failing_, false)) {
                lock.unlock();
                report("Audit log: writing again.");
                lock.lock();
            }
            // Only record() touched the queue meanwhile, at its back.
            queue_.erase(queue_.begin(), queue_.begin() + count);
            written_ += count;
            // If another key was set during the write, chaining stays pending and the next round
            // uses that key.
            if (!key.empty() && key == chainKey_) chainPending_ = false;
            ++tries_;
            lastTry_ = result;
            changed_.notify_all();
            continue;
        }

        const std::size_t waiting = queue_.size();
        const bool firstFailure = !failing_;
        failing_ = true;
        lock.unlock();
        if (wasStopping) {
            report("Audit log: " + std::to_string(waiting) +
                   " entries could not be written: " + result.error().message);
        } else if (firstFailure) {
            report("Audit log: cannot write (" + std::to_string(waiting) +
                   " entries waiting), trying again: " + result.error().message);
        }
        lock.lock();
        ++tries_;
        lastTry_ = result;
        if (wasStopping) queue_.clear();
        changed_.notify_all();
        if (wasStopping) break;
        // Only a stop cuts this wait short; new events and flush() wait for the next try.
        changed_.wait_for(lock, retryDelay_, [&] { return stopping_; });
    }
}

}  // namespace ark
