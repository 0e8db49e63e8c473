/*
 * Runs the vault's catalogue over one SQLite connection: accounts, file records, the Megakey's
 * wrapping and, through a separate writer, the audit trail. InitDB makes the folders, opens the
 * database and creates the tables. Adding, changing and deleting accounts goes through
 * changeAccount, which makes the row change and its key changes in one transaction, records the
 * key events and then does owed work; watchers are told after that. Login and recovery hand out a
 * snapshot of keys, which callers pass back in to open file names or to act on accounts.
 */
#include "core/catalogue/database.h"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <functional>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/catalogue/account_name.h"
#include "core/catalogue/query_rows.h"
#include "core/catalogue/sqlite_statement.h"
#include "core/crypto/crypto.h"
#include "core/keys/account_key_changes.h"
#include "core/keys/first_login.h"
#include "core/keys/generation_change.h"
#include "core/keys/key_check.h"
#include "core/keys/key_database.h"
#include "core/keys/key_tables.h"
#include "core/keys/level_keys.h"
#include "core/keys/new_file_keys.h"
#include "core/keys/owed_work.h"
#include "core/keys/session_opening.h"

namespace ark {

namespace fs = std::filesystem;

namespace {

// Run at each open: IF NOT EXISTS leaves a table that is already there untouched, so a column
// changed here reaches new vaults only.
constexpr std::array<std::string_view, 4> kSchema = {
    "CREATE TABLE IF NOT EXISTS users (username TEXT PRIMARY KEY, role TEXT, access_level "
    "INTEGER DEFAULT 1, salt TEXT, wrapped_key TEXT);",
    "CREATE TABLE IF NOT EXISTS files (id INTEGER PRIMARY KEY AUTOINCREMENT, original_name TEXT, "
    "stored_name TEXT, file_size INTEGER, min_access_level INTEGER DEFAULT 1, added_at DATETIME "
    "DEFAULT CURRENT_TIMESTAMP);",
    "CREATE TABLE IF NOT EXISTS config (key TEXT PRIMARY KEY, value TEXT);",
    "CREATE TABLE IF NOT EXISTS audit_log (id INTEGER PRIMARY KEY AUTOINCREMENT, action TEXT, "
    "details TEXT, actor TEXT, timestamp DATETIME DEFAULT CURRENT_TIMESTAMP);",
};

// This role and the config key below are spelled out again inside kCountAdmins and
// kSelectMegakeyWrapping. Changing one side alone would store rows that the queries no longer
// find.
constexpr std::string_view kAdminRole = "admin";
constexpr std::int64_t kAdminLevel = 10;
constexpr std::string_view kMegakeyConfigKey = "megakey_wrapped_master";

constexpr char kNoRows[] = "sql: no rows in result set";
// Salts the derivation that stands in for an unknown user's; any fixed value serves.
constexpr std::array<std::uint8_t, kSaltSize> kUnknownUserSalt = {
    0x61, 0x72, 0x6b, 0x77, 0x65, 0x6c, 0x6c, 0x2d, 0x6e, 0x6f, 0x2d, 0x75, 0x73, 0x65, 0x72, 0x21};
constexpr char kNotInitialized[] = "not initialized";

constexpr std::string_view kCountAdmins = "SELECT COUNT(*) FROM users WHERE role = 'admin'";
constexpr std::string_view kSelectMegakeyWrapping =
    "SELECT value FROM config WHERE key='megakey_wrapped_master'";
// REPLACE removes a row with the same username and inserts a new one, so an existing account is
// overwritten, not refused.
constexpr std::string_view kUpsertUser =
    "INSERT OR REPLACE INTO users (username, role, access_level, salt, wrapped_key) VALUES (?, ?, "
    "?, ?, ?)";

// Every directory this creates gets mode 0700; existing ones are used as they are.
Status makeDirectories(const fs::path& dir) {
    // Each prefix is tried in turn: "a/b/c" makes "a", then "a/b", then "a/b/c".
    fs::path partial;
    for (const fs::path& element : dir) {
        partial /= element;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return fail("mkdir " + partial.string() + ": " +
                        std::error_code(errno, std::generic_category()).message());
        }
    }
    std::error_code ec;
    // EEXIST also passes when the thing that exists is a file, so the end of the path is checked
    // for being a folder.
    if (!fs::is_directory(dir, ec)) {
        return fail("mkdir " + dir.string() + ": " +
                    std::make_error_code(std::errc::not_a_directory).message());
    }
    return {};
}

// SQLite's CURRENT_TIMESTAMP text "YYYY-MM-DD HH:MM:SS" in RFC 3339 form; other text is kept.
std::string toRfc3339(std::string text) {
    // A 'd' stands for a digit, any other character for itself. "2026-12-18 13:05:09" becomes
    // "2026-12-18T13:05:09Z": index 10 is the space between date and time.
    constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
    if (text.size() != kShape.size()) return text;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool isDigit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (kShape[i] == 'd' ? !isDigit : text[i] != kShape[i]) return text;
    }
    text[10] = 'T';
    text += 'Z';
    return text;
}

// The seal of a files row at level, from the file_keys columns of its LEFT JOIN starting at first.
FileSeal readSeal(const SqlStatement& row, int first, std::int64_t level) {
    // A NULL generation means that the join found no file_keys row, so the file has no boxed key
    // and its seal is empty.
    if (row.isNull(first)) return {};
    // The step is the one the key was boxed for. The last field of the seal tells whether it
    // differs from the step that the file's present level calls for.
    const std::int64_t step = row.integer(first + 1);
    return FileSeal{row.integer(first), step, fromHexPrefix(row.text(first + 2)),
                    step != FileStep(level)};
}

// Gives kLockedName instead of an error, so that one name these keys cannot open does not spoil a
// whole listing.
std::string openName(std::string_view sealedHex, const FileSeal& seal, const VaultKeys& keys) {
    const Bytes sealed = fromHexPrefix(sealedHex);
    // Two hex digits make one byte, so 40 digits must give 20 bytes. A shorter result means that
    // part of the text was not decoded, and what was decoded is not worth trying.
    if (sealed.size() * 2 != sealedHex.size()) return std::string(kLockedName);
    auto fileKeys = keys.keysFor(seal);
    if (!fileKeys) return std::string(kLockedName);
    auto clear = aesGcmDecrypt(fileKeys->nameKey, sealed);
    if (!clear) return std::string(kLockedName);
    return std::string(clear->begin(), clear->end());
}

// Hands every row to onRow. Only a failure before the first row is returned: a later one just
// ends the list early.
template <class OnRow, class... Args>
Status forEachRow(sqlite3* conn, std::string_view sql, OnRow onRow, const Args&... args) {
    auto stmt = SqlStatement::prepare(conn, sql, args...);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    while (row && *row) {
        onRow(*stmt);
        row = stmt->step();
    }
    return {};
}

Result<std::int64_t> countAdmins(sqlite3* conn) {
    auto count =
        QueryRow(conn, kCountAdmins, [](const SqlStatement& row) { return row.integer(0); });
    if (!count) return std::unexpected(count.error());
    return count->value_or(0);
}

Result<std::optional<std::string>> readMegakeyWrapping(sqlite3* conn) {
    return QueryRow(conn, kSelectMegakeyWrapping,
                    [](const SqlStatement& row) { return row.text(0); });
}

struct PasswordWrapping {
    std::string saltHex;
    std::string wrappedKeyHex;
};

// Seals the master key under a key derived from the password and a fresh salt.
Result<PasswordWrapping> wrapForPassword(std::string_view password,
                                         std::span<const std::uint8_t> masterKey) {
    // A fresh salt makes a different wrapping each time, even for the same password. It must be
    // stored beside the wrapping, because login derives the key from it again.
    const Bytes salt = GenerateRandomBytes(kSaltSize);
    auto keyEncryptionKey = DeriveKey(password, salt);
    if (!keyEncryptionKey) return std::unexpected(keyEncryptionKey.error());
    auto wrapped = aesGcmEncrypt(*keyEncryptionKey, masterKey);
    if (!wrapped) return std::unexpected(wrapped.error());
    return PasswordWrapping{toHex(salt), toHex(*wrapped)};
}

// A password's key under a fresh salt, derived before any transaction starts.
struct PasswordKey {
    Bytes salt;
    SecretBytes key;
};

// Only the derivation can be done ahead. The wrapping depends on the keys of the current try, so
// WrapForNewPassword makes it inside the transaction, and a retry uses this key again without a
// second derivation.
Result<PasswordKey> derivePasswordKey(std::string_view password) {
    Bytes salt = GenerateRandomBytes(kSaltSize);
    auto key = DeriveKey(password, salt);
    if (!key) return std::unexpected(key.error());
    return PasswordKey{std::move(salt), std::move(*key)};
}

// Runs an account change in one transaction with the key changes it makes; when another process
// made a key generation in between, again with the actor's keys opened anew (three tries).
// events holds what the last try did, or failed to do.
Status inAccountTransaction(
    sqlite3* conn, const VaultKeys& actor, KeyEvents& events,
    const std::function<Status(sqlite3*, const VaultKeys&, KeyEvents&)>& change) {
    // Owns the snapshot that keys points into from the second try on; the first try uses the
    // caller's actor.
    VaultKeys::Snapshot reopened;
    const VaultKeys* keys = &actor;
    for (int attempt = 1;; ++attempt) {
        events.clear();
        auto done = InTransaction(conn, [&](sqlite3* c) { return change(c, *keys, events); });
        if (!done) FailKeyEvents(events, 0, done.error());
        // Only kGenerationMoved is worth another try. Any other error, or the third failure, goes
        // back to the caller as it is.
        if (done || done.error().message != kGenerationMoved || attempt == 3) return done;
        // When the keys cannot be opened anew, the caller gets the error of the change, not that
        // of the reopening.
        auto again = keys->reopen(conn);
        if (!again) return done;
        // This lets go of the snapshot that keys still points into after an earlier retry, so the
        // reopening must come before it and the new pointer right after it.
        reopened = std::move(*again);
        keys = reopened.get();
    }
}

Status storeUser(sqlite3* conn, std::string_view username, std::string_view role,
                 std::int64_t level, const PasswordWrapping& wrapping) {
    // Checked here as well as in AddUser, because SetupFirstAdminWithMegakey has no length check
    // of its own.
    if (username.size() > kMaxAccountNameBytes) return fail(std::string(kAccountNameTooLong));
    return execute(conn, kUpsertUser, username, role, level, wrapping.saltHex,
                   wrapping.wrappedKeyHex);
}

// An unknown name, or one too long for any account, costs what a wrong password costs, so that
// timing tells no names.
Result<Unlocked> refuseUnknownName(std::string_view password) {
    (void)DeriveKey(password, kUnknownUserSalt);
    return fail(kNoRows);
}

}  // namespace

// Takes over conn: the destructor closes it, so the caller must not.
DBManager::DBManager(sqlite3* conn, fs::path storageDir, std::unique_ptr<AuditWriter> audit)
    : conn_(conn), storageDir_(std::move(storageDir)), audit_(std::move(audit)) {}

DBManager::~DBManager() {
    audit_.reset();  // its last rows go out while the vault is still whole
    // The _v2 form accepts a connection that still has unfinished statements and frees it when the
    // last of them is finalized.
    sqlite3_close_v2(conn_);
}

Result<std::unique_ptr<DBManager>> InitDB(const fs::path& root) {
    const fs::path storageDir = root / kStorageDirName;
    if (auto made = makeDirectories(storageDir); !made) return std::unexpected(made.error());

    const fs::path dbPath = storageDir / kDatabaseFileName;
    // FULLMUTEX makes SQLite serialize calls on the connection, which several threads share. It
    // does not join separate calls together; that takes a transaction.
    auto opened = openWritingConnection(
        dbPath, SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!opened) return std::unexpected(opened.error());
    sqlite3* conn = *opened;
    // A database that cannot be written still opens; its failures show in later operations.
    for (const std::string_view create : kSchema) (void)execute(conn, create);
    auto audit = AuditWriter::open(dbPath);
    if (!audit) {
        // No DBManager owns the connection yet, so it is closed by hand.
        sqlite3_close(conn);
        return std::unexpected(audit.error());
    }
    (void)CreateKeyTables(conn);
    return std::make_unique<DBManager>(conn, storageDir, std::move(*audit));
}

Result<NewFileKeys> DBManager::KeysForNewFile(const VaultKeys& keys) {
    return KeysForNewRow(conn_, keys);
}

Result<std::int64_t> DBManager::AddFileRecord(std::string_view originalName,
                                              std::string_view storedName, std::int64_t size,
                                              std::int64_t level, const NewFileKeys& keys) {
    // The name is sealed under the file's own name key before the transaction begins, which keeps
    // that work out of the time the connection is held.
    auto sealed = aesGcmEncrypt(
        keys.nameKey,
        {reinterpret_cast<const std::uint8_t*>(originalName.data()), originalName.size()});
    if (!sealed) return std::unexpected(sealed.error());
    std::int64_t id = 0;
    // The row, the id it made and its boxed key together: other threads insert on the same
    // connection, and the box goes to the generation newest inside the transaction.
    auto added = InTransaction(conn_, [&](sqlite3* conn) -> Status {
        // Stays empty when keys is not keyed. The files row then goes in without a file_keys row,
        // and readSeal later gives it an empty seal.
        std::optional<FileSeal> seal;
        if (keys.keyed) {
            auto boxed = SealNewRow(conn, keys.containerKey, level);
            if (!boxed) return std::unexpected(boxed.error());
            seal = std::move(*boxed);
        }
        if (auto inserted = execute(conn,
                                    "INSERT INTO files (original_name, stored_name, file_size, "
                                    "min_access_level) VALUES (?, ?, ?, ?)",
                                    toHex(*sealed), storedName, size, level);
            !inserted) {
            return inserted;
        }
        // Taken right after the insert and before InsertFileKey, whose own insert could change the
        // connection's last row id.
        id = sqlite3_last_insert_rowid(conn);
        if (!seal) return {};
        return InsertFileKey(conn, id, *seal->generation, static_cast<int>(seal->step),
                             seal->boxedKey);
    });
    if (!added) return std::unexpected(added.error());
    return id;
}

// userLevel decides which rows are listed, keys decides which names can be read. A file within the
// level whose name these keys do not open is still listed, as kLockedName.
Result<std::vector<FileRecord>> DBManager::GetFiles(std::int64_t userLevel, const VaultKeys& keys) {
    std::vector<FileRecord> files;
    auto listed = forEachRow(
        conn_,
        "SELECT files.id, files.original_name, files.stored_name, files.file_size, "
        "files.min_access_level, files.added_at, file_keys.generation, file_keys.step, "
        "file_keys.sealed_key FROM files LEFT JOIN file_keys ON file_keys.file_id = files.id "
        "WHERE files.min_access_level <= ? ORDER BY files.id DESC",
        [&](const SqlStatement& row) {
            // The numbers follow the select list: 6 is the first file_keys column, 4 the file's
            // level. A column added before them shifts both. The seal is needed for the name first
            // and is moved into the record last.
            FileSeal seal = readSeal(row, 6, row.integer(4));
            std::string name = openName(row.text(1), seal, keys);
            files.push_back(FileRecord{
                .ID = row.integer(0),
                .OriginalName = std::move(name),
                .StoredName = row.text(2),
                .FileSize = row.integer(3),
                .MinAccessLevel = row.integer(4),
                .AddedAt = toRfc3339(row.text(5)),
                .seal = std::move(seal),
            });
        },
        userLevel);
    if (!listed) return std::unexpected(listed.error());
    return files;
}

bool DBManager::HasAdmin() {
    // A failed count reads as no administrator here; SetupFirstAdminWithMegakey counts again in
    // its transaction and returns such a failure as an error.
    return countAdmins(conn_).value_or(0) > 0;
}

bool DBManager::HasMegakey() {
    const auto wrapping = readMegakeyWrapping(conn_);
    // False when the row is absent and also when the query fails.
    return wrapping && wrapping->has_value();
}

void DBManager::LogAction(std::string_view action, std::string_view details,
                          std::string_view actor) {
    audit_->record(action, details, actor);
}

Result<std::vector<User>> DBManager::GetUsers() {
    std::vector<User> users;
    auto listed = forEachRow(conn_, "SELECT username, role, access_level FROM users",
                             [&](const SqlStatement& row) {
                                 users.push_back(User{row.text(0), row.text(1), row.integer(2)});
                             });
    if (!listed) return std::unexpected(listed.error());
    return users;
}

Status DBManager::changeAccount(
    const VaultKeys& actor, std::string_view actorName,
    const std::function<Status(sqlite3*, const VaultKeys&, KeyEvents&)>& change) {
    KeyEvents events;
    auto changed = inAccountTransaction(conn_, actor, events, change);
    // Recorded after the transaction has ended and for a failed change too, so the audit trail
    // shows the attempt. Without an actorName the holder of the keys is named.
    recordKeyEvents(events, actorName.empty() ? actor.holder() : actorName);
    if (changed) {
        // The change may have made a generation that actor does not hold, so owed work runs on
        // keys opened anew. Its outcome is left out of the result, since the change itself is
        // already committed.
        if (auto current = actor.reopen(conn_)) (void)DoOwedWork(std::move(*current));
    }
    return changed;
}

void DBManager::recordKeyEvents(const KeyEvents& events, std::string_view actor) {
    for (const KeyEvent& event : events) LogAction(event.action, event.details, actor);
}

// Gives back keys to go on with. They are the ones passed in when the work failed or there was
// none; after work was done they are opened anew, and if that fails the old ones are kept.
VaultKeys::Snapshot DBManager::DoOwedWork(VaultKeys::Snapshot keys) {
    KeyEvents events;
    auto owed = ark::DoOwedWork(conn_, *keys, events);
    // Before the test for failure, so that events gathered by work that broke off are recorded
    // too.
    recordKeyEvents(events, keys->holder());
    if (!owed || owed->done == 0) return keys;
    auto reopened = keys->reopen(conn_);
    return reopened ? std::move(*reopened) : keys;
}

Status DBManager::DeleteUser(std::string_view username, const VaultKeys& actor,
                             std::string_view actorName) {
    // The account, the keys it holds and a generation it never holds go together.
    auto deleted = changeAccount(
        actor, actorName, [&](sqlite3* conn, const VaultKeys& keys, KeyEvents& events) -> Status {
            if (auto rows = execute(conn, "DELETE FROM users WHERE username = ?", username);
                !rows) {
                return rows;
            }
            // No deleted row means no such account: this succeeds without dropping keys or
            // changing the generation. The count belongs to the latest statement, so it must be
            // read before another one writes.
            if (sqlite3_changes(conn) == 0) return {};
            if (auto dropped = DropAccountKeys(conn, username); !dropped) return dropped;
            return ChangeGenerationAfter(conn, "delete " + std::string(username), username, keys,
                                         events);
        });
    // Reached whether the deletion succeeded or not, and only once the transaction is over, so a
    // listener that looks now finds a settled state.
    accountWatch_.changed(username);
    return deleted;
}

Status DBManager::UpdateUserAccess(std::string_view username, std::string_view role,
                                   std::int64_t level, const VaultKeys& actor,
                                   std::string_view actorName) {
    auto updated = changeAccount(
        actor, actorName, [&](sqlite3* conn, const VaultKeys& keys, KeyEvents& events) -> Status {
            // Must come before the update, which overwrites the old level. Both the regranting and
            // the test for a lowered step need it.
            auto before = ReadStoredAccount(conn, username);
            if (!before) return std::unexpected(before.error());
            if (auto stored =
                    execute(conn, "UPDATE users SET role = ?, access_level = ? WHERE username = ?",
                            role, level, username);
                !stored) {
                return stored;
            }
            // The update matched no row for an unknown name, so there are no keys to regrant and
            // the call succeeds with nothing changed.
            if (!before->has_value()) return {};
            const std::int64_t oldLevel = (*before)->level;
            if (auto regranted = RegrantForLevel(conn, username, oldLevel, level, keys, events);
                !regranted) {
                return regranted;
            }
            // Only a lower step calls for a generation change. Going from step 3 to 2 passes this
            // line; going from 2 to 2 or to 3 returns here, even if the level number itself fell.
            // A level without a step counts as 0.
            if (AccountStep(level).value_or(0) >= AccountStep(oldLevel).value_or(0)) return {};
            return ChangeGenerationAfter(conn, "lower " + std::string(username), username, keys,
                                         events);
        });
    accountWatch_.changed(username);
    return updated;
}

Result<std::optional<AccountState>> DBManager::FindAccount(std::string_view username) {
    return QueryRow(
        conn_, "SELECT role, access_level, wrapped_key FROM users WHERE username = ?",
        [&](const SqlStatement& row) {
            return AccountState{User{std::string(username), row.text(0), row.integer(1)},
                                row.text(2)};
        },
        username);
}

Result<std::optional<StoredFile>> DBManager::FindFile(std::int64_t id) {
    return QueryRow(
        conn_,
        "SELECT files.stored_name, files.original_name, files.file_size, files.min_access_level, "
        "file_keys.generation, file_keys.step, file_keys.sealed_key FROM files LEFT JOIN "
        "file_keys ON file_keys.file_id = files.id WHERE files.id=?",
        [](const SqlStatement& row) {
            // The name is handed out as sealed bytes, so no keys are needed here; GetFiles is
            // where names are opened.
            return StoredFile{row.text(0), fromHexPrefix(row.text(1)), row.integer(2),
                              row.integer(3), readSeal(row, 4, row.integer(3))};
        },
        id);
}

Result<std::optional<std::string>> DBManager::DeleteFileRecord(std::int64_t id) {
    SqlTransaction transaction(conn_);
    if (auto begun = transaction.begin(); !begun) return std::unexpected(begun.error());
    std::optional<std::string> storedName;
    {
        // RETURNING takes the stored name from the delete itself, so no separate lookup is needed.
        // An unknown id yields no row, and the result is then an empty optional, not an error. The
        // block ends the statement's life before the commit.
        auto stmt =
            SqlStatement::prepare(conn_, "DELETE FROM files WHERE id=? RETURNING stored_name", id);
        if (!stmt) return std::unexpected(stmt.error());
        // Stepped to its end: the delete has run, or has failed, only then.
        for (auto row = stmt->step();; row = stmt->step()) {
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            storedName = stmt->text(0);
        }
    }
    // The key row goes in the same transaction, so a deleted file does not leave its boxed key
    // behind.
    if (auto deleted = execute(conn_, "DELETE FROM file_keys WHERE file_id=?", id); !deleted) {
        return std::unexpected(deleted.error());
    }
    if (auto committed = transaction.commit(); !committed) {
        return std::unexpected(committed.error());
    }
    return storedName;
}

Result<std::vector<std::string>> DBManager::GetStoredNames() {
    std::vector<std::string> names;
    auto listed = forEachRow(conn_, "SELECT stored_name FROM files",
                             [&](const SqlStatement& row) { names.push_back(row.text(0)); });
    if (!listed) return std::unexpected(listed.error());
    return names;
}

// Lists files of all levels by rising id, with names still sealed and no level filter, unlike
// GetFiles.
Result<std::vector<CatalogueEntry>> DBManager::GetCatalogue() {
    std::vector<CatalogueEntry> entries;
    auto listed = forEachRow(
        conn_,
        "SELECT files.id, files.stored_name, files.original_name, files.file_size, "
        "files.min_access_level, file_keys.generation, file_keys.step, file_keys.sealed_key FROM "
        "files LEFT JOIN file_keys ON file_keys.file_id = files.id ORDER BY files.id",
        [&](const SqlStatement& row) {
            // Here the file_keys columns start at 5 and the level is column 4; both must follow
            // any change to the select list.
            entries.push_back(CatalogueEntry{
                row.integer(0), StoredFile{row.text(1), fromHexPrefix(row.text(2)), row.integer(3),
                                           row.integer(4), readSeal(row, 5, row.integer(4))}});
        });
    if (!listed) return std::unexpected(listed.error());
    return entries;
}

Result<SecretBytes> DBManager::SetupFirstAdminWithMegakey(std::string_view username,
                                                          std::string_view password) {
    // The slow part (Argon2id, 1 MiB of random bytes) runs before the connection is held.
    const SecretBytes masterKey = GenerateSecretBytes(kKeySize);
    auto adminWrapping = wrapForPassword(password, masterKey);
    if (!adminWrapping) return std::unexpected(adminWrapping.error());
    SecretBytes megakey = GenerateSecretBytes(kMegakeySize);
    // The digest of the Megakey is the sealing key, and only the wrapping is stored. The returned
    // value therefore cannot be read back from the catalogue later.
    auto megakeyWrapping = aesGcmEncrypt(HashMegakey(megakey), masterKey);
    if (!megakeyWrapping) return std::unexpected(megakeyWrapping.error());

    // Both wrappings of one master key go in together, and only into a vault that has none:
    // a Megakey handed out must open what the administrator's password opens.
    SqlTransaction transaction(conn_);
    if (auto begun = transaction.begin(); !begun) return std::unexpected(begun.error());
    // Counted inside the transaction, so that the checks and the two inserts belong together; each
    // refusal below returns before the commit.
    auto admins = countAdmins(conn_);
    if (!admins) return std::unexpected(admins.error());
    if (*admins > 0) return fail("the vault already has an administrator");
    auto existing = readMegakeyWrapping(conn_);
    if (!existing) return std::unexpected(existing.error());
    if (existing->has_value()) return fail("the vault already has a Megakey");
    if (auto stored = storeUser(conn_, username, kAdminRole, kAdminLevel, *adminWrapping);
        !stored) {
        return std::unexpected(stored.error());
    }
    // A plain INSERT, not an upsert: a second row under this key would break the primary key and
    // fail, so an existing wrapping is not overwritten.
    if (auto stored = execute(conn_, "INSERT INTO config (key, value) VALUES (?, ?)",
                              kMegakeyConfigKey, toHex(*megakeyWrapping));
        !stored) {
        return std::unexpected(stored.error());
    }
    if (auto committed = transaction.commit(); !committed) {
        return std::unexpected(committed.error());
    }
    accountWatch_.changed(username);
    return megakey;
}

Status DBManager::AddUser(std::string_view username, std::string_view password,
                          std::string_view role, std::int64_t level, const VaultKeys& actor,
                          std::string_view actorName) {
    // Both refusals come before the slow derivation. The actor must hold the master key or the
    // level key (1, 1), or the call ends here.
    if (username.size() > kMaxAccountNameBytes) return fail(std::string(kAccountNameTooLong));
    if (actor.masterKey() == nullptr && !actor.levelKey(1, 1))
        return fail(std::string(kNoMasterKey));
    auto key = derivePasswordKey(password);
    if (!key) return std::unexpected(key.error());
    auto stored = changeAccount(
        actor, actorName, [&](sqlite3* conn, const VaultKeys& keys, KeyEvents& events) -> Status {
            auto existing = ReadStoredAccount(conn, username);
            if (!existing) return std::unexpected(existing.error());
            // Adding a name that exists replaces the account: the keys it held are dropped before
            // the new wrapping is made, and the generation changes at the end. A new name needs
            // neither.
            if (existing->has_value()) {
                if (auto dropped = DropAccountKeys(conn, username); !dropped) return dropped;
            }
            auto wrapped =
                WrapForNewPassword(conn, username, level, key->key, keys, "at creation", events);
            if (!wrapped) return std::unexpected(wrapped.error());
            if (auto saved = storeUser(conn, username, role, level, {toHex(key->salt), *wrapped});
                !saved) {
                return saved;
            }
            if (!existing->has_value()) return {};
            return ChangeGenerationAfter(conn, "replace " + std::string(username), username, keys,
                                         events);
        });
    accountWatch_.changed(username);
    return stored;
}

Status DBManager::ResetUserPassword(std::string_view username, std::string_view password,
                                    const VaultKeys& actor, std::string_view actorName) {
    auto key = derivePasswordKey(password);
    if (!key) return std::unexpected(key.error());
    auto reset = changeAccount(
        actor, actorName, [&](sqlite3* conn, const VaultKeys& keys, KeyEvents& events) -> Status {
            auto existing = ReadStoredAccount(conn, username);
            if (!existing) return std::unexpected(existing.error());
            // An unknown name is a success that changes nothing, though the derivation has been
            // paid for by then.
            if (!existing->has_value()) return {};
            auto wrapped = WrapForNewPassword(conn, username, (*existing)->level, key->key, keys,
                                              "at reset", events);
            if (!wrapped) return std::unexpected(wrapped.error());
            // Salt and wrapping change in one statement, since the wrapping opens only with a key
            // derived from this very salt. Role and level stay as they are.
            if (auto saved =
                    execute(conn, "UPDATE users SET salt = ?, wrapped_key = ? WHERE username = ?",
                            toHex(key->salt), *wrapped, username);
                !saved) {
                return saved;
            }
            return ChangeGenerationAfter(conn, "reset " + std::string(username), username, keys,
                                         events);
        });
    accountWatch_.changed(username);
    return reset;
}

Result<Unlocked> DBManager::Authenticate(std::string_view username, std::string_view password) {
    if (username.size() > kMaxAccountNameBytes) return refuseUnknownName(password);
    auto stored = ReadStoredAccount(conn_, username);
    if (!stored) return std::unexpected(stored.error());
    if (!stored->has_value()) return refuseUnknownName(password);

    StoredAccount account = std::move(**stored);
    auto passwordKey = DeriveKey(password, account.salt);
    if (!passwordKey) return std::unexpected(passwordKey.error());
    // Passwords are not compared anywhere in this method: a wrong one derives a different key, and
    // unlocking the stored account with it fails.
    auto keys = UnlockStoredAccount(conn_, account, *passwordKey);
    if (!keys) return std::unexpected(keys.error());
    // Points into the snapshot that keys holds, so it must not be used after keys is replaced
    // further down.
    const SecretBytes* masterKey = (*keys)->masterKey();
    const auto state = LevelKeysState(conn_);
    // Tried only for an account without a public key whose login yields the master key, and only
    // in the keyed state. A state that cannot be read skips the conversion and does not fail the
    // login.
    if (!account.publicKey && masterKey != nullptr && state && *state == kLevelKeysKeyed) {
        // The first login once every file is keyed gives the account its key pair; should that
        // fail, this login stands on the old wrapping and the next one tries again.
        KeyEvents events;
        auto converted = ConvertAtFirstLogin(conn_, account, *passwordKey, *masterKey, events);
        recordKeyEvents(events, username);
        if (converted && converted->publicKey) {
            // The converted account is opened with the same password key before it is used. Keys
            // and account are then replaced together, so that the wrappedKey returned belongs to
            // the keys returned.
            if (auto opened = UnlockStoredAccount(conn_, *converted, *passwordKey)) {
                keys = std::move(opened);
                account = std::move(*converted);
            }
        }
    }
    return Unlocked{User{std::string(username), account.role, account.level},
                    DoOwedWork(std::move(*keys)), account.wrappedKey};
}

Result<KeyTablesCheck> DBManager::CheckKeys(const VaultKeys& keys) {
    return CheckKeyTables(conn_, keys);
}

VaultKeys::Snapshot DBManager::CurrentKeys(VaultKeys::Snapshot keys) {
    auto newest = NewestGeneration(conn_);
    // The keys are opened anew only when there is a newest generation and they hold no step of it.
    // If it cannot be read, does not exist or is already held, the caller gets its own keys back,
    // as it does when reopening fails.
    if (!newest || !newest->has_value() || HeldStep(*keys, **newest)) return keys;
    auto reopened = keys->reopen(conn_);
    return reopened ? std::move(*reopened) : keys;
}

AccountWatch::Subscription DBManager::WatchAccountChanges(AccountWatch::Listener listener) {
    return accountWatch_.subscribe(std::move(listener));
}

Result<VaultKeys::Snapshot> DBManager::RecoverWithMegakey(std::span<const std::uint8_t> megakey) {
    auto wrapping = readMegakeyWrapping(conn_);
    // A failed query and a missing wrapping give the same message.
    if (!wrapping || !wrapping->has_value()) return fail(kNotInitialized);
    const SecretBytes digest = HashMegakey(megakey);
    // AES-GCM checks the data as it decrypts, so a wrong Megakey fails here and does not yield a
    // wrong master key.
    auto masterKey = aesGcmDecrypt(digest, fromHexPrefix(**wrapping));
    if (!masterKey) return std::unexpected(masterKey.error());
    auto state = LevelKeysState(conn_);
    if (!state) return std::unexpected(state.error());
    // With an empty state the master key alone makes the session, and no owed work is done.
    // Otherwise the Megakey's digest is needed a second time, to open the session with its level
    // keys.
    if (state->empty()) return MasterKeyOnly(std::move(*masterKey));
    auto keys = OpenMegakeySession(conn_, digest, std::move(*masterKey));
    if (!keys) return std::unexpected(keys.error());
    return DoOwedWork(std::move(*keys));
}

}  // namespace ark
