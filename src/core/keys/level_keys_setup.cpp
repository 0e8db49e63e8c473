#include "core/keys/level_keys_setup.h"

#include <string>
#include <vector>

#include "core/audit/audit_chain.h"
#include "core/catalogue/sqlite_statement.h"
#include "core/crypto/crypto.h"
#include "core/keys/generation_keys.h"
#include "core/keys/key_tables.h"
#include "core/keys/level_keys.h"
#include "core/keys/sealed_keys.h"

namespace ark {
namespace {

struct AccountLevel {
    std::string username;
    std::int64_t level;
};

Result<std::vector<AccountLevel>> accountLevels(sqlite3* conn) {
    auto stmt = SqlStatement::prepare(conn, "SELECT username, access_level FROM users");
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<AccountLevel> accounts;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return accounts;
        accounts.push_back({stmt->text(0), stmt->integer(1)});
    }
}

Status grantPendingLevels(sqlite3* conn, std::span<const std::uint8_t> topKey,
                          std::span<const std::uint8_t> masterKey) {
    auto accounts = accountLevels(conn);
    if (!accounts) return std::unexpected(accounts.error());
    const SecretBytes pendingKey = PendingKey(masterKey);
    for (const AccountLevel& account : *accounts) {
        const auto step = AccountStep(account.level);
        if (!step) continue;
        auto sealed = SealPendingGrant(pendingKey, account.username, 1, *step,
                                       LevelKeyBelow(topKey, kTopStep, *step));
        if (!sealed) return std::unexpected(sealed.error());
        if (auto granted =
                InsertGrant(conn, kGrantPending, account.username, {1, *step, std::move(*sealed)});
            !granted) {
            return granted;
        }
    }
    return {};
}

}  // namespace

Result<SecretBytes> MasterKeyOfMegakey(sqlite3* conn, std::span<const std::uint8_t> megakeyDigest) {
    auto wrapping = ConfigValue(conn, "megakey_wrapped_master");
    if (!wrapping) return std::unexpected(wrapping.error());
    if (!wrapping->has_value()) return fail("not initialized");
    return aesGcmDecrypt(megakeyDigest, fromHexPrefix(**wrapping));
}

Result<bool> SetUpLevelKeys(KeyDatabase& database, std::span<const std::uint8_t> megakeyDigest) {
    bool madeNow = false;
    auto done = database.inTransaction([&](sqlite3* conn) -> Status {
        auto newest = NewestGeneration(conn);
        if (!newest) return std::unexpected(newest.error());
        if (newest->has_value()) return {};
        auto masterKey = MasterKeyOfMegakey(conn, megakeyDigest);
        if (!masterKey) return std::unexpected(masterKey.error());
        auto megakeyPair = MegakeyKeyPair(megakeyDigest);
        if (!megakeyPair) return std::unexpected(megakeyPair.error());
        auto topKey = InsertNewGeneration(conn, 1, "conversion", kTopStep);
        if (!topKey) return std::unexpected(topKey.error());
        auto grant =
            SealGrant(megakeyPair->publicKey, 1, kTopStep, *topKey, AuditChainKey(*masterKey));
        if (!grant) return std::unexpected(grant.error());
        if (auto stored = SetConfigValue(conn, "megakey_public_key", toHex(megakeyPair->publicKey));
            !stored) {
            return stored;
        }
        if (auto granted = InsertGrant(conn, kGrantMegakey, "", {1, kTopStep, std::move(*grant)});
            !granted) {
            return granted;
        }
        if (auto pending = grantPendingLevels(conn, *topKey, *masterKey); !pending) return pending;
        madeNow = true;
        return SetConfigValue(conn, "level_keys", kLevelKeysConverting);
    });
    if (!done) return std::unexpected(done.error());
    return madeNow;
}

}  // namespace ark
