/*
 * Gives an account that waits for its first login an X25519 key pair. One transaction re-reads the
 * account, wraps the new private key under the password key, stores the public key and seals the
 * account's pending grants anew to it. Work that follows but is not done here is entered in
 * key_work. When no account is left waiting, a new generation is owed and the database is vacuumed
 * after the commit.
 */
#include "core/keys/first_login.h"

#include "core/audit/audit_chain.h"
#include "core/catalogue/sqlite_statement.h"
#include "core/crypto/crypto.h"
#include "core/keys/account_wrapping.h"
#include "core/keys/key_database.h"
#include "core/keys/key_tables.h"
#include "core/keys/level_keys.h"
#include "core/keys/sealed_keys.h"
#include "core/keys/x25519.h"

namespace ark {
namespace {

// An account waits as long as it has no account_keys row; the LEFT JOIN keeps such users, with
// NULL in k.username.
Result<bool> anyAccountWaiting(sqlite3* conn) {
    auto stmt = SqlStatement::prepare(
        conn,
        "SELECT COUNT(*) FROM users u LEFT JOIN account_keys k ON k.username = u.username WHERE "
        "k.username IS NULL");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return *row && stmt->integer(0) > 0;
}

// The username is stored only together with a generation; without one it is ignored, and the
// caller here passes an empty one.
Status owe(sqlite3* conn, std::string_view kind, std::optional<std::int64_t> generation,
           std::string_view username, std::string_view reason) {
    if (generation) {
        return execute(conn,
                       "INSERT INTO key_work (kind, generation, username, reason) VALUES (?, ?, "
                       "?, ?)",
                       kind, *generation, username, reason);
    }
    return execute(conn, "INSERT INTO key_work (kind, reason) VALUES (?, ?)", kind, reason);
}

// The account's pending grants become grants to its public key; an account without a step gets
// the audit key alone, of the newest generation.
Status turnPendingGrants(sqlite3* conn, const StoredAccount& account,
                         std::span<const std::uint8_t> publicKey,
                         std::span<const std::uint8_t> masterKey, std::int64_t newest) {
    const SecretBytes pendingKey = PendingKey(masterKey);
    const SecretBytes auditKey = AuditChainKey(masterKey);
    auto pending = GrantsOf(conn, kGrantPending, account.username);
    if (!pending) return std::unexpected(pending.error());
    bool newestGranted = false;
    for (const GrantRow& grant : *pending) {
        // A pending grant without a step is not turned; it is deleted with the others below, and
        // an account without a step gets its grant further down.
        if (!grant.step) continue;
        auto levelKey = OpenPendingGrant(pendingKey, account.username, grant.generation,
                                         *grant.step, grant.sealed);
        if (!levelKey) return std::unexpected(levelKey.error());
        auto sealed = SealGrant(publicKey, grant.generation, grant.step, *levelKey, auditKey);
        if (!sealed) return std::unexpected(sealed.error());
        auto granted = InsertGrant(conn, kGrantAccount, account.username,
                                   {grant.generation, grant.step, std::move(*sealed)});
        if (!granted) return granted;
        newestGranted = newestGranted || grant.generation == newest;
    }
    // Comes after the loop because each pending grant has to be opened first. It shares the
    // caller's transaction, so a later failure brings the pending grants back.
    if (auto deleted = DeleteGrantsOf(conn, kGrantPending, account.username); !deleted) {
        return deleted;
    }
    if (!AccountStep(account.level)) {
        auto sealed = SealGrant(publicKey, newest, std::nullopt, {}, auditKey);
        if (!sealed) return std::unexpected(sealed.error());
        return InsertGrant(conn, kGrantAccount, account.username,
                           {newest, std::nullopt, std::move(*sealed)});
    }
    // Grants may stop short of the newest generation. With pending grants for 1 and 2 and newest
    // 3, the account gets its own grants for 1 and 2, and the one for 3 is entered as owed.
    if (newestGranted) return {};
    return owe(conn, "grant", newest, account.username, "first login");
}

}  // namespace

Result<StoredAccount> ConvertAtFirstLogin(sqlite3* conn, const StoredAccount& account,
                                          std::span<const std::uint8_t> passwordKey,
                                          std::span<const std::uint8_t> masterKey,
                                          KeyEvents& events) {
    std::optional<StoredAccount> result;
    // events may already hold entries of the caller; the index marks where this call's begin, so
    // that a failure is noted on those alone.
    const std::size_t firstEvent = events.size();
    bool lastWaiting = false;
    auto done = InTransaction(conn, [&](sqlite3* conn) -> Status {
        auto state = LevelKeysState(conn);
        if (!state) return std::unexpected(state.error());
        auto current = ReadStoredAccount(conn, account.username);
        if (!current) return std::unexpected(current.error());
        if (!current->has_value()) return fail("the account is gone");
        result = std::move(**current);
        // passwordKey goes with the wrapping the caller read. If another one has been stored
        // since, going on would overwrite it with a wrapping under the earlier key. These cases
        // succeed without a change and hand back the account as just read.
        if (*state != kLevelKeysKeyed || result->publicKey ||
            result->wrappedKey != account.wrappedKey) {
            return {};
        }
        auto newest = NewestGeneration(conn);
        if (!newest) return std::unexpected(newest.error());
        if (!newest->has_value()) return fail("the vault has no key generation");

        // Added before the keys are made, so that an error further down has an event to be marked
        // as failed. The early return above adds none.
        events.push_back({std::string(kAccountKeysAction),
                          "user " + account.username + ": key pair at first login"});
        const SecretBytes accountKey = GenerateSecretBytes(kX25519KeySize);
        auto publicKey = X25519PublicKey(accountKey);
        if (!publicKey) return std::unexpected(publicKey.error());
        auto wrapped = WrapAccountKey(passwordKey, accountKey, account.username);
        if (!wrapped) return std::unexpected(wrapped.error());
        const std::string wrappedHex = toHex(*wrapped);
        // Overwrites the account's former wrapping in the same column. The pending grants must
        // therefore be turned in this same transaction, while the caller still has the master key
        // at hand.
        if (auto updated = execute(conn, "UPDATE users SET wrapped_key = ? WHERE username = ?",
                                   wrappedHex, account.username);
            !updated) {
            return updated;
        }
        if (auto stored = InsertAccountPublicKey(conn, account.username, *publicKey); !stored) {
            return stored;
        }
        // Passes the account as re-read here, so that the current level decides about the step,
        // not the one the caller saw.
        if (auto turned = turnPendingGrants(conn, *result, *publicKey, masterKey, **newest);
            !turned) {
            return turned;
        }
        // Asked after the public key is stored, so this account no longer counts: if it was the
        // last one waiting, the answer is now false.
        auto waiting = anyAccountWaiting(conn);
        if (!waiting) return std::unexpected(waiting.error());
        if (!*waiting) {
            lastWaiting = true;
            if (auto owed = owe(conn, "generation", std::nullopt, "", "conversion finished");
                !owed) {
                return owed;
            }
        }
        // Brings the returned account in line with what was stored. publicKey is moved from here,
        // after its last use.
        result->wrappedKey = wrappedHex;
        result->publicKey = std::move(*publicKey);
        return {};
    });
    if (!done) {
        FailKeyEvents(events, firstEvent, done.error());
        return std::unexpected(done.error());
    }
    // The master key's wrappings are gone; zero the free pages that held them. A failure only
    // leaves zeroed cells in place.
    if (lastWaiting) (void)execute(conn, "VACUUM");
    return std::move(*result);
}

}  // namespace ark
