#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/audit/audit_chain.h"
#include "core/error.h"

namespace ark {

// One id of the audit trail: its row, its tag, or both.
struct AuditChainEntry {
    std::int64_t id = 0;
    std::optional<AuditRow> row;  // none: a tag whose row is gone
    std::optional<std::string> tag;
};

struct AuditChainPage {
    std::vector<AuditChainEntry> entries;  // by id
    bool last = false;                     // nothing follows
    std::int64_t sequence = 0;             // on the last page: the id counter of audit_log
};

// Reads audit_log and audit_chain side by side in id order, a page at a time, on a read-only
// connection of its own. Each page is one short read transaction, so writers wait for a page at
// most, never for the whole walk.
class AuditChainPages {
  public:
    [[nodiscard]] static Result<AuditChainPages> open(const std::filesystem::path& databaseFile);

    // The entries after id `after`: at most `rows` audit rows with the tags among them.
    [[nodiscard]] Result<AuditChainPage> readAfter(std::int64_t after, std::int64_t rows);
    // Whether the row has a tag now, read afresh.
    [[nodiscard]] Result<bool> hasTag(std::int64_t id);

  private:
    struct Closer {
        void operator()(sqlite3* conn) const { sqlite3_close_v2(conn); }
    };
    explicit AuditChainPages(sqlite3* conn) : conn_(conn) {}

    std::unique_ptr<sqlite3, Closer> conn_;
};

}  // namespace ark
