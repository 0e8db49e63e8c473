/*
 * Starts a new key generation when a change in the vault calls for one. ChangeGenerationAfter has
 * the new top key made, grantEveryone derives each account's level key from it and seals it to the
 * account's public key, and linkDown ties the previous generation's level keys to the new ones.
 * Links above the actor's own step are entered in key_work for later. No transaction is opened
 * here, so the writes hold together only within one that the caller has open.
 */
#include "core/keys/generation_change.h"

#include <string>
#include <vector>

#include "core/catalogue/sqlite_statement.h"
#include "core/crypto/crypto.h"
#include "core/keys/generation_keys.h"
#include "core/keys/key_tables.h"
#include "core/keys/level_keys.h"
#include "core/keys/sealed_keys.h"

namespace ark {
namespace {

struct KeyedAccount {
    std::string username;
    std::int64_t level;
    Bytes publicKey;
};

// The inner join leaves out users without a public key: nothing can be sealed to them, so they get
// no grant of the new generation and are not counted.
Result<std::vector<KeyedAccount>> keyedAccounts(sqlite3* conn) {
    auto stmt = SqlStatement::prepare(
        conn,
        "SELECT u.username, u.access_level, k.public_key FROM users u JOIN account_keys k ON "
        "k.username = u.username");
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<KeyedAccount> accounts;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return accounts;
        accounts.push_back({stmt->text(0), stmt->integer(1), fromHexPrefix(stmt->text(2))});
    }
}

// Returns how many accounts were granted the generation.
Result<std::size_t> grantEveryone(sqlite3* conn, std::int64_t generation,
                                  std::span<const std::uint8_t> topKey,
                                  std::string_view changedUser,
                                  std::span<const std::uint8_t> auditKey) {
    auto accounts = keyedAccounts(conn);
    if (!accounts) return std::unexpected(accounts.error());
    // The changed account loses its earlier grants before the loop gives it one for its level as
    // now stored; in the other order the new grant would be deleted too. An account already
    // removed from users is not in the list and ends with none.
    if (auto cleared = DeleteGrantsOf(conn, kGrantAccount, changedUser); !cleared) {
        return std::unexpected(cleared.error());
    }
    for (const KeyedAccount& account : *accounts) {
        const std::optional<int> step = AccountStep(account.level);
        // An account gets the key of its own step, derived downwards from the top key. One without
        // a step gets an empty level key, so its grant brings just the audit key.
        const SecretBytes levelKey = step ? LevelKeyBelow(topKey, kTopStep, *step) : SecretBytes{};
        auto sealed = SealGrant(account.publicKey, generation, step, levelKey, auditKey);
        if (!sealed) return std::unexpected(sealed.error());
        if (auto granted = InsertGrant(conn, kGrantAccount, account.username,
                                       {generation, step, std::move(*sealed)});
            !granted) {
            return std::unexpected(granted.error());
        }
    }
    // The Megakey is granted the top key itself, under an empty username. It is not part of the
    // count returned.
    auto megakeyPublic = ConfigValue(conn, "megakey_public_key");
    if (!megakeyPublic) return std::unexpected(megakeyPublic.error());
    if (!megakeyPublic->has_value()) return fail("the vault has no Megakey public key");
    auto sealed = SealGrant(fromHexPrefix(**megakeyPublic), generation, kTopStep, topKey, auditKey);
    if (!sealed) return std::unexpected(sealed.error());
    if (auto granted =
            InsertGrant(conn, kGrantMegakey, "", {generation, kTopStep, std::move(*sealed)});
        !granted) {
        return std::unexpected(granted.error());
    }
    return accounts->size();
}

// The actor can link just the steps whose older keys it holds. For generation 5 and heldStep 2,
// links to generation 4 are stored for steps 1 and 2, and, if the top step is higher, key_work
// records the rest with from_step 3.
Status linkDown(sqlite3* conn, std::int64_t generation, std::span<const std::uint8_t> topKey,
                int heldStep, const VaultKeys& actor, std::string_view reason) {
    for (int step = 1; step <= heldStep; ++step) {
        auto older = actor.levelKey(generation - 1, step);
        if (!older) return std::unexpected(older.error());
        auto link = SealLink(LevelKeyBelow(topKey, kTopStep, step), *older, generation, step);
        if (!link) return std::unexpected(link.error());
        if (auto stored = execute(conn,
                                  "INSERT INTO key_links (generation, step, sealed) VALUES (?, ?, "
                                  "?)",
                                  generation, std::int64_t{step}, toHex(*link));
            !stored) {
            return stored;
        }
    }
    if (heldStep == kTopStep) return {};
    return execute(conn,
                   "INSERT INTO key_work (kind, generation, from_step, reason) VALUES ('links', "
                   "?, ?, ?)",
                   generation, std::int64_t{heldStep + 1}, reason);
}

}  // namespace

// Tries the steps from the top down and returns the first whose level key can be had, which is the
// highest; empty when not even step 1 is in reach.
std::optional<int> HeldStep(const VaultKeys& keys, std::int64_t generation) {
    for (int step = kTopStep; step >= 1; --step) {
        if (keys.levelKey(generation, step)) return step;
    }
    return std::nullopt;
}

Status ChangeGenerationAfter(sqlite3* conn, std::string_view reason, std::string_view changedUser,
                             const VaultKeys& actor, KeyEvents& events) {
    auto state = LevelKeysState(conn);
    if (!state) return std::unexpected(state.error());
    // An empty state succeeds with nothing done or owed. A state other than keyed puts the change
    // off as a key_work entry, without making an event.
    if (state->empty()) return {};
    if (*state != kLevelKeysKeyed) {
        return execute(conn, "INSERT INTO key_work (kind, reason) VALUES ('generation', 'owed')");
    }
    auto newest = NewestGeneration(conn);
    if (!newest) return std::unexpected(newest.error());
    if (!newest->has_value()) return fail("the vault has no key generation");
    const std::int64_t generation = **newest + 1;
    // Measured on the generation being replaced, because linkDown needs its level keys from the
    // actor. With newest 4, an actor that reaches only 3 is turned away before anything is
    // written.
    const std::optional<int> step = HeldStep(actor, **newest);
    if (!step) return fail(std::string(kGenerationMoved));
    // Added before the first write, so that an error below leaves an event behind. The reference
    // stays valid because events is not passed on or added to after this.
    KeyEvent& event = events.emplace_back(
        std::string(kKeyGenerationAction),
        "generation " + std::to_string(generation) + ": " + std::string(reason));
    auto topKey = InsertNewGeneration(conn, generation, reason, *step);
    if (!topKey) return std::unexpected(topKey.error());
    auto granted = grantEveryone(conn, generation, *topKey, changedUser, actor.auditKey());
    if (!granted) return std::unexpected(granted.error());
    if (auto linked = linkDown(conn, generation, *topKey, *step, actor, reason); !linked) {
        return linked;
    }
    // Completes the text once the counts are known, for example "generation 5: reason, 7 accounts,
    // made at level 2, links above level 2 owed".
    event.details +=
        ", " + std::to_string(*granted) + " accounts, made at level " + std::to_string(*step);
    if (*step < kTopStep) event.details += ", links above level " + std::to_string(*step) + " owed";
    // A generation owed without an account change asks for nothing this one does not give.
    return execute(conn, "DELETE FROM key_work WHERE kind = 'generation'");
}

}  // namespace ark
