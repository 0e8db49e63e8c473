/*
 * Looks for damage in the key tables and keeps it apart from errors: a failed query ends the
 * check, while a bad row becomes an entry in the list and the check goes on. CheckKeyTables reads
 * the vault's state, loads the stored public keys once for both the count and the comparison, and
 * tries the links last. The comparison and the link test pass over whatever the given keys do not
 * reach, so they cover no more than those keys do.
 */
#include "core/keys/key_check.h"

#include <cstdint>
#include <set>

#include "core/catalogue/sqlite_statement.h"
#include "core/keys/key_tables.h"
#include "core/keys/level_keys.h"
#include "core/keys/sealed_keys.h"

namespace ark {
namespace {

std::string at(std::int64_t generation, int step) {
    return "generation " + std::to_string(generation) + ", level " + std::to_string(step);
}

Result<std::vector<std::int64_t>> generations(sqlite3* conn) {
    auto stmt =
        SqlStatement::prepare(conn, "SELECT generation FROM key_generations ORDER BY generation");
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<std::int64_t> found;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return found;
        found.push_back(stmt->integer(0));
    }
}

// The rows of key_generations decide which generations are looked at. For the Megakey it is enough
// here that a grant exists; it is not opened.
Status checkGenerations(sqlite3* conn, const StoredLevelPublicKeys& publicKeys,
                        std::vector<KeyTableDamage>& damages) {
    auto made = generations(conn);
    if (!made) return std::unexpected(made.error());
    auto grants = GrantsOf(conn, kGrantMegakey, "");
    if (!grants) return std::unexpected(grants.error());
    std::set<std::int64_t> granted;
    for (const GrantRow& grant : *grants) granted.insert(grant.generation);
    for (const std::int64_t generation : *made) {
        // With steps 1 to 9 stored for generation 2 the count is 9, and the damage reads
        // "generation 2: 9 of its ten level public keys".
        int steps = 0;
        for (int step = 1; step <= kStepCount; ++step) {
            steps += publicKeys.contains({generation, step}) ? 1 : 0;
        }
        if (steps != kStepCount) {
            damages.push_back({"level_public_keys", "generation " + std::to_string(generation) +
                                                        ": " + std::to_string(steps) +
                                                        " of its ten level public keys"});
        }
        if (!granted.contains(generation)) {
            damages.push_back(
                {"key_grants", "generation " + std::to_string(generation) + ": no Megakey grant"});
        }
    }
    return {};
}

// Derives each key pair again from its level key and compares the public half with the stored one.
// A level key that cannot be reached is skipped and not reported, while one that yields no pair
// counts as damage.
void checkPublicKeys(const StoredLevelPublicKeys& publicKeys, const VaultKeys& keys,
                     std::vector<KeyTableDamage>& damages) {
    for (const auto& [where, stored] : publicKeys) {
        auto levelKey = keys.levelKey(where.first, where.second);
        if (!levelKey) continue;
        auto pair = LevelKeyPairOf(*levelKey);
        if (!pair || pair->publicKey != stored) {
            damages.push_back({"level_public_keys", at(where.first, where.second) +
                                                        ": the level public key is not its key's"});
        }
    }
}

// A link is opened with the level key of its own generation, the newer of the two it joins: the
// link of generation 4 at step 7 opens with the key for (4, 7) and carries the one for (3, 7).
Status checkLinks(sqlite3* conn, const VaultKeys& keys, std::vector<KeyTableDamage>& damages) {
    auto links = AllLinks(conn);
    if (!links) return std::unexpected(links.error());
    for (const LinkRow& link : *links) {
        auto newer = keys.levelKey(link.generation, link.step);
        if (!newer) continue;
        if (!OpenLink(*newer, link.sealed, link.generation, link.step)) {
            damages.push_back(
                {"key_links", at(link.generation, link.step) + ": the link does not open"});
        }
    }
    return {};
}

}  // namespace

Result<KeyTablesCheck> CheckKeyTables(sqlite3* conn, const VaultKeys& keys) {
    auto state = LevelKeysState(conn);
    if (!state) return std::unexpected(state.error());
    KeyTablesCheck check{*state == kLevelKeysKeyed, {}};
    // An empty state means the original format, which owes no key rows, so the answer is no damage
    // and keyed false. A converting vault also reports keyed false but goes through all the checks
    // below.
    if (state->empty()) return check;
    auto publicKeys = AllLevelPublicKeys(conn);
    if (!publicKeys) return std::unexpected(publicKeys.error());
    if (auto checked = checkGenerations(conn, *publicKeys, check.damages); !checked) {
        return std::unexpected(checked.error());
    }
    checkPublicKeys(*publicKeys, keys, check.damages);
    if (auto checked = checkLinks(conn, keys, check.damages); !checked) {
        return std::unexpected(checked.error());
    }
    return check;
}

}  // namespace ark
