#include "core/audit/audit_verify.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "core/audit/audit_chain_pages.h"
#include "core/crypto/crypto.h"

namespace ark {

namespace {

// Rows per read transaction: a writer waits for one page at most.
constexpr std::int64_t kPageRows = 1000;

std::optional<Bytes> parseTag(std::string_view text) {
    if (!isAuditCheckpoint(text)) return std::nullopt;
    return fromHexPrefix(text);
}

std::string rowText(std::int64_t id) {
    return "row " + std::to_string(id);
}

AuditChainBreak removedIds(std::int64_t first, std::int64_t last) {
    if (first == last)
        return {AuditChainBreak::Kind::Removed, first, rowText(first) + " was removed"};
    return {AuditChainBreak::Kind::Removed, first,
            "rows " + std::to_string(first) + " to " + std::to_string(last) + " were removed"};
}

AuditChainBreak untaggedRows(std::int64_t first, std::int64_t last) {
    const std::string rows = first == last
                                 ? rowText(first) + " has no tag and a later row is chained past it"
                                 : "rows " + std::to_string(first) + " to " + std::to_string(last) +
                                       " have no tags and a later row is chained past them";
    return {AuditChainBreak::Kind::Untagged, first,
            rows + " (written or rewritten without the key)"};
}

AuditChainBreak cutAfter(std::int64_t newest, std::string_view why) {
    if (newest == 0) {
        return {AuditChainBreak::Kind::Cut, 0, "every row was removed (" + std::string(why) + ")"};
    }
    return {AuditChainBreak::Kind::Cut, newest,
            "rows after " + rowText(newest) + " were removed (" + std::string(why) + ")"};
}

// The walk over the entries in id order. Rows written while no key was open wait at the end
// without tags (a run); the writer tags them all at once later, and may do so between two pages.
class ChainWalk {
  public:
    ChainWalk(AuditChainPages& pages, std::span<const std::uint8_t> chainKey,
              std::optional<Bytes> checkpoint, const std::function<void(const AuditRow&)>& onRow)
        : pages_(pages),
          key_(chainKey.begin(), chainKey.end()),
          checkpoint_(std::move(checkpoint)),
          onRow_(onRow) {}

    Result<AuditChainState> run() {
        std::int64_t after = 0;
        for (;;) {
            auto page = pages_.readAfter(after, kPageRows);
            if (!page) return std::unexpected(page.error());
            ++snapshot_;
            std::optional<std::int64_t> restartAt;
            for (const AuditChainEntry& entry : page->entries) {
                if (entry.row) deliver(*entry.row);
                if (state_.broken) continue;
                auto next = step(entry);
                if (!next) return std::unexpected(next.error());
                if (*next) {
                    restartAt = *next;
                    break;
                }
            }
            if (restartAt) {
                after = *restartAt - 1;
                continue;
            }
            if (page->last) {
                finish(page->sequence);
                return std::move(state_);
            }
            if (state_.broken && !onRow_) return std::move(state_);
            after = page->entries.back().id;
        }
    }

  private:
    struct UntaggedRun {
        std::int64_t first = 0;
        std::int64_t count = 0;
        Bytes running;  // the tag the newest row of the run would have
        int snapshot = 0;
    };

    void deliver(const AuditRow& row) {
        if (row.ID <= delivered_) return;  // read again after a restart
        delivered_ = row.ID;
        newest_ = row.ID;
        ++state_.rowsChecked;
        if (onRow_) onRow_(row);
    }

    void breakAt(AuditChainBreak found) { state_.broken = std::move(found); }

    // Checks one entry; returns the id to read again from when the writer tagged the run
    // meanwhile.
    Result<std::optional<std::int64_t>> step(const AuditChainEntry& entry) {
        if (mismatch_) {
            decideMismatch(entry);
            return std::nullopt;
        }
        if (entry.id > nextId_) {
            breakAt(removedIds(nextId_, entry.id - 1));
            return std::nullopt;
        }
        nextId_ = entry.id + 1;
        if (!entry.row) {
            breakAt(removedIds(entry.id, entry.id));
            return std::nullopt;
        }
        const AuditRow& row = *entry.row;
        if (!entry.tag) {
            if (run_) {
                ++run_->count;
                run_->running = AuditTag(key_, run_->running, row);
            } else {
                run_ = UntaggedRun{row.ID, 1, AuditTag(key_, previous_, row), snapshot_};
            }
            return std::nullopt;
        }
        const std::optional<Bytes> stored = parseTag(*entry.tag);
        if (run_) return endRun(row, stored);
        if (stored && *stored == AuditTag(key_, previous_, row)) {
            previous_ = *stored;
            if (checkpoint_ == stored) checkpointSeen_ = true;
            return std::nullopt;
        }
        mismatch_ = row.ID;  // changed, unless the next row tells otherwise
        return std::nullopt;
    }

    // A tagged row after rows without tags: those rows lost their tags (this row's tag goes on
    // from them), or a writer chained past them because it had not written them (this row's tag
    // goes on from the row before them), or they were put there by hand.
    Result<std::optional<std::int64_t>> endRun(const AuditRow& row,
                                               const std::optional<Bytes>& stored) {
        const std::int64_t first = run_->first;
        if (stored && *stored == AuditTag(key_, previous_, row)) {
            breakAt(untaggedRows(first, row.ID - 1));
            return std::nullopt;
        }
        if (!stored || *stored != AuditTag(key_, run_->running, row)) {
            breakAt({AuditChainBreak::Kind::Inserted, first, rowText(first) + " was inserted"});
            return std::nullopt;
        }
        if (run_->snapshot != snapshot_) {
            auto tagged = pages_.hasTag(first);
            if (!tagged) return std::unexpected(tagged.error());
            if (*tagged) {
                // The writer chained the run after its rows were read: read it again.
                nextId_ = first;
                run_.reset();
                return first;
            }
        }
        breakAt({AuditChainBreak::Kind::Removed, first,
                 "the tag of " + rowText(first) + " was removed"});
        return std::nullopt;
    }

    // The row after one whose tag does not match: when it carries the tag it would have one
    // place lower, rows were moved up to make room for the one before it.
    void decideMismatch(const AuditChainEntry& next) {
        const std::int64_t id = *mismatch_;
        if (next.row && next.tag) {
            AuditRow movedBack = *next.row;
            movedBack.ID = id;
            if (parseTag(*next.tag) == AuditTag(key_, previous_, movedBack)) {
                breakAt({AuditChainBreak::Kind::Inserted, id, rowText(id) + " was inserted"});
                return;
            }
        }
        breakAt({AuditChainBreak::Kind::Changed, id, rowText(id) + " was changed"});
    }

    void finish(std::int64_t sequence) {
        if (mismatch_ && !state_.broken) {
            breakAt(
                {AuditChainBreak::Kind::Changed, *mismatch_, rowText(*mismatch_) + " was changed"});
        }
        if (state_.broken) return;
        if (sequence > newest_) {
            breakAt(cutAfter(newest_, "the id counter is at " + std::to_string(sequence)));
            return;
        }
        if (checkpoint_ && !checkpointSeen_) {
            breakAt(cutAfter(newest_, "the checkpoint is no tag of the rows left"));
            return;
        }
        if (run_) state_.unchained = run_->count;
        if (previous_ != Bytes(kAuditTagSize, 0)) state_.checkpoint = toHex(previous_);
    }

    AuditChainPages& pages_;
    const SecretBytes key_;
    const std::optional<Bytes> checkpoint_;
    const std::function<void(const AuditRow&)>& onRow_;

    AuditChainState state_;
    Bytes previous_ = Bytes(kAuditTagSize, 0);  // the newest tag that held
    std::int64_t nextId_ = 1;
    std::optional<UntaggedRun> run_;
    std::optional<std::int64_t> mismatch_;
    bool checkpointSeen_ = false;
    std::int64_t delivered_ = 0;
    std::int64_t newest_ = 0;
    int snapshot_ = 0;
};

}  // namespace

std::string_view auditBreakKindName(AuditChainBreak::Kind kind) {
    switch (kind) {
        case AuditChainBreak::Kind::Changed:
            return "changed";
        case AuditChainBreak::Kind::Removed:
            return "removed";
        case AuditChainBreak::Kind::Inserted:
            return "inserted";
        case AuditChainBreak::Kind::Untagged:
            return "untagged";
        case AuditChainBreak::Kind::Cut:
            return "cut";
    }
    return "broken";
}

bool isAuditCheckpoint(std::string_view text) {
    return text.size() == 2 * kAuditTagSize && std::ranges::all_of(text, [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

Result<AuditChainState> VerifyAuditChain(DBManager& db, std::span<const std::uint8_t> chainKey,
                                         std::string_view checkpointHex,
                                         const std::function<void(const AuditRow&)>& onRow) {
    std::optional<Bytes> checkpoint;
    if (!checkpointHex.empty()) {
        checkpoint = parseTag(checkpointHex);
        if (!checkpoint) return fail("an audit checkpoint is 64 hex digits");
    }
    // Rows are read and tagged by the audit writer's connection: wait for what is queued.
    (void)db.Audit().flush();
    auto pages = AuditChainPages::open(db.StorageDir() / kDatabaseFileName);
    if (!pages) return std::unexpected(pages.error());
    return ChainWalk(*pages, chainKey, std::move(checkpoint), onRow).run();
}

std::string auditChainLine(const AuditChainState& state) {
    if (state.broken) return "Audit trail: broken, " + state.broken->message + ".";
    std::string line = "Audit trail: intact, " + std::to_string(state.rowsChecked) +
                       (state.rowsChecked == 1 ? " row" : " rows");
    if (state.unchained > 0) {
        line += " (the newest " + std::to_string(state.unchained) +
                " not chained yet: written while no key was open)";
    }
    return line + ".";
}

}  // namespace ark
