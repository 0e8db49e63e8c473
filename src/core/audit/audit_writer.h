#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/audit/audit_chain.h"
#include "core/crypto/secret_bytes.h"
#include "core/error.h"

namespace ark {

struct AuditEvent {
    std::string Action;
    std::string Details;
    std::string Actor;
};

// The one way audit rows reach the database. record() only queues; a thread of the writer's own
// writes the queue in batches, one transaction each, on a connection of its own. While a chain key
// is set, each batch first chains the rows this writer stored while it had no key, as it stored
// them, then its own. It never chains a row it did not write: an untagged row left by another
// program (or rewritten by hand) is reported to the error sink once and stays a break in the
// chain. A batch that fails stays queued and is tried again; every failure is handed to the error
// sink, so nothing is dropped in silence.
class AuditWriter {
  public:
    using ErrorSink = std::function<void(const std::string&)>;

    [[nodiscard]] static Result<std::unique_ptr<AuditWriter>> open(
        const std::filesystem::path& databaseFile);
    // Writes what is queued (one last try), then ends the thread; a failure goes to the sink.
    ~AuditWriter();
    AuditWriter(const AuditWriter&) = delete;
    AuditWriter& operator=(const AuditWriter&) = delete;

    void record(std::string_view action, std::string_view details, std::string_view actor);

    // Keeps the chain key (the session's auditKey()) until dropChainKey().
    void setChainKey(std::span<const std::uint8_t> chainKey);
    void dropChainKey();

    // Called on the writer's thread; the default (an empty sink) writes to standard error.
    // Returns the sink it replaces; once this returns, that one is no longer running.
    ErrorSink setErrorSink(ErrorSink sink);

    // Waits until everything recorded before the call is written, or until a try to write it
    // failed; returns that try's result.
    [[nodiscard]] Status flush();

    // How long a failed batch waits before the next try; a test seam.
    void setRetryDelay(std::chrono::milliseconds delay);

  private:
    explicit AuditWriter(sqlite3* conn);
    void run();
    [[nodiscard]] Status writeBatch(const std::deque<AuditEvent>& batch,
                                    std::span<const std::uint8_t> chainKey);
    [[nodiscard]] Status chainOwnRows(std::span<const AuditRow> stored,
                                      std::span<const std::uint8_t> chainKey);
    void reportForeignRows(std::span<const std::int64_t> ids);
    void report(const std::string& message);

    sqlite3* conn_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<AuditEvent> queue_;
    SecretBytes chainKey_;
    bool chainPending_ = false;  // a key was set: chain what waits even with nothing queued
    bool stopping_ = false;
    int flushing_ = 0;            // flush() calls waiting: no gathering meanwhile
    bool failing_ = false;        // reported once per run of failed tries
    std::uint64_t recorded_ = 0;  // events queued so far
    std::uint64_t written_ = 0;   // events written so far
    std::uint64_t tries_ = 0;     // batches tried so far
    Status lastTry_;
    // The writer's thread alone touches these two.
    std::vector<AuditRow> unkeyed_;  // stored by this writer while no key was set, by id
    std::int64_t newestForeignReported_ = 0;
    std::chrono::milliseconds retryDelay_{1000};
    std::mutex sinkMutex_;
    ErrorSink sink_;
    std::thread thread_;
};

}  // namespace ark
