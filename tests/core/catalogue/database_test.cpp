/*
 * Checks what opening a vault creates on disk, how the catalogue lists, finds and deletes file
 * records, how user rows change, and how audit events are stored. Tests go through DBManager and
 * then read the tables with plain SQL, or plant rows by SQL that the API itself would not write
 * and see how they are read back. Triggers that abort a statement are used to show that related
 * rows are deleted together or not at all.
 */
#include "core/catalogue/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/catalogue/sqlite_statement.h"
#include "core/crypto/crypto.h"
#include "hand_made_keys.h"
#include "vault_fixture.h"

namespace ark {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using testing::Rows;
using testing::TempDir;
using testing::VaultFixture;

// The fixed master key that file names are sealed under here; tests for names that do not open
// pass a different or an empty key.
const VaultKeys::Snapshot kDatabaseKeys = MasterKeyOnly(SecretBytes(kKeySize, 0x6b));

// The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type that
// st_mode also holds. A failed stat is recorded as a test failure but does not stop the caller.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Keeps the order of the records, so callers can check sorting and names in one comparison.
std::vector<std::string> namesOf(const std::vector<FileRecord>& files) {
    std::vector<std::string> names;
    for (const FileRecord& file : files) names.push_back(file.OriginalName);
    return names;
}

using DatabaseInit = VaultFixture;

// SQLite keeps each CREATE statement as written, minus "IF NOT EXISTS" and the semicolon.
Rows asStored(const std::vector<std::string>& statements) {
    Rows stored;
    for (std::string statement : statements) {
        // 14 is the length of "IF NOT EXISTS " with its trailing space, so "CREATE TABLE IF NOT
        // EXISTS users (" becomes "CREATE TABLE users (". A statement without these words would
        // make erase throw, since find then returns npos.
        statement.erase(statement.find("IF NOT EXISTS "), 14);
        statement.pop_back();
        stored.push_back({statement});
    }
    return stored;
}

TEST_F(DatabaseInit, CreatesTheFourTablesExactlyAndInOrderThenTheAuditChainThenTheKeyTables) {
    // Stored text is compared character by character, so a change to a table definition, even in
    // its spacing, has to be repeated here. The order of the list matters too.
    const std::vector<std::string> statements = {
        "CREATE TABLE IF NOT EXISTS users (username TEXT PRIMARY KEY, role TEXT, access_level "
        "INTEGER DEFAULT 1, salt TEXT, wrapped_key TEXT);",
        "CREATE TABLE IF NOT EXISTS files (id INTEGER PRIMARY KEY AUTOINCREMENT, original_name "
        "TEXT, stored_name TEXT, file_size INTEGER, min_access_level INTEGER DEFAULT 1, added_at "
        "DATETIME DEFAULT CURRENT_TIMESTAMP);",
        "CREATE TABLE IF NOT EXISTS config (key TEXT PRIMARY KEY, value TEXT);",
        "CREATE TABLE IF NOT EXISTS audit_log (id INTEGER PRIMARY KEY AUTOINCREMENT, action TEXT, "
        "details TEXT, actor TEXT, timestamp DATETIME DEFAULT CURRENT_TIMESTAMP);",
    };
    const std::vector<std::string> keyTables = {
        "CREATE TABLE IF NOT EXISTS key_generations (generation INTEGER PRIMARY KEY, reason TEXT "
        "NOT NULL, made_at_step INTEGER NOT NULL, created_at DATETIME DEFAULT CURRENT_TIMESTAMP);",
        "CREATE TABLE IF NOT EXISTS level_public_keys (generation INTEGER NOT NULL, step INTEGER "
        "NOT NULL CHECK (step BETWEEN 1 AND 10), public_key TEXT NOT NULL, PRIMARY KEY "
        "(generation, step));",
        "CREATE TABLE IF NOT EXISTS account_keys (username TEXT PRIMARY KEY, public_key TEXT NOT "
        "NULL);",
        "CREATE TABLE IF NOT EXISTS key_grants (generation INTEGER NOT NULL, kind TEXT NOT NULL "
        "CHECK (kind IN ('account', 'pending', 'megakey')), username TEXT NOT NULL, step INTEGER "
        "CHECK (step IS NULL OR step BETWEEN 1 AND 10), sealed TEXT NOT NULL, PRIMARY KEY "
        "(generation, kind, username));",
        "CREATE TABLE IF NOT EXISTS key_links (generation INTEGER NOT NULL, step INTEGER NOT NULL "
        "CHECK (step BETWEEN 1 AND 10), sealed TEXT NOT NULL, PRIMARY KEY (generation, step));",
        "CREATE TABLE IF NOT EXISTS file_keys (file_id INTEGER PRIMARY KEY, generation INTEGER "
        "NOT NULL, step INTEGER NOT NULL CHECK (step BETWEEN 1 AND 10), sealed_key TEXT NOT "
        "NULL);",
        "CREATE TABLE IF NOT EXISTS file_rewrites (stored_name TEXT PRIMARY KEY, file_id INTEGER "
        "NOT NULL, state TEXT NOT NULL CHECK (state IN ('new', 'old')), run TEXT NOT NULL, "
        "started_at DATETIME DEFAULT CURRENT_TIMESTAMP);",
        "CREATE TABLE IF NOT EXISTS key_work (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT "
        "NULL CHECK (kind IN ('links', 'grant', 'generation')), generation INTEGER, username "
        "TEXT, from_step INTEGER, reason TEXT NOT NULL, created_at DATETIME DEFAULT "
        "CURRENT_TIMESTAMP);",
    };
    Rows expected = asStored(statements);
    // This entry is already in the stored form, so it does not go through asStored. Its place
    // between the two lists fixes the order of creation.
    expected.push_back(
        {"CREATE TABLE audit_chain (audit_id INTEGER PRIMARY KEY, tag TEXT NOT NULL)"});
    for (Rows::value_type& row : asStored(keyTables)) expected.push_back(std::move(row));
    // Ordering by rowid gives the order of creation. The name filter leaves out SQLite's own
    // tables, such as sqlite_sequence, which AUTOINCREMENT brings with it.
    EXPECT_EQ(query("SELECT sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                    "'sqlite_%' ORDER BY rowid"),
              expected);
    // Indexes that SQLite makes by itself for primary keys have no SQL text; the NULL check leaves
    // them out.
    EXPECT_EQ(query("SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                    "ORDER BY rowid"),
              asStored({"CREATE INDEX IF NOT EXISTS key_grants_by_user ON key_grants (username, "
                        "kind, generation);",
                        "CREATE INDEX IF NOT EXISTS file_keys_by_generation ON file_keys "
                        "(generation);"}));
}

TEST_F(DatabaseInit, OpeningAgainKeepsEveryRow) {
    ASSERT_TRUE(db().AddFileRecord("kept.txt", "enc_1.dat", 3, 1, newFileKeys(*kDatabaseKeys)));
    query("INSERT INTO users (username, role, access_level) VALUES ('ann', 'viewer', 5)");
    // The first handle is released before the second opens, so the rows below can only come from
    // the file on disk.
    vault.reset();

    auto reopened = InitDB(dir.path());
    ASSERT_TRUE(reopened) << reopened.error().message;
    auto files = (*reopened)->GetFiles(10, *kDatabaseKeys);
    ASSERT_TRUE(files);
    EXPECT_THAT(namesOf(*files), ElementsAre("kept.txt"));
    auto users = (*reopened)->GetUsers();
    ASSERT_TRUE(users);
    ASSERT_EQ(users->size(), 1u);
    EXPECT_EQ((*users)[0].Username, "ann");
}

// Deleted rows must not linger in the file, where a copy would still hold them. Debian's SQLite
// zeroes by default; the pragma makes it so whatever the library's default.
TEST_F(DatabaseInit, WritingConnectionsZeroWhatTheyFree) {
    auto conn = openWritingConnection(storageDir() / kDatabaseFileName, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn) << conn.error().message;
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(*conn, "PRAGMA secure_delete", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
    // The statement goes first: sqlite3_close refuses to close a connection that still has an
    // unfinalized statement. Both handles belong to the test.
    sqlite3_finalize(stmt);
    sqlite3_close(*conn);

    // The name has to be one that would not occur in the file by chance, because the raw bytes of
    // the whole database are searched for it after the deletion.
    const std::string marker = "lingering-account-7f3e";
    ASSERT_TRUE(db().AddUser(marker, "pw", "viewer", 1, *kDatabaseKeys));
    ASSERT_TRUE(db().DeleteUser(marker, *kDatabaseKeys));
    std::ifstream file(storageDir() / kDatabaseFileName, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(file), {});
    EXPECT_EQ(bytes.find(marker), std::string::npos);
}

TEST_F(DatabaseInit, StorageFolderIsPrivateAndHoldsTheDatabase) {
    EXPECT_EQ(db().StorageDir(), storageDir());
    EXPECT_EQ(modeOf(storageDir()), 0700u);
    EXPECT_TRUE(std::filesystem::is_regular_file(storageDir() / kDatabaseFileName));
}

TEST(DatabaseInitFolders, MissingParentsAreMadePrivateAndExistingFoldersKeepTheirMode) {
    TempDir dir;
    // Neither "a" nor "b" exists yet, so InitDB makes three levels, and each of them must be
    // closed to group and others.
    const auto root = dir.path() / "a" / "b";
    ASSERT_TRUE(InitDB(root));
    EXPECT_EQ(modeOf(dir.path() / "a"), 0700u);
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(root / kStorageDirName), 0700u);

    const auto shared = dir.path() / "shared";
    std::filesystem::create_directories(shared / kStorageDirName);
    // The mode is set explicitly because the one from create_directories depends on the umask.
    // 0750 differs from the 0700 given to new folders, so a changed mode would show.
    ASSERT_EQ(::chmod((shared / kStorageDirName).c_str(), 0750), 0);
    ASSERT_TRUE(InitDB(shared));
    EXPECT_EQ(modeOf(shared / kStorageDirName), 0750u);
}

// Two ways to be blocked: the root itself is a plain file, or a plain file already has the storage
// folder's name.
TEST(DatabaseInitFolders, FailsWhenTheStorageFolderCannotBeMade) {
    TempDir dir;
    const auto aFile = dir.path() / "plain-file";
    std::ofstream(aFile) << "x";
    std::filesystem::create_directories(dir.path() / "taken");
    std::ofstream(dir.path() / "taken" / kStorageDirName) << "x";

    for (const auto& root : {aFile, dir.path() / "taken"}) {
        auto opened = InitDB(root);
        ASSERT_FALSE(opened) << root;
        EXPECT_THAT(opened.error().message, ::testing::HasSubstr("Not a directory")) << root;
    }
}

using DatabaseFiles = VaultFixture;

TEST_F(DatabaseFiles, LevelFilterShowsLevelsUpToTheUsersNewestFirst) {
    // The name, stored name and size all derive from the level, so a mixed-up column shows: level
    // 5 gives "level5.txt", "enc_5.dat" and 500 bytes.
    for (const std::int64_t level : {1, 5, 7, 10}) {
        const std::string name = "level" + std::to_string(level);
        ASSERT_TRUE(db().AddFileRecord(name + ".txt", "enc_" + std::to_string(level) + ".dat",
                                       level * 100, level, newFileKeys(*kDatabaseKeys)));
    }
    // The limit is inclusive: of 1, 5, 7 and 10 only 1 and 5 pass. The row added last comes first.
    auto files = db().GetFiles(5, *kDatabaseKeys);
    ASSERT_TRUE(files) << files.error().message;
    ASSERT_EQ(files->size(), 2u);
    const FileRecord& newest = (*files)[0];
    const FileRecord& oldest = (*files)[1];
    EXPECT_GT(newest.ID, oldest.ID);
    EXPECT_EQ(newest.OriginalName, "level5.txt");
    EXPECT_EQ(newest.StoredName, "enc_5.dat");
    EXPECT_EQ(newest.FileSize, 500);
    EXPECT_EQ(newest.MinAccessLevel, 5);
    EXPECT_EQ(oldest.OriginalName, "level1.txt");
    EXPECT_EQ(oldest.MinAccessLevel, 1);

    // Level 0 lies below all four files. The result is an empty list, not an error.
    EXPECT_THAT(db().GetFiles(0, *kDatabaseKeys).value(), IsEmpty());
    EXPECT_EQ(db().GetFiles(10, *kDatabaseKeys)->size(), 4u);
}

TEST_F(DatabaseFiles, NamesThatDoNotOpenAreListedAsLocked) {
    ASSERT_TRUE(db().AddFileRecord("a.txt", "enc_1.dat", 1, 1, newFileKeys(*kDatabaseKeys)));
    ASSERT_TRUE(db().AddFileRecord("b.txt", "enc_2.dat", 1, 1, newFileKeys(*kDatabaseKeys)));
    // Two rows whose names cannot even be decoded, the first for not being hex and the second for
    // being NULL. They must not make the whole listing fail.
    query(
        "INSERT INTO files (original_name, stored_name, file_size, min_access_level) "
        "VALUES ('not hex', 'enc_3.dat', 1, 1)");
    query(
        "INSERT INTO files (original_name, stored_name, file_size, min_access_level) "
        "VALUES (NULL, 'enc_4.dat', 1, 1)");

    const std::vector<std::string> allLocked(4, std::string(kLockedName));
    // An empty key cannot be used at all, while the other has the right length but the wrong
    // bytes. Both must still list all four rows, each under kLockedName.
    for (const SecretBytes& key : {SecretBytes{}, SecretBytes(kKeySize, 0x01)}) {
        auto files = db().GetFiles(10, testing::HandMadeKeys(key));
        ASSERT_TRUE(files) << files.error().message;
        EXPECT_EQ(namesOf(*files), allLocked) << "key of " << key.size() << " bytes";
    }
    // Newest first puts the two planted rows on top. They stay locked even under the right key,
    // without affecting the names that open.
    EXPECT_THAT(namesOf(*db().GetFiles(10, *kDatabaseKeys)),
                ElementsAre(kLockedName, kLockedName, "b.txt", "a.txt"));
}

TEST_F(DatabaseFiles, NameIsStoredSealedAsLowercaseHex) {
    ASSERT_TRUE(db().AddFileRecord("", "enc_0.dat", 0, 1, newFileKeys(*kDatabaseKeys)));
    ASSERT_TRUE(db().AddFileRecord("report.pdf", "enc_1.dat", 0, 1, newFileKeys(*kDatabaseKeys)));
    const Rows stored = query("SELECT original_name FROM files ORDER BY id");
    ASSERT_EQ(stored.size(), 2u);
    // An empty name still takes 12 + 0 + 16 = 28 bytes, or 56 digits, so the length of a name can
    // be read from its stored form.
    EXPECT_THAT(stored[0][0], MatchesRegex("[0-9a-f]{56}"));
    EXPECT_THAT(stored[1][0], MatchesRegex("[0-9a-f]{76}"));  // 12 + 10 + 16 bytes
    EXPECT_THAT(namesOf(*db().GetFiles(1, *kDatabaseKeys)), ElementsAre("report.pdf", ""));
}

TEST_F(DatabaseFiles, SealingNeedsAUsableKey) {
    // Empty keys cannot seal the name, and the refusal has to come before a row is left in the
    // table.
    EXPECT_FALSE(db().AddFileRecord("a.txt", "enc_1.dat", 1, 1, NewFileKeys{}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), "0");
}

TEST_F(DatabaseFiles, AddedAtIsRfc3339Utc) {
    // A row with a known time in the form SQLite stores: reading it must put a T in place of the
    // space and add a Z. The empty name does not open, but that does not affect the date.
    query(
        "INSERT INTO files (original_name, stored_name, file_size, min_access_level, added_at) "
        "VALUES ('', 'enc_1.dat', 0, 1, '2025-01-31 09:15:02')");
    ASSERT_TRUE(db().AddFileRecord("now.txt", "enc_2.dat", 0, 1, newFileKeys(*kDatabaseKeys)));
    auto files = db().GetFiles(1, *kDatabaseKeys);
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 2u);
    EXPECT_THAT((*files)[0].AddedAt, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:"
                                                  "[0-9]{2}Z"));
    EXPECT_EQ((*files)[1].AddedAt, "2025-01-31T09:15:02Z");
}

TEST_F(DatabaseFiles, RowsByIdAreFoundAndDeleted) {
    // Quotes and SQL in values are stored as text, never run.
    const std::string storedName = "enc_1.dat'); DROP TABLE files; --";
    ASSERT_TRUE(db().AddFileRecord("plan.txt", storedName, 42, 7, newFileKeys(*kDatabaseKeys)));
    const std::int64_t id = std::stoll(scalar("SELECT id FROM files"));

    auto found = db().FindFile(id);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->StoredName, storedName);
    EXPECT_EQ((*found)->FileSize, 42);
    EXPECT_EQ((*found)->MinAccessLevel, 7);
    // FindFile takes no keys and returns the name still sealed, so the test opens it with the
    // master key itself.
    auto name = aesGcmDecrypt(*kDatabaseKeys->masterKey(), (*found)->SealedName);
    ASSERT_TRUE(name);
    EXPECT_EQ(std::string(name->begin(), name->end()), "plan.txt");

    // An id without a row is a success with an empty optional, for finding and deleting alike.
    EXPECT_EQ(db().FindFile(id + 1).value(), std::nullopt);
    EXPECT_EQ(db().DeleteFileRecord(id + 1).value(), std::nullopt);

    // Deleting returns the stored name of the removed row, which cannot be looked up afterwards.
    EXPECT_EQ(db().DeleteFileRecord(id).value(), storedName);
    EXPECT_EQ(db().FindFile(id).value(), std::nullopt);
}

TEST_F(DatabaseFiles, IdsAreNeverReused) {
    ASSERT_TRUE(db().AddFileRecord("a", "enc_1.dat", 0, 1, newFileKeys(*kDatabaseKeys)));
    const std::int64_t first = db().GetFiles(1, *kDatabaseKeys)->front().ID;
    // The deleted row has the highest id, the case that matters: without AUTOINCREMENT, SQLite
    // would give that id to the next row.
    ASSERT_TRUE(db().DeleteFileRecord(first));
    ASSERT_TRUE(db().AddFileRecord("b", "enc_2.dat", 0, 1, newFileKeys(*kDatabaseKeys)));
    EXPECT_GT(db().GetFiles(1, *kDatabaseKeys)->front().ID, first);
}

// A row of the keyed format: its data key, boxed to a level, in file_keys under the row's id.
class DatabaseFileKeys : public VaultFixture {
  protected:
    // Returns the new row's id.
    std::string addRow(const std::string& name, std::int64_t level) {
        // EXPECT is used because ASSERT cannot appear in a function that returns a value. New ids
        // are higher than earlier ones, so MAX(id) is the row just added.
        EXPECT_TRUE(db().AddFileRecord(name, "enc_" + name, 1, level, newFileKeys(*kDatabaseKeys)));
        return scalar("SELECT MAX(id) FROM files");
    }
    void plantKey(const std::string& id, const std::string& generation, const std::string& step) {
        // No files row is required for the id, so a test can also plant a key whose file does not
        // exist. The boxed key goes in as hex and must be read back as bytes.
        query("INSERT INTO file_keys (file_id, generation, step, sealed_key) VALUES (?, ?, ?, ?)",
              {id, generation, step, toHex(boxed)});
    }
    void expectKeyed(const FileSeal& seal, std::int64_t generation, std::int64_t step) {
        EXPECT_TRUE(seal.keyed());
        EXPECT_EQ(seal.generation, generation);
        EXPECT_EQ(seal.step, step);
        EXPECT_EQ(seal.boxedKey, boxed);
    }
    // The seal of a row without an entry in file_keys: step 0, which no stored key can have since
    // the table allows 1 to 10, and no boxed key.
    static void expectUnderTheMasterKey(const FileSeal& seal) {
        EXPECT_FALSE(seal.keyed());
        EXPECT_EQ(seal.step, 0);
        EXPECT_TRUE(seal.boxedKey.empty());
    }

    // Nothing here opens the box; the tests only check that these bytes come back unchanged.
    const Bytes boxed = Bytes(92, 0xb0);
};

TEST_F(DatabaseFileKeys, EveryReadOfARowCarriesItsSeal) {
    const std::string plain = addRow("plain.txt", 1);
    const std::string keyed = addRow("keyed.txt", 7);
    plantKey(keyed, "3", "7");
    plantKey("999", "1", "1");  // a key whose row is gone means nothing

    auto found = db().FindFile(std::stoll(keyed));
    ASSERT_TRUE(found && *found);
    expectKeyed((*found)->seal, 3, 7);
    found = db().FindFile(std::stoll(plain));
    ASSERT_TRUE(found && *found);
    expectUnderTheMasterKey((*found)->seal);

    auto catalogue = db().GetCatalogue();
    ASSERT_TRUE(catalogue) << catalogue.error().message;
    // Two rows and not three: the key planted for id 999 adds no entry.
    ASSERT_EQ(catalogue->size(), 2u);
    // The catalogue lists the older row first, the reverse of GetFiles below, where the keyed row
    // has index 0.
    expectUnderTheMasterKey((*catalogue)[0].file.seal);
    expectKeyed((*catalogue)[1].file.seal, 3, 7);

    // The master key alone opens no keyed row: it lists as a name that does not open.
    auto files = db().GetFiles(10, *kDatabaseKeys);
    ASSERT_TRUE(files) << files.error().message;
    ASSERT_EQ(files->size(), 2u);
    // This name was sealed under the same master key as "plain.txt". The entry in file_keys alone
    // makes the row keyed, and its name is then not opened with the master key.
    EXPECT_EQ((*files)[0].OriginalName, kLockedName);
    expectKeyed((*files)[0].seal, 3, 7);
    EXPECT_EQ((*files)[1].OriginalName, "plain.txt");
    expectUnderTheMasterKey((*files)[1].seal);
}

TEST_F(DatabaseFileKeys, DeletingARowDeletesItsKeyInTheSameTransaction) {
    const std::string first = addRow("a", 1);
    const std::string second = addRow("b", 1);
    plantKey(first, "1", "1");
    plantKey(second, "1", "1");

    // The trigger lets the deletion fail at the key. The files row must then still be there,
    // whichever of the two is deleted first.
    query(
        "CREATE TRIGGER keep_keys BEFORE DELETE ON file_keys "
        "BEGIN SELECT RAISE(ABORT, 'keys kept'); END");
    auto refused = db().DeleteFileRecord(std::stoll(first));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "keys kept");
    EXPECT_EQ(query("SELECT id FROM files ORDER BY id"), (Rows{{first}, {second}}));

    query("DROP TRIGGER keep_keys");
    EXPECT_EQ(db().DeleteFileRecord(std::stoll(first)).value(), "enc_a");
    EXPECT_EQ(query("SELECT id FROM files"), (Rows{{second}}));
    // Only the key of the deleted row goes; the other file would be unreadable without its own.
    EXPECT_EQ(query("SELECT file_id FROM file_keys"), (Rows{{second}}));
}

class DatabaseUsers : public VaultFixture {
  protected:
    // Rows as stored; these tests need no real key wrapping.
    void plantUser(const std::string& name, const std::string& role, const std::string& level) {
        // The level is bound as text; the column's INTEGER affinity turns "5" into a number when
        // it is stored.
        query(
            "INSERT INTO users (username, role, access_level, salt, wrapped_key) "
            "VALUES (?, ?, ?, 'salt-hex', 'wrapped-hex')",
            {name, role, level});
    }
};

TEST_F(DatabaseUsers, HasAdminOnlyWhenARoleIsExactlyAdmin) {
    EXPECT_FALSE(db().HasAdmin());
    plantUser("vic", "viewer", "5");
    // Level 10 does not make an administrator, and neither does the role in another spelling.
    plantUser("ada", "Admin", "10");
    EXPECT_FALSE(db().HasAdmin());
    plantUser("root", "admin", "10");
    EXPECT_TRUE(db().HasAdmin());
}

TEST_F(DatabaseUsers, ListsUpdatesAndDeletesUsers) {
    plantUser("ann", "viewer", "1");
    plantUser("bob", "viewer", "5");

    ASSERT_TRUE(db().UpdateUserAccess("ann", "admin", 10, *kDatabaseKeys));
    // Salt and wrapped key must stay as planted: a change of rights does not touch the password.
    EXPECT_EQ(query("SELECT role, access_level, salt, wrapped_key FROM users WHERE username = ?",
                    {"ann"}),
              (Rows{{"admin", "10", "salt-hex", "wrapped-hex"}}));
    ASSERT_TRUE(db().DeleteUser("bob", *kDatabaseKeys));

    auto users = db().GetUsers();
    ASSERT_TRUE(users) << users.error().message;
    ASSERT_EQ(users->size(), 1u);
    EXPECT_EQ((*users)[0].Username, "ann");
    EXPECT_EQ((*users)[0].Role, "admin");
    EXPECT_EQ((*users)[0].AccessLevel, 10);
}

TEST_F(DatabaseUsers, DeletingAnAccountDeletesItsKeysInTheSameTransaction) {
    for (const std::string name : {"ann", "bob"}) {
        plantUser(name, "viewer", "5");
        query("INSERT INTO account_keys (username, public_key) VALUES (?, 'public')", {name});
        // ?1 stands in both rows, so the single parameter names the account twice. The grants
        // differ in kind and generation, and both must go with the account.
        query(
            "INSERT INTO key_grants (generation, kind, username, step, sealed) VALUES "
            "(1, 'pending', ?1, 5, 'sealed'), (2, 'account', ?1, 5, 'sealed')",
            {name});
    }
    // The Megakey's grant has an empty user name and belongs to no account, so deleting an account
    // must leave it alone.
    query(
        "INSERT INTO key_grants (generation, kind, username, step, sealed) VALUES "
        "(2, 'megakey', '', 10, 'sealed')");

    // With the grants protected the whole deletion has to be undone: bob must still be in users
    // and in account_keys.
    query(
        "CREATE TRIGGER keep_grants BEFORE DELETE ON key_grants "
        "BEGIN SELECT RAISE(ABORT, 'grants kept'); END");
    const Status refused = db().DeleteUser("bob", *kDatabaseKeys);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "grants kept");
    EXPECT_EQ(query("SELECT username FROM users ORDER BY username"), (Rows{{"ann"}, {"bob"}}));
    EXPECT_EQ(query("SELECT username FROM account_keys ORDER BY username"),
              (Rows{{"ann"}, {"bob"}}));

    query("DROP TRIGGER keep_grants");
    ASSERT_TRUE(db().DeleteUser("bob", *kDatabaseKeys));
    EXPECT_EQ(query("SELECT username FROM users"), (Rows{{"ann"}}));
    EXPECT_EQ(query("SELECT username FROM account_keys"), (Rows{{"ann"}}));
    // Sorted by generation and then kind: "pending" comes first because it is of generation 1,
    // then "account" before "megakey" in generation 2.
    EXPECT_EQ(query("SELECT username, kind FROM key_grants ORDER BY generation, kind"),
              (Rows{{"ann", "pending"}, {"ann", "account"}, {"", "megakey"}}));
}

TEST_F(DatabaseUsers, WrappingAndNewFilesNeedASessionThatHoldsTheMasterKey) {
    // A session whose keys contain no master key. Nothing can be wrapped without it, so each call
    // below must refuse with the same message.
    const testing::HandMadeKeys noMasterKey(std::nullopt);
    const std::string refusal = "this session does not hold the vault's master key";
    const Status added = db().AddUser("ann", "pw", "viewer", 1, noMasterKey);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message, refusal);
    // Bob has to exist, because resetting an unknown name changes nothing anyway and would prove
    // little about the stored row.
    plantUser("bob", "viewer", "5");
    const Status reset = db().ResetUserPassword("bob", "pw", noMasterKey);
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error().message, refusal);
    // Ann was not added and bob's salt and key are as planted, so both refusals came without a
    // partial write.
    EXPECT_EQ(query("SELECT username, salt, wrapped_key FROM users"),
              (Rows{{"bob", "salt-hex", "wrapped-hex"}}));
    const auto fileKeys = db().KeysForNewFile(noMasterKey);
    ASSERT_FALSE(fileKeys);
    EXPECT_EQ(fileKeys.error().message, refusal);

    // The original format hands each new file the master key, for its name and its container.
    const auto original = db().KeysForNewFile(*kDatabaseKeys);
    ASSERT_TRUE(original) << original.error().message;
    EXPECT_EQ(original->containerKey, *kDatabaseKeys->masterKey());
    EXPECT_EQ(original->nameKey, *kDatabaseKeys->masterKey());
}

TEST_F(DatabaseUsers, UnknownNamesChangeNothingAndAreNoError) {
    plantUser("ann", "viewer", "1");
    // An UPDATE or DELETE that matches no row is a success. "Ann" does not match "ann", so a slip
    // in case removes nobody.
    EXPECT_TRUE(db().UpdateUserAccess("nobody", "admin", 10, *kDatabaseKeys));
    EXPECT_TRUE(db().DeleteUser("nobody", *kDatabaseKeys));
    EXPECT_TRUE(db().DeleteUser("Ann", *kDatabaseKeys));
    EXPECT_EQ(query("SELECT username, role, access_level FROM users"),
              (Rows{{"ann", "viewer", "1"}}));
}

using DatabaseAudit = VaultFixture;

TEST_F(DatabaseAudit, LogActionWritesOneRowPerEvent) {
    db().LogAction("LOGIN", "Success", "ann");
    // The quotes in the actor must end up in the column as typed, not as part of the SQL.
    db().LogAction("LOGIN_FAIL", "Failed login", "x' OR '1'='1");
    // The rows are read only after flush reports success; the two LogAction calls above are not
    // checked on their own.
    ASSERT_TRUE(db().Audit().flush());
    const Rows rows =
        query("SELECT id, action, details, actor, timestamp FROM audit_log ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1], "LOGIN");
    EXPECT_EQ(rows[0][2], "Success");
    EXPECT_EQ(rows[0][3], "ann");
    // The table keeps SQLite's own form, with a space and no zone, unlike the AddedAt that file
    // records return.
    EXPECT_THAT(rows[0][4], MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
    // The id and the timestamp are compared with themselves, so in effect only action, details and
    // actor are checked.
    EXPECT_EQ(rows[1], (std::vector<std::string>{rows[1][0], "LOGIN_FAIL", "Failed login",
                                                 "x' OR '1'='1", rows[1][4]}));
}

}  // namespace
}  // namespace ark
