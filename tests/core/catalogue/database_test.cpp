#include "core/catalogue/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/crypto/crypto.h"
#include "vault_fixture.h"

namespace ark {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using testing::Rows;
using testing::TempDir;
using testing::VaultFixture;

const SecretBytes kDatabaseMasterKey(kKeySize, 0x6b);

unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::vector<std::string> namesOf(const std::vector<FileRecord>& files) {
    std::vector<std::string> names;
    for (const FileRecord& file : files) names.push_back(file.OriginalName);
    return names;
}

using DatabaseInit = VaultFixture;

TEST_F(DatabaseInit, CreatesTheFourTablesExactlyAndInOrderThenTheAuditChain) {
    // SQLite keeps each CREATE statement as written, minus "IF NOT EXISTS" and the semicolon.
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
    Rows expected;
    for (std::string statement : statements) {
        statement.erase(statement.find("IF NOT EXISTS "), 14);
        statement.pop_back();
        expected.push_back({statement});
    }
    expected.push_back(
        {"CREATE TABLE audit_chain (audit_id INTEGER PRIMARY KEY, tag TEXT NOT NULL)"});
    EXPECT_EQ(query("SELECT sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                    "'sqlite_%' ORDER BY rowid"),
              expected);
}

TEST_F(DatabaseInit, OpeningAgainKeepsEveryRow) {
    ASSERT_TRUE(db().AddFileRecord("kept.txt", "enc_1.dat", 3, 1, kDatabaseMasterKey));
    query("INSERT INTO users (username, role, access_level) VALUES ('ann', 'viewer', 5)");
    vault.reset();

    auto reopened = InitDB(dir.path());
    ASSERT_TRUE(reopened) << reopened.error().message;
    auto files = (*reopened)->GetFiles(10, kDatabaseMasterKey);
    ASSERT_TRUE(files);
    EXPECT_THAT(namesOf(*files), ElementsAre("kept.txt"));
    auto users = (*reopened)->GetUsers();
    ASSERT_TRUE(users);
    ASSERT_EQ(users->size(), 1u);
    EXPECT_EQ((*users)[0].Username, "ann");
}

TEST_F(DatabaseInit, StorageFolderIsPrivateAndHoldsTheDatabase) {
    EXPECT_EQ(db().StorageDir(), storageDir());
    EXPECT_EQ(modeOf(storageDir()), 0700u);
    EXPECT_TRUE(std::filesystem::is_regular_file(storageDir() / kDatabaseFileName));
}

TEST(DatabaseInitFolders, MissingParentsAreMadePrivateAndExistingFoldersKeepTheirMode) {
    TempDir dir;
    const auto root = dir.path() / "a" / "b";
    ASSERT_TRUE(InitDB(root));
    EXPECT_EQ(modeOf(dir.path() / "a"), 0700u);
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(root / kStorageDirName), 0700u);

    const auto shared = dir.path() / "shared";
    std::filesystem::create_directories(shared / kStorageDirName);
    ASSERT_EQ(::chmod((shared / kStorageDirName).c_str(), 0750), 0);
    ASSERT_TRUE(InitDB(shared));
    EXPECT_EQ(modeOf(shared / kStorageDirName), 0750u);
}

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
    for (const std::int64_t level : {1, 5, 7, 10}) {
        const std::string name = "level" + std::to_string(level);
        ASSERT_TRUE(db().AddFileRecord(name + ".txt", "enc_" + std::to_string(level) + ".dat",
                                       level * 100, level, kDatabaseMasterKey));
    }
    auto files = db().GetFiles(5, kDatabaseMasterKey);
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

    EXPECT_THAT(db().GetFiles(0, kDatabaseMasterKey).value(), IsEmpty());
    EXPECT_EQ(db().GetFiles(10, kDatabaseMasterKey)->size(), 4u);
}

TEST_F(DatabaseFiles, NamesThatDoNotOpenAreListedAsLocked) {
    ASSERT_TRUE(db().AddFileRecord("a.txt", "enc_1.dat", 1, 1, kDatabaseMasterKey));
    ASSERT_TRUE(db().AddFileRecord("b.txt", "enc_2.dat", 1, 1, kDatabaseMasterKey));
    query(
        "INSERT INTO files (original_name, stored_name, file_size, min_access_level) "
        "VALUES ('not hex', 'enc_3.dat', 1, 1)");
    query(
        "INSERT INTO files (original_name, stored_name, file_size, min_access_level) "
        "VALUES (NULL, 'enc_4.dat', 1, 1)");

    const std::vector<std::string> allLocked(4, std::string(kLockedName));
    for (const SecretBytes& key : {SecretBytes{}, SecretBytes(kKeySize, 0x01)}) {
        auto files = db().GetFiles(10, key);
        ASSERT_TRUE(files) << files.error().message;
        EXPECT_EQ(namesOf(*files), allLocked) << "key of " << key.size() << " bytes";
    }
    EXPECT_THAT(namesOf(*db().GetFiles(10, kDatabaseMasterKey)),
                ElementsAre(kLockedName, kLockedName, "b.txt", "a.txt"));
}

TEST_F(DatabaseFiles, NameIsStoredSealedAsLowercaseHex) {
    ASSERT_TRUE(db().AddFileRecord("", "enc_0.dat", 0, 1, kDatabaseMasterKey));
    ASSERT_TRUE(db().AddFileRecord("report.pdf", "enc_1.dat", 0, 1, kDatabaseMasterKey));
    const Rows stored = query("SELECT original_name FROM files ORDER BY id");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_THAT(stored[0][0], MatchesRegex("[0-9a-f]{56}"));
    EXPECT_THAT(stored[1][0], MatchesRegex("[0-9a-f]{76}"));  // 12 + 10 + 16 bytes
    EXPECT_THAT(namesOf(*db().GetFiles(1, kDatabaseMasterKey)), ElementsAre("report.pdf", ""));
}

TEST_F(DatabaseFiles, SealingNeedsAUsableKey) {
    EXPECT_FALSE(db().AddFileRecord("a.txt", "enc_1.dat", 1, 1, SecretBytes{}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), "0");
}

TEST_F(DatabaseFiles, AddedAtIsRfc3339Utc) {
    query(
        "INSERT INTO files (original_name, stored_name, file_size, min_access_level, added_at) "
        "VALUES ('', 'enc_1.dat', 0, 1, '2025-01-31 09:15:02')");
    ASSERT_TRUE(db().AddFileRecord("now.txt", "enc_2.dat", 0, 1, kDatabaseMasterKey));
    auto files = db().GetFiles(1, kDatabaseMasterKey);
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 2u);
    EXPECT_THAT((*files)[0].AddedAt, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:"
                                                  "[0-9]{2}Z"));
    EXPECT_EQ((*files)[1].AddedAt, "2025-01-31T09:15:02Z");
}

TEST_F(DatabaseFiles, RowsByIdAreFoundAndDeleted) {
    // Quotes and SQL in values are stored as text, never run.
    const std::string storedName = "enc_1.dat'); DROP TABLE files; --";
    ASSERT_TRUE(db().AddFileRecord("plan.txt", storedName, 42, 7, kDatabaseMasterKey));
    const std::int64_t id = std::stoll(scalar("SELECT id FROM files"));

    auto found = db().FindFile(id);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->StoredName, storedName);
    EXPECT_EQ((*found)->FileSize, 42);
    EXPECT_EQ((*found)->MinAccessLevel, 7);
    auto name = aesGcmDecrypt(kDatabaseMasterKey, (*found)->SealedName);
    ASSERT_TRUE(name);
    EXPECT_EQ(std::string(name->begin(), name->end()), "plan.txt");

    EXPECT_EQ(db().FindFile(id + 1).value(), std::nullopt);
    EXPECT_EQ(db().DeleteFileRecord(id + 1).value(), std::nullopt);

    EXPECT_EQ(db().DeleteFileRecord(id).value(), storedName);
    EXPECT_EQ(db().FindFile(id).value(), std::nullopt);
}

TEST_F(DatabaseFiles, IdsAreNeverReused) {
    ASSERT_TRUE(db().AddFileRecord("a", "enc_1.dat", 0, 1, kDatabaseMasterKey));
    const std::int64_t first = db().GetFiles(1, kDatabaseMasterKey)->front().ID;
    ASSERT_TRUE(db().DeleteFileRecord(first));
    ASSERT_TRUE(db().AddFileRecord("b", "enc_2.dat", 0, 1, kDatabaseMasterKey));
    EXPECT_GT(db().GetFiles(1, kDatabaseMasterKey)->front().ID, first);
}

class DatabaseUsers : public VaultFixture {
  protected:
    // Rows as stored; these tests need no real key wrapping.
    void plantUser(const std::string& name, const std::string& role, const std::string& level) {
        query(
            "INSERT INTO users (username, role, access_level, salt, wrapped_key) "
            "VALUES (?, ?, ?, 'salt-hex', 'wrapped-hex')",
            {name, role, level});
    }
};

TEST_F(DatabaseUsers, HasAdminOnlyWhenARoleIsExactlyAdmin) {
    EXPECT_FALSE(db().HasAdmin());
    plantUser("vic", "viewer", "5");
    plantUser("ada", "Admin", "10");
    EXPECT_FALSE(db().HasAdmin());
    plantUser("root", "admin", "10");
    EXPECT_TRUE(db().HasAdmin());
}

TEST_F(DatabaseUsers, ListsUpdatesAndDeletesUsers) {
    plantUser("ann", "viewer", "1");
    plantUser("bob", "viewer", "5");

    ASSERT_TRUE(db().UpdateUserAccess("ann", "admin", 10));
    EXPECT_EQ(query("SELECT role, access_level, salt, wrapped_key FROM users WHERE username = ?",
                    {"ann"}),
              (Rows{{"admin", "10", "salt-hex", "wrapped-hex"}}));
    ASSERT_TRUE(db().DeleteUser("bob"));

    auto users = db().GetUsers();
    ASSERT_TRUE(users) << users.error().message;
    ASSERT_EQ(users->size(), 1u);
    EXPECT_EQ((*users)[0].Username, "ann");
    EXPECT_EQ((*users)[0].Role, "admin");
    EXPECT_EQ((*users)[0].AccessLevel, 10);
}

TEST_F(DatabaseUsers, UnknownNamesChangeNothingAndAreNoError) {
    plantUser("ann", "viewer", "1");
    EXPECT_TRUE(db().UpdateUserAccess("nobody", "admin", 10));
    EXPECT_TRUE(db().DeleteUser("nobody"));
    EXPECT_TRUE(db().DeleteUser("Ann"));
    EXPECT_EQ(query("SELECT username, role, access_level FROM users"),
              (Rows{{"ann", "viewer", "1"}}));
}

using DatabaseAudit = VaultFixture;

TEST_F(DatabaseAudit, LogActionWritesOneRowPerEvent) {
    db().LogAction("LOGIN", "Success", "ann");
    db().LogAction("LOGIN_FAIL", "Failed login", "x' OR '1'='1");
    ASSERT_TRUE(db().Audit().flush());
    const Rows rows =
        query("SELECT id, action, details, actor, timestamp FROM audit_log ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1], "LOGIN");
    EXPECT_EQ(rows[0][2], "Success");
    EXPECT_EQ(rows[0][3], "ann");
    EXPECT_THAT(rows[0][4], MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
    EXPECT_EQ(rows[1], (std::vector<std::string>{rows[1][0], "LOGIN_FAIL", "Failed login",
                                                 "x' OR '1'='1", rows[1][4]}));
}

}  // namespace
}  // namespace ark
