/*
 * Opens a session by turning an account's or the Megakey's stored grants into a ring of level
 * keys. UnlockStoredAccount picks the kind of session from the account's public key and the state
 * of the vault's level keys. The grant-based openers then keep one order: read the grants, hold
 * the level keys that open, add the links and level public keys, and build a KeyedSession. Each
 * also passes along a SessionOpener holding copies of its secrets, which runs the same function
 * again to pick up newer grants.
 */
#include "core/keys/session_opening.h"

#include "core/audit/audit_chain.h"
#include "core/catalogue/sqlite_statement.h"
#include "core/crypto/crypto.h"
#include "core/keys/account_wrapping.h"
#include "core/keys/key_tables.h"
#include "core/keys/keyed_session.h"
#include "core/keys/level_keys.h"
#include "core/keys/sealed_keys.h"
#include "core/keys/x25519.h"

namespace ark {
namespace {

// Read after the grants: a generation change committed in between adds links and public keys,
// never takes one that an older grant needs.
Result<StoredLevelPublicKeys> addLinks(sqlite3* conn, KeyRing& ring) {
    auto links = AllLinks(conn);
    if (!links) return std::unexpected(links.error());
    // Links go into the ring still sealed; none is opened here.
    for (auto& link : *links) ring.addLink(link.generation, link.step, std::move(link.sealed));
    return AllLevelPublicKeys(conn);
}

// P_M as the vault stores it; none before the vault's conversion began.
Result<Bytes> megakeyPublicKey(sqlite3* conn) {
    auto stored = ConfigValue(conn, "megakey_public_key");
    if (!stored) return std::unexpected(stored.error());
    // With no stored key this is empty rather than an error. OpenBox refuses a public key that is
    // not 32 bytes, so no Megakey grant opens then.
    return stored->has_value() ? fromHexPrefix(**stored) : Bytes{};
}

}  // namespace

Result<std::optional<StoredAccount>> ReadStoredAccount(sqlite3* conn, std::string_view username) {
    // The left join keeps accounts that have no key pair yet, and the IS NULL column tells them
    // apart without reading the key's text.
    auto stmt = SqlStatement::prepare(
        conn,
        "SELECT u.role, u.access_level, u.salt, u.wrapped_key, k.public_key IS NULL, "
        "k.public_key FROM users u LEFT JOIN account_keys k ON k.username = u.username WHERE "
        "u.username = ?",
        username);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // An unknown username is a success with no account; only a database failure is an error.
    if (!*row) return std::nullopt;
    StoredAccount account{std::string(username),        stmt->text(0), stmt->integer(1),
                          fromHexPrefix(stmt->text(2)), stmt->text(3), std::nullopt};
    if (stmt->integer(4) == 0) account.publicKey = fromHexPrefix(stmt->text(5));
    return account;
}

Result<VaultKeys::Snapshot> UnlockStoredAccount(sqlite3* conn, const StoredAccount& account,
                                                std::span<const std::uint8_t> passwordKey) {
    const Bytes wrapped = fromHexPrefix(account.wrappedKey);
    // A public key means that the wrapping holds the account's private key, unwrapped together
    // with the username; without one it holds the master key.
    if (account.publicKey) {
        auto accountKey = UnwrapAccountKey(passwordKey, wrapped, account.username);
        if (!accountKey) return std::unexpected(accountKey.error());
        return OpenAccountSession(conn, account.username, *accountKey);
    }
    auto masterKey = aesGcmDecrypt(passwordKey, wrapped);
    if (!masterKey) return std::unexpected(masterKey.error());
    auto state = LevelKeysState(conn);
    if (!state) return std::unexpected(state.error());
    // No level keys in the vault means the original format, where the master key is all a session
    // needs. Otherwise this account is still waiting for its key pair and works from pending
    // grants.
    if (state->empty()) return MasterKeyOnly(std::move(*masterKey));
    return OpenWaitingSession(conn, account.username, std::move(*masterKey));
}

Result<VaultKeys::Snapshot> OpenMegakeySession(sqlite3* conn,
                                               std::span<const std::uint8_t> megakeyDigest,
                                               SecretBytes masterKey) {
    auto pair = MegakeyKeyPair(megakeyDigest);
    if (!pair) return std::unexpected(pair.error());
    auto publicKey = megakeyPublicKey(conn);
    if (!publicKey) return std::unexpected(publicKey.error());
    auto grants = GrantsOf(conn, kGrantMegakey, "");
    if (!grants) return std::unexpected(grants.error());
    KeyRing ring;
    // A grant that does not open leaves its generation to the links of the newer ones.
    for (const GrantRow& grant : *grants) {
        // Each Megakey grant is opened at kTopStep, whatever step its row gives. Only the level
        // key is kept from it, as the audit key is derived from the master key below.
        auto keys =
            OpenGrant(pair->privateKey, *publicKey, grant.sealed, grant.generation, kTopStep);
        if (keys) ring.hold(grant.generation, kTopStep, std::move(keys->levelKey));
    }
    auto publicKeys = addLinks(conn, ring);
    if (!publicKeys) return std::unexpected(publicKeys.error());
    SecretBytes auditKey = AuditChainKey(masterKey);
    // The opener outlives this call, so it copies the digest out of its span. It also copies
    // masterKey, which must happen before masterKey is moved into the session below.
    SessionOpener opener = [digest = SecretBytes(megakeyDigest.begin(), megakeyDigest.end()),
                            masterKey](sqlite3* conn) {
        return OpenMegakeySession(conn, digest, masterKey);
    };
    return KeyedSession(std::string(kMegakeyHolder), std::move(ring), std::move(*publicKeys),
                        std::move(auditKey), std::move(masterKey), std::move(opener));
}

Result<VaultKeys::Snapshot> OpenAccountSession(sqlite3* conn, std::string_view username,
                                               std::span<const std::uint8_t> accountKey) {
    auto publicKey = AccountPublicKey(conn, username);
    if (!publicKey) return std::unexpected(publicKey.error());
    if (!publicKey->has_value()) return fail("no key pair for " + std::string(username));
    auto grants = GrantsOf(conn, kGrantAccount, username);
    if (!grants) return std::unexpected(grants.error());
    KeyRing ring;
    std::optional<SecretBytes> auditKey;
    for (const GrantRow& grant : *grants) {
        auto keys = OpenGrant(accountKey, **publicKey, grant.sealed, grant.generation, grant.step);
        // One grant that fails to open does not end the session: if the first of two fails, the
        // second still supplies its level key and the audit key.
        if (!keys) continue;
        // A grant without a step adds nothing to the ring but still carries the audit key.
        if (grant.step) ring.hold(grant.generation, *grant.step, std::move(keys->levelKey));
        if (!auditKey) auditKey = std::move(keys->auditKey);
    }
    // Reached when there are no grants or none opened. Without an audit key no session can be
    // made, so this is an error even though single failures were skipped.
    if (!auditKey) return fail("no key grant for " + std::string(username));
    auto publicKeys = addLinks(conn, ring);
    if (!publicKeys) return std::unexpected(publicKeys.error());
    SessionOpener opener = [name = std::string(username),
                            key = SecretBytes(accountKey.begin(), accountKey.end())](
                               sqlite3* conn) { return OpenAccountSession(conn, name, key); };
    // The nullopt stands for the master key, which a keyed account's session does not hold.
    return KeyedSession(std::string(username), std::move(ring), std::move(*publicKeys),
                        std::move(*auditKey), std::nullopt, std::move(opener));
}

Result<VaultKeys::Snapshot> OpenWaitingSession(sqlite3* conn, std::string_view username,
                                               SecretBytes masterKey) {
    auto grants = GrantsOf(conn, kGrantPending, username);
    if (!grants) return std::unexpected(grants.error());
    const SecretBytes pendingKey = PendingKey(masterKey);
    KeyRing ring;
    for (const GrantRow& grant : *grants) {
        // The step is part of a pending grant's associated data and there is no audit key inside,
        // so a row without one has nothing to offer.
        if (!grant.step) continue;
        auto levelKey =
            OpenPendingGrant(pendingKey, username, grant.generation, *grant.step, grant.sealed);
        // Unlike a keyed account, a waiting one gets its session even when no grant opens, because
        // its audit key comes from the master key and not from a grant.
        if (levelKey) ring.hold(grant.generation, *grant.step, std::move(*levelKey));
    }
    auto publicKeys = addLinks(conn, ring);
    if (!publicKeys) return std::unexpected(publicKeys.error());
    SecretBytes auditKey = AuditChainKey(masterKey);
    SessionOpener opener = [name = std::string(username), masterKey](sqlite3* conn) {
        return OpenWaitingSession(conn, name, masterKey);
    };
    return KeyedSession(std::string(username), std::move(ring), std::move(*publicKeys),
                        std::move(auditKey), std::move(masterKey), std::move(opener));
}

}  // namespace ark
