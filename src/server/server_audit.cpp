#include "server/server_audit.h"

#include <mutex>

#include "server/console_log.h"

namespace ark {

namespace {

struct ServerAudit {
    std::mutex mutex;
    DBManager* db = nullptr;
    AuditWriter::ErrorSink previousSink;
};

// Never destroyed: the shutdown task may end the server mode while main() returns.
ServerAudit& serverAudit() {
    static auto* audit = new ServerAudit;
    return *audit;
}

}  // namespace

void beginServerAudit(DBManager& db, const VaultKeys& keys) {
    ServerAudit& audit = serverAudit();
    std::lock_guard lock(audit.mutex);
    AuditWriter& writer = db.Audit();
    writer.setChainKey(keys.auditKey());
    AuditWriter::ErrorSink previous =
        writer.setErrorSink([](const std::string& message) { logWithTime(message); });
    // A second start without a stop keeps the sink from before the first.
    if (audit.db == nullptr) audit.previousSink = std::move(previous);
    audit.db = &db;
}

void endServerAudit() {
    ServerAudit& audit = serverAudit();
    std::lock_guard lock(audit.mutex);
    if (audit.db == nullptr) return;
    AuditWriter& writer = audit.db->Audit();
    // A failure was handed to the console's sink already.
    (void)writer.flush();
    writer.dropChainKey();
    writer.setErrorSink(std::move(audit.previousSink));
    audit.previousSink = nullptr;
    audit.db = nullptr;
}

}  // namespace ark
