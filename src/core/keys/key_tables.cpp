/*
 * Maps the key tables to plain row structs and back, one short query per function. Byte values are
 * turned into hex on the way in and decoded on the way out, and a failed statement comes back as
 * an error. Nothing here opens a transaction, so a caller whose change spans several writes has to
 * hold one around them. The schema's primary keys carry much of the behaviour: they decide which
 * writes replace a row and which are refused.
 */
#include "core/keys/key_tables.h"

#include "core/catalogue/query_rows.h"

#include "core/catalogue/sqlite_statement.h"
#include "core/crypto/crypto.h"

namespace ark {
namespace {

// IF NOT EXISTS lets these run on each open, but it also means that an edit here does not alter a
// table that already exists. The key of key_grants allows one grant per generation, kind and
// username, so a pending and an account grant of the same generation can stand side by side. A
// step is held to 1 to 10 wherever one is stored, except for made_at_step and from_step, which
// have no check.
constexpr std::array<std::string_view, 10> kKeySchema = {
    "CREATE TABLE IF NOT EXISTS key_generations (generation INTEGER PRIMARY KEY, reason TEXT NOT "
    "NULL, made_at_step INTEGER NOT NULL, created_at DATETIME DEFAULT CURRENT_TIMESTAMP);",
    "CREATE TABLE IF NOT EXISTS level_public_keys (generation INTEGER NOT NULL, step INTEGER NOT "
    "NULL CHECK (step BETWEEN 1 AND 10), public_key TEXT NOT NULL, PRIMARY KEY (generation, "
    "step));",
    "CREATE TABLE IF NOT EXISTS account_keys (username TEXT PRIMARY KEY, public_key TEXT NOT "
    "NULL);",
    "CREATE TABLE IF NOT EXISTS key_grants (generation INTEGER NOT NULL, kind TEXT NOT NULL CHECK "
    "(kind IN ('account', 'pending', 'megakey')), username TEXT NOT NULL, step INTEGER CHECK (step "
    "IS NULL OR step BETWEEN 1 AND 10), sealed TEXT NOT NULL, PRIMARY KEY (generation, kind, "
    "username));",
    "CREATE INDEX IF NOT EXISTS key_grants_by_user ON key_grants (username, kind, generation);",
    "CREATE TABLE IF NOT EXISTS key_links (generation INTEGER NOT NULL, step INTEGER NOT NULL "
    "CHECK (step BETWEEN 1 AND 10), sealed TEXT NOT NULL, PRIMARY KEY (generation, step));",
    "CREATE TABLE IF NOT EXISTS file_keys (file_id INTEGER PRIMARY KEY, generation INTEGER NOT "
    "NULL, step INTEGER NOT NULL CHECK (step BETWEEN 1 AND 10), sealed_key TEXT NOT NULL);",
    "CREATE INDEX IF NOT EXISTS file_keys_by_generation ON file_keys (generation);",
    "CREATE TABLE IF NOT EXISTS file_rewrites (stored_name TEXT PRIMARY KEY, file_id INTEGER NOT "
    "NULL, state TEXT NOT NULL CHECK (state IN ('new', 'old')), run TEXT NOT NULL, started_at "
    "DATETIME DEFAULT CURRENT_TIMESTAMP);",
    "CREATE TABLE IF NOT EXISTS key_work (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL "
    "CHECK (kind IN ('links', 'grant', 'generation')), generation INTEGER, username TEXT, "
    "from_step INTEGER, reason TEXT NOT NULL, created_at DATETIME DEFAULT CURRENT_TIMESTAMP);",
};

Bytes hexColumn(const SqlStatement& row, int column) {
    return fromHexPrefix(row.text(column));
}

}  // namespace

// Stops at the first statement that fails; outside a transaction the tables made before it stay.
Status CreateKeyTables(sqlite3* conn) {
    for (const std::string_view create : kKeySchema) {
        if (auto made = execute(conn, create); !made) return made;
    }
    return {};
}

// A missing row is an empty optional and not an error, so callers can tell "not set" from a failed
// read.
Result<std::optional<std::string>> ConfigValue(sqlite3* conn, std::string_view key) {
    return QueryRow(
        conn, "SELECT value FROM config WHERE key = ?",
        [](const SqlStatement& row) { return row.text(0); }, key);
}

Status SetConfigValue(sqlite3* conn, std::string_view key, std::string_view value) {
    return execute(conn, "INSERT OR REPLACE INTO config (key, value) VALUES (?, ?)", key, value);
}

// A missing row and an empty value both come back as the empty string.
Result<std::string> LevelKeysState(sqlite3* conn) {
    auto value = ConfigValue(conn, "level_keys");
    if (!value) return std::unexpected(value.error());
    return value->value_or("");
}

Result<std::optional<std::int64_t>> NewestGeneration(sqlite3* conn) {
    // MAX over an empty table still returns one row, holding NULL, so the count tells an empty
    // table from a real number. Generations 1, 2 and 4 give 4; no rows give no generation.
    auto newest = QueryRow(
        conn, "SELECT MAX(generation), COUNT(*) FROM key_generations", [](const SqlStatement& row) {
            return row.integer(1) > 0 ? std::optional(row.integer(0)) : std::nullopt;
        });
    if (!newest) return std::unexpected(newest.error());
    // There are two optionals here, one for the row and one for the generation in it; this folds
    // them into one.
    return newest->value_or(std::nullopt);
}

// Writes eleven rows: the generation, then its ten public keys. These are plain inserts, so a
// number already taken fails on the primary key and does not overwrite the older generation. A
// failure at step 6 leaves the rows before it in place until the caller's transaction rolls back.
Status InsertGeneration(sqlite3* conn, std::int64_t generation, std::string_view reason,
                        int madeAtStep, const LevelPublicKeys& publicKeys) {
    auto inserted = execute(
        conn, "INSERT INTO key_generations (generation, reason, made_at_step) VALUES (?, ?, ?)",
        generation, reason, std::int64_t{madeAtStep});
    if (!inserted) return inserted;
    for (int step = 1; step <= kStepCount; ++step) {
        inserted = execute(
            conn, "INSERT INTO level_public_keys (generation, step, public_key) VALUES (?, ?, ?)",
            generation, std::int64_t{step}, toHex(publicKeys[step - 1]));
        if (!inserted) return inserted;
    }
    return {};
}

// Unlike AccountPublicKey, a missing row is an error here, as a generation is inserted together
// with all ten of its keys.
Result<Bytes> LevelPublicKey(sqlite3* conn, std::int64_t generation, int step) {
    auto key = QueryRow(
        conn, "SELECT public_key FROM level_public_keys WHERE generation = ? AND step = ?",
        [](const SqlStatement& row) { return hexColumn(row, 0); }, generation, std::int64_t{step});
    if (!key) return std::unexpected(key.error());
    if (!key->has_value()) {
        return fail("no public key of generation " + std::to_string(generation) + " at level " +
                    std::to_string(step));
    }
    return std::move(**key);
}

// The primary key on generation and step rules out duplicates, so emplace drops no row. The map
// orders the result by generation and then step, whatever order the query returns.
Result<StoredLevelPublicKeys> AllLevelPublicKeys(sqlite3* conn) {
    struct Row {
        std::int64_t generation;
        int step;
        Bytes publicKey;
    };
    auto rows = QueryRows(
        conn, "SELECT generation, step, public_key FROM level_public_keys",
        [](const SqlStatement& row) {
            return Row{row.integer(0), static_cast<int>(row.integer(1)), hexColumn(row, 2)};
        });
    if (!rows) return std::unexpected(rows.error());
    StoredLevelPublicKeys keys;
    for (Row& row : *rows)
        keys.emplace(std::pair(row.generation, row.step), std::move(row.publicKey));
    return keys;
}

// An empty optional means that no public key is stored for the account, which is not a failure.
Result<std::optional<Bytes>> AccountPublicKey(sqlite3* conn, std::string_view username) {
    return QueryRow(
        conn, "SELECT public_key FROM account_keys WHERE username = ?",
        [](const SqlStatement& row) { return hexColumn(row, 0); }, username);
}

// A second call for the same username replaces the stored key. Grants of that account are not
// touched, so a caller that changes a key pair has to deal with them itself.
Status InsertAccountPublicKey(sqlite3* conn, std::string_view username,
                              std::span<const std::uint8_t> publicKey) {
    return execute(conn, "INSERT OR REPLACE INTO account_keys (username, public_key) VALUES (?, ?)",
                   username, toHex(publicKey));
}

Result<std::vector<GrantRow>> GrantsOf(sqlite3* conn, std::string_view kind,
                                       std::string_view username) {
    return QueryRows(
        conn,
        "SELECT generation, step IS NULL, step, sealed FROM key_grants WHERE kind = ? AND "
        "username = ? ORDER BY generation DESC",
        [](const SqlStatement& row) {
            // The step may be NULL, which SQLite reads as the integer 0, so a column of its own
            // tells the two cases apart: step 5 arrives as 0 and 5 and gives 5, while NULL arrives
            // with a 1 and gives no step.
            return GrantRow{row.integer(0),
                            row.integer(1) != 0 ? std::nullopt
                                                : std::optional(static_cast<int>(row.integer(2))),
                            hexColumn(row, 3)};
        },
        kind, username);
}

// Replaces the grant of the same generation, kind and username: a new account grant for bob at
// step 5 of generation 4 takes the place of the one at step 3, while his pending grant stays. A
// grant without a step has its own statement, which writes NULL.
Status InsertGrant(sqlite3* conn, std::string_view kind, std::string_view username,
                   const GrantRow& grant) {
    const std::string sealed = toHex(grant.sealed);
    if (!grant.step) {
        return execute(conn,
                       "INSERT OR REPLACE INTO key_grants (generation, kind, username, step, "
                       "sealed) VALUES (?, ?, ?, NULL, ?)",
                       grant.generation, kind, username, sealed);
    }
    return execute(conn,
                   "INSERT OR REPLACE INTO key_grants (generation, kind, username, step, sealed) "
                   "VALUES (?, ?, ?, ?, ?)",
                   grant.generation, kind, username, std::int64_t{*grant.step}, sealed);
}

// Removes the grants of this kind in all generations; finding none to remove is also a success.
Status DeleteGrantsOf(sqlite3* conn, std::string_view kind, std::string_view username) {
    return execute(conn, "DELETE FROM key_grants WHERE kind = ? AND username = ?", kind, username);
}

// The rows come in no promised order; KeyRing looks links up by generation and step and does not
// depend on one.
Result<std::vector<LinkRow>> AllLinks(sqlite3* conn) {
    return QueryRows(
        conn, "SELECT generation, step, sealed FROM key_links", [](const SqlStatement& row) {
            return LinkRow{row.integer(0), static_cast<int>(row.integer(1)), hexColumn(row, 2)};
        });
}

// A plain insert on purpose of the primary key: a file has one key row, and a second insert for
// the same file fails and leaves the stored key as it was.
Status InsertFileKey(sqlite3* conn, std::int64_t fileId, std::int64_t generation, int step,
                     std::span<const std::uint8_t> boxedKey) {
    return execute(conn,
                   "INSERT INTO file_keys (file_id, generation, step, sealed_key) VALUES (?, ?, "
                   "?, ?)",
                   fileId, generation, std::int64_t{step}, toHex(boxedKey));
}

}  // namespace ark
