/*
 * Keeps an account's key rows in step with changes to its password, level or existence. What is
 * written depends on the vault's level-key state: empty means the master key alone is wrapped, a
 * state other than keyed adds a pending grant, and keyed gives the account a key pair and a grant
 * sealed to its public key. Nothing is undone here after a failure, so the caller's transaction
 * must be rolled back, and the collected events dropped with it.
 */
#include "core/keys/account_key_changes.h"

#include "core/catalogue/sqlite_statement.h"
#include "core/crypto/crypto.h"
#include "core/keys/account_wrapping.h"
#include "core/keys/generation_change.h"
#include "core/keys/key_tables.h"
#include "core/keys/level_keys.h"
#include "core/keys/sealed_keys.h"
#include "core/keys/x25519.h"

namespace ark {
namespace {

// Replaces the account's grants with one of the newest generation, sealed to publicKey from keys
// the actor holds. The actor must have a step in that generation; otherwise the call fails before
// a row is touched.
Status grantNewest(sqlite3* conn, std::string_view username,
                   std::span<const std::uint8_t> publicKey, std::int64_t level,
                   const VaultKeys& actor, KeyEvents& events) {
    auto newest = NewestGeneration(conn);
    if (!newest) return std::unexpected(newest.error());
    if (!newest->has_value()) return fail("the vault has no key generation");
    const std::optional<int> heldStep = HeldStep(actor, **newest);
    if (!heldStep) return fail(std::string(kGenerationMoved));
    const std::optional<int> step = AccountStep(level);
    SecretBytes levelKey;
    // An account level without a step still gets a grant: levelKey stays empty, and the audit key
    // is passed to SealGrant all the same.
    if (step) {
        auto held = actor.levelKey(**newest, *step);
        if (!held) return fail("no key of level " + std::to_string(*step) + " to hand on");
        levelKey = std::move(*held);
    }
    auto sealed = SealGrant(publicKey, **newest, step, levelKey, actor.auditKey());
    if (!sealed) return std::unexpected(sealed.error());
    // Old grants go only after the new one is sealed, so a sealing error comes before any row has
    // changed.
    if (auto cleared = DeleteGrantsOf(conn, kGrantAccount, username); !cleared) return cleared;
    if (auto granted =
            InsertGrant(conn, kGrantAccount, username, {**newest, step, std::move(*sealed)});
        !granted) {
        return granted;
    }
    events.push_back({std::string(kKeyGrantAction), GrantDetails(username, **newest, step)});
    return {};
}

// Generation 1's key at the account's step under the pending key, for a vault still converting.
Status grantPending(sqlite3* conn, std::string_view username, std::int64_t level,
                    const VaultKeys& actor) {
    // Cleared before the step is looked at, so that an account whose new level has no step ends
    // with no pending grant.
    if (auto cleared = DeleteGrantsOf(conn, kGrantPending, username); !cleared) return cleared;
    const std::optional<int> step = AccountStep(level);
    if (!step) return {};
    const SecretBytes* masterKey = actor.masterKey();
    if (masterKey == nullptr) return fail(std::string(kNoMasterKey));
    auto levelKey = actor.levelKey(1, *step);
    if (!levelKey) return fail("no key of level " + std::to_string(*step) + " to hand on");
    // The sealing key comes from the master key and not from a key of the account, which is why an
    // actor without the master key cannot make this grant.
    auto sealed = SealPendingGrant(PendingKey(*masterKey), username, 1, *step, *levelKey);
    if (!sealed) return std::unexpected(sealed.error());
    return InsertGrant(conn, kGrantPending, username, {1, *step, std::move(*sealed)});
}

// Returns the master key, encrypted under the password key, as hex text. Fails when the actor's
// session has no master key.
Result<std::string> wrapMasterKey(std::span<const std::uint8_t> passwordKey,
                                  const VaultKeys& actor) {
    const SecretBytes* masterKey = actor.masterKey();
    if (masterKey == nullptr) return fail(std::string(kNoMasterKey));
    auto wrapped = aesGcmEncrypt(passwordKey, *masterKey);
    if (!wrapped) return std::unexpected(wrapped.error());
    return toHex(*wrapped);
}

}  // namespace

Result<std::string> WrapForNewPassword(sqlite3* conn, std::string_view username, std::int64_t level,
                                       std::span<const std::uint8_t> passwordKey,
                                       const VaultKeys& actor, std::string_view occasion,
                                       KeyEvents& events) {
    auto state = LevelKeysState(conn);
    if (!state) return std::unexpected(state.error());
    if (*state != kLevelKeysKeyed) {
        auto wrapped = wrapMasterKey(passwordKey, actor);
        // Returns here both on a wrapping error and for a vault with an empty state, which has no
        // grants to write.
        if (!wrapped || state->empty()) return wrapped;
        if (auto pending = grantPending(conn, username, level, actor); !pending) {
            return std::unexpected(pending.error());
        }
        return wrapped;
    }
    // The key pair is new for each password set, so the old private key is not needed. Grants
    // sealed to the old public key would not open with the new one, hence the call to grantNewest
    // below.
    const SecretBytes accountKey = GenerateSecretBytes(kX25519KeySize);
    auto publicKey = X25519PublicKey(accountKey);
    if (!publicKey) return std::unexpected(publicKey.error());
    auto wrapped = WrapAccountKey(passwordKey, accountKey, username);
    if (!wrapped) return std::unexpected(wrapped.error());
    if (auto stored = InsertAccountPublicKey(conn, username, *publicKey); !stored) {
        return std::unexpected(stored.error());
    }
    // The account now gets its grant directly, so a pending one has no further use.
    if (auto cleared = DeleteGrantsOf(conn, kGrantPending, username); !cleared) {
        return std::unexpected(cleared.error());
    }
    events.push_back({std::string(kAccountKeysAction),
                      "user " + std::string(username) + ": key pair " + std::string(occasion)});
    if (auto granted = grantNewest(conn, username, *publicKey, level, actor, events); !granted) {
        return std::unexpected(granted.error());
    }
    return toHex(*wrapped);
}

Status RegrantForLevel(sqlite3* conn, std::string_view username, std::int64_t oldLevel,
                       std::int64_t newLevel, const VaultKeys& actor, KeyEvents& events) {
    // Steps are compared, not levels: two levels on the same step, or two without any, need no new
    // grant.
    if (AccountStep(oldLevel) == AccountStep(newLevel)) return {};
    auto state = LevelKeysState(conn);
    if (!state) return std::unexpected(state.error());
    if (state->empty()) return {};
    if (*state != kLevelKeysKeyed) return grantPending(conn, username, newLevel, actor);
    auto publicKey = AccountPublicKey(conn, username);
    if (!publicKey) return std::unexpected(publicKey.error());
    // Without a public key there is nothing to seal to. A pending grant left in place would still
    // carry the old step's key.
    if (!publicKey->has_value()) return DeleteGrantsOf(conn, kGrantPending, username);
    return grantNewest(conn, username, **publicKey, newLevel, actor, events);
}

// Deletes by username alone, so grants of whatever kind go. The two deletes belong together and
// rely on the caller's transaction.
Status DropAccountKeys(sqlite3* conn, std::string_view username) {
    if (auto dropped = execute(conn, "DELETE FROM key_grants WHERE username = ?", username);
        !dropped) {
        return dropped;
    }
    return execute(conn, "DELETE FROM account_keys WHERE username = ?", username);
}

}  // namespace ark
