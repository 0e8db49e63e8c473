#include "core/keys/owed_work.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/catalogue/sqlite_statement.h"
#include "core/crypto/crypto.h"
#include "core/keys/generation_change.h"
#include "core/keys/key_database.h"
#include "core/keys/key_tables.h"
#include "core/keys/level_keys.h"
#include "core/keys/sealed_keys.h"

namespace ark {
namespace {

// Whether the row was still there: another process may have done it meanwhile.
Result<bool> takeItem(sqlite3* conn, std::int64_t id) {
    if (auto deleted = execute(conn, "DELETE FROM key_work WHERE id = ?", id); !deleted) {
        return std::unexpected(deleted.error());
    }
    return sqlite3_changes(conn) == 1;
}

// False when actor lacks a key the item needs; the row then stays.
Result<bool> linkAbove(sqlite3* conn, const OwedItem& item, const VaultKeys& actor,
                       KeyEvents& events) {
    for (int step = item.fromStep; step <= kTopStep; ++step) {
        auto newer = actor.levelKey(item.generation, step);
        auto older = actor.levelKey(item.generation - 1, step);
        if (!newer || !older) return false;
        auto link = SealLink(*newer, *older, item.generation, step);
        if (!link) return std::unexpected(link.error());
        if (auto stored = execute(conn,
                                  "INSERT OR REPLACE INTO key_links (generation, step, sealed) "
                                  "VALUES (?, ?, ?)",
                                  item.generation, std::int64_t{step}, toHex(*link));
            !stored) {
            return std::unexpected(stored.error());
        }
    }
    events.push_back(
        {std::string(kKeyLinksAction), "generation " + std::to_string(item.generation) +
                                           ": levels " + std::to_string(item.fromStep) + " to " +
                                           std::to_string(kTopStep) + " linked"});
    return true;
}

Result<bool> grantOwed(sqlite3* conn, const OwedItem& item, const VaultKeys& actor,
                       KeyEvents& events) {
    auto publicKey = AccountPublicKey(conn, item.username);
    if (!publicKey) return std::unexpected(publicKey.error());
    auto grants = GrantsOf(conn, kGrantAccount, item.username);
    if (!grants) return std::unexpected(grants.error());
    auto level = SqlStatement::prepare(conn, "SELECT access_level FROM users WHERE username = ?",
                                       item.username);
    if (!level) return std::unexpected(level.error());
    auto found = level->step();
    if (!found) return std::unexpected(found.error());
    const bool granted = std::ranges::any_of(
        *grants, [&](const GrantRow& grant) { return grant.generation == item.generation; });
    if (!*found || !publicKey->has_value() || granted) return true;  // moot: dropped
    const std::optional<int> step = AccountStep(level->integer(0));
    SecretBytes levelKey;
    if (step) {
        auto held = actor.levelKey(item.generation, *step);
        if (!held) return false;
        levelKey = std::move(*held);
    }
    auto sealed = SealGrant(**publicKey, item.generation, step, levelKey, actor.auditKey());
    if (!sealed) return std::unexpected(sealed.error());
    auto stored = InsertGrant(conn, kGrantAccount, item.username,
                              {item.generation, step, std::move(*sealed)});
    if (!stored) return std::unexpected(stored.error());
    events.push_back(
        {std::string(kKeyGrantAction), GrantDetails(item.username, item.generation, step)});
    return true;
}

Result<bool> changeGeneration(sqlite3* conn, const OwedItem& item, const VaultKeys& actor,
                              KeyEvents& events) {
    auto newest = NewestGeneration(conn);
    if (!newest) return std::unexpected(newest.error());
    if (!newest->has_value() || !actor.levelKey(**newest, kTopStep)) return false;
    if (auto changed = ChangeGenerationAfter(conn, item.reason, "", actor, events); !changed) {
        return std::unexpected(changed.error());
    }
    return true;
}

// One new generation answers every generation change owed: the ones after it are dropped.
Result<bool> doItem(sqlite3* conn, const OwedItem& item, const VaultKeys& actor,
                    bool& generationMade, KeyEvents& events) {
    if (item.kind == "links") return linkAbove(conn, item, actor, events);
    if (item.kind == "grant") return grantOwed(conn, item, actor, events);
    if (generationMade) return true;
    auto changed = changeGeneration(conn, item, actor, events);
    if (changed && *changed) generationMade = true;
    return changed;
}

}  // namespace

Result<std::vector<OwedItem>> ReadOwedWork(sqlite3* conn) {
    auto stmt = SqlStatement::prepare(
        conn,
        "SELECT id, kind, COALESCE(generation, 0), COALESCE(username, ''), COALESCE(from_step, "
        "0), reason FROM key_work ORDER BY id");
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<OwedItem> items;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return items;
        items.push_back({stmt->integer(0), stmt->text(1), stmt->integer(2), stmt->text(3),
                         static_cast<int>(stmt->integer(4)), stmt->text(5)});
    }
}

Result<OwedWorkDone> DoOwedWork(sqlite3* conn, const VaultKeys& actor, KeyEvents& events) {
    auto state = LevelKeysState(conn);
    if (!state) return std::unexpected(state.error());
    OwedWorkDone outcome;
    if (*state != kLevelKeysKeyed) return outcome;
    auto items = ReadOwedWork(conn);
    if (!items) return std::unexpected(items.error());
    bool generationMade = false;
    for (const OwedItem& item : *items) {
        bool outOfReach = false;
        const std::size_t firstEvent = events.size();
        auto ran = InTransaction(conn, [&](sqlite3* conn) -> Status {
            auto taken = takeItem(conn, item.id);
            if (!taken) return std::unexpected(taken.error());
            if (!*taken) return {};
            auto finished = doItem(conn, item, actor, generationMade, events);
            if (!finished) return std::unexpected(finished.error());
            if (*finished) return {};
            // Rolled back with its row, which stays for a holder of the keys.
            outOfReach = true;
            return fail("keys out of reach");
        });
        if (outOfReach) {
            events.resize(firstEvent);
            ++outcome.left;
        } else if (!ran) {
            FailKeyEvents(events, firstEvent, ran.error());
            return std::unexpected(ran.error());
        } else {
            ++outcome.done;
        }
    }
    return outcome;
}

}  // namespace ark
