#include "core/audit/audit_writer.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/audit/audit_chain.h"
#include "core/crypto/crypto.h"
#include "core/catalogue/sqlite_statement.h"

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

// Tags every audit row after the last tagged one, in id order.
Status chainUnchainedRows(sqlite3* conn, std::span<const std::uint8_t> chainKey) {
    auto last = lastChainedRow(conn);
    if (!last) return std::unexpected(last.error());
    std::vector<AuditRow> rows;
    {
        auto stmt = SqlStatement::prepare(
            conn,
            "SELECT id, action, details, actor, timestamp FROM audit_log WHERE id > ? ORDER BY id",
            last->id);
        if (!stmt) return std::unexpected(stmt.error());
        for (auto row = stmt->step(); row && *row; row = stmt->step()) {
            rows.push_back(AuditRow{stmt->integer(0), stmt->text(1), stmt->text(2), stmt->text(3),
                                    stmt->text(4)});
        }
    }
    Bytes previous = std::move(last->tag);
    for (const AuditRow& row : rows) {
        Bytes tag = AuditTag(chainKey, previous, row);
        if (auto stored = execute(conn, "INSERT INTO audit_chain (audit_id, tag) VALUES (?, ?)",
                                  row.ID, toHex(tag));
            !stored) {
            return stored;
        }
        previous = std::move(tag);
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<AuditWriter>> AuditWriter::open(const std::filesystem::path& databaseFile) {
    sqlite3* conn = nullptr;
    const int rc = sqlite3_open_v2(databaseFile.c_str(), &conn,
                                   SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = conn != nullptr ? sqlite3_errmsg(conn) : sqlite3_errstr(rc);
        sqlite3_close(conn);
        return fail("audit log: " + message);
    }
    sqlite3_busy_timeout(conn, kBusyTimeoutMs);
    // A database that cannot be written still opens; the first batch reports why.
    (void)execute(conn, kCreateAuditChain);
    return std::unique_ptr<AuditWriter>(new AuditWriter(conn));
}

AuditWriter::AuditWriter(sqlite3* conn) : conn_(conn), thread_([this] { run(); }) {}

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

void AuditWriter::setChainKey(std::span<const std::uint8_t> masterKey) {
    SecretBytes key = AuditChainKey(masterKey);
    {
        std::lock_guard lock(mutex_);
        chainKey_.swap(key);
        chainPending_ = true;
    }
    changed_.notify_all();
}

void AuditWriter::dropChainKey() {
    SecretBytes dropped;
    std::lock_guard lock(mutex_);
    chainKey_.swap(dropped);
    chainPending_ = false;
}

AuditWriter::ErrorSink AuditWriter::setErrorSink(ErrorSink sink) {
    std::lock_guard lock(sinkMutex_);
    sink_.swap(sink);
    return sink;
}

void AuditWriter::setRetryDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    retryDelay_ = delay;
}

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

Status AuditWriter::writeBatch(const std::deque<AuditEvent>& batch,
                               std::span<const std::uint8_t> chainKey) {
    SqlTransaction transaction(conn_);
    if (auto begun = transaction.begin(); !begun) return begun;
    for (const AuditEvent& event : batch) {
        if (auto inserted =
                execute(conn_, "INSERT INTO audit_log (action, details, actor) VALUES (?, ?, ?)",
                        event.Action, event.Details, event.Actor);
            !inserted) {
            return inserted;
        }
    }
    if (!chainKey.empty()) {
        if (auto chained = chainUnchainedRows(conn_, chainKey); !chained) return chained;
    }
    return transaction.commit();
}

void AuditWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty() || chainPending_; });
        changed_.wait_for(lock, kGatherTime, [&] {
            return stopping_ || flushing_ > 0 || queue_.size() >= kBatchLimit;
        });
        if (queue_.empty() && (stopping_ || chainKey_.empty())) {
            chainPending_ = false;
            if (stopping_) break;
            continue;
        }
        const std::size_t count = std::min(queue_.size(), kBatchLimit);
        const std::deque<AuditEvent> batch(queue_.begin(), queue_.begin() + count);
        const SecretBytes key = chainKey_;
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
        changed_.wait_for(lock, retryDelay_, [&] { return stopping_; });
    }
}

}  // namespace ark
