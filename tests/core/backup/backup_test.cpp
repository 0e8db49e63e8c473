/*
 * Checks taking, pruning, checking and restoring backups of a vault. The tests store encrypted
 * files in a temporary vault, run TakeBackup into a folder beside its storage, then look at the
 * result through the manifest, by decrypting containers and by file modes, inodes and link counts.
 * Time is passed in, so the names of the generations are known beforehand. Other tests create
 * conflicts, such as a delete during a backup, a stopped run, an unfinished generation or a locked
 * folder. Two parameterised suites cover target folders a restore refuses and changes to a
 * generation that the manifest check must name.
 */
#include "core/backup/backup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/backup/generations.h"
#include "core/backup/last_backup.h"
#include "core/backup/manifest.h"
#include "core/backup/restore.h"
#include "core/catalogue/shred_hold.h"
#include "core/container/container.h"
#include "core/files/file_deletion.h"
#include "vault_fixture.h"

namespace ark {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const Bytes kBackupKey(32, 0x3c);
// 13:05:09 UTC on 18 December 2026, which a generation's name spells as 2026-12-18T13-05-09Z.
const auto kMorning = std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + 13h + 5min + 9s;

// What a test must remember of a stored file: the container's name on disk and the clear text it
// should decrypt to.
struct StoredContent {
    std::string storedName;
    std::string content;
};

// Fixture with a vault and a backup folder. Its helpers record a failure with EXPECT and still
// return a value, so a test goes on to its own checks after one has failed.
class Backup : public testing::VaultFixture {
  protected:
    // Stores a file in two steps, as a backup needs both: the sealed container in the storage
    // folder and the catalogue row that names it. The row's keys are made from the same key as the
    // container, so a test that passes its own key gets a file that belongs to that master key.
    StoredContent storeFile(const std::string& content, const Bytes& key = kBackupKey) {
        const fs::path source = dir.path() / "source.bin";
        std::ofstream(source, std::ios::binary) << content;
        auto sealed = EncryptFileStream(key, source, storageDir());
        EXPECT_TRUE(sealed) << sealed.error().message;
        // The clear source goes at once, and the next call can use the same name.
        fs::remove(source);
        const std::string name = sealed ? sealed->path.filename().string() : "";
        EXPECT_TRUE(
            db().AddFileRecord("file.txt", name, static_cast<std::int64_t>(content.size()), 1,
                               newFileKeys(*MasterKeyOnly(SecretBytes(key.begin(), key.end())))));
        return {name, content};
    }

    // Runs a backup that is expected to succeed. Two calls with the default time fall in the same
    // second, so tests that need distinct times pass their own.
    BackupOutcome backUp(std::chrono::system_clock::time_point now = kMorning) {
        auto outcome =
            TakeBackup(storageDir(), dest, {.now = now, .progress = {}, .reached = {}, .stop = {}});
        EXPECT_TRUE(outcome) << outcome.error().message;
        return outcome ? *outcome : BackupOutcome{};
    }

    // Collects the clear text chunk by chunk as the container is read. A container that fails to
    // decrypt is recorded as a failure with its path.
    static std::string decrypted(const fs::path& container,
                                 std::span<const std::uint8_t> key = kBackupKey) {
        std::string clear;
        auto opened = DecryptFileStream(key, container, [&](std::span<const std::uint8_t> c) {
            clear.append(c.begin(), c.end());
            return Status{};
        });
        EXPECT_TRUE(opened) << container << ": " << opened.error().message;
        return clear;
    }

    static struct stat statOf(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info;
    }

    // Gives the problems CheckManifest finds, empty for a whole generation. If the check itself
    // fails, the list holds "no manifest", so a test expecting an empty list cannot pass by
    // accident.
    static std::vector<std::string> problemsOf(const fs::path& generation) {
        auto problems = CheckManifest(generation);
        EXPECT_TRUE(problems) << problems.error().message;
        return problems ? *problems : std::vector<std::string>{"no manifest"};
    }

    // Outside storageDir(), since TakeBackup refuses a folder within it.
    fs::path dest = dir.path() / "backups";
};

TEST_F(Backup, GenerationHoldsTheSnapshotAndExactlyTheListedContainers) {
    const auto first = storeFile("first file");
    const auto second = storeFile(std::string(200000, 'x'));
    // Lies in the storage folder but has no row in the catalogue, so the backup must leave it out:
    // the count stays at 2.
    std::ofstream(storageDir() / "enc_unlisted.dat") << "nobody's";

    const BackupOutcome outcome = backUp();

    EXPECT_EQ(outcome.generation, dest / "2026-12-18T13-05-09Z");
    EXPECT_EQ(outcome.containers, 2u);
    auto manifest = ReadManifest(outcome.generation);
    ASSERT_TRUE(manifest) << manifest.error().message;
    std::vector<std::string> listed;
    for (const auto& [path, digest] : *manifest) listed.push_back(path);
    std::vector<std::string> expected = {"secure_storage/" + first.storedName,
                                         "secure_storage/" + second.storedName,
                                         "secure_storage/vault_metadata.db"};
    // Container names are not known beforehand, so the expected list is sorted to match the order
    // in which the manifest is read.
    std::ranges::sort(expected);
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(problemsOf(outcome.generation).empty());
    for (const auto& stored : {first, second}) {
        EXPECT_EQ(decrypted(outcome.generation / "secure_storage" / stored.storedName),
                  stored.content);
    }
}

TEST_F(Backup, NothingInTheBackupFolderIsForOtherUsers) {
    storeFile("private");
    const BackupOutcome outcome = backUp();
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
        const mode_t mode = statOf(entry.path()).st_mode;
        // The mask 077 covers all rights of group and others. The owner's bits may differ between
        // files and folders, so only the top folder's full mode is pinned, below.
        EXPECT_EQ(mode & 077, 0u) << entry.path() << " mode " << std::oct << (mode & 0777);
    }
    EXPECT_EQ(statOf(dest).st_mode & 0777, 0700u);
}

TEST_F(Backup, GenerationsOfAnUnchangedVaultShareEveryContainer) {
    const auto stored = {storeFile("one"), storeFile("two"), storeFile("three")};
    const BackupOutcome first = backUp();
    const BackupOutcome second = backUp(kMorning + 1h);

    EXPECT_EQ(second.sharedWithPrevious, 3u);
    for (const auto& file : stored) {
        const auto inVault = statOf(storageDir() / file.storedName);
        const auto inFirst = statOf(first.generation / "secure_storage" / file.storedName);
        const auto inSecond = statOf(second.generation / "secure_storage" / file.storedName);
        // The first generation must hold real copies. With a link to the vault's own inode,
        // anything done to the vault's file would reach the backup too.
        EXPECT_NE(inFirst.st_ino, inVault.st_ino) << file.storedName << " not copied";
        EXPECT_EQ(inSecond.st_ino, inFirst.st_ino) << file.storedName << " not shared";
        // One link from each generation and none from the vault. A count of 3 would mean the
        // vault's file shares the inode.
        EXPECT_EQ(inSecond.st_nlink, 2u) << file.storedName;
    }
    EXPECT_TRUE(problemsOf(second.generation).empty());
}

TEST_F(Backup, AShredAfterTheBackupLeavesTheGenerationWhole) {
    const auto stored = storeFile("deleted after the backup");
    const BackupOutcome outcome = backUp();

    ASSERT_TRUE(DeleteStoredFile(db(), std::stoll(scalar("SELECT MAX(id) FROM files"))));
    // The container is destroyed after DeleteStoredFile has returned, so the test waits for that
    // to end before it looks, 30 seconds at most.
    ASSERT_TRUE(WaitForShreds(std::chrono::steady_clock::now() + 30s)) << "the shred never ended";

    EXPECT_FALSE(fs::exists(storageDir() / stored.storedName));
    EXPECT_TRUE(problemsOf(outcome.generation).empty());
    EXPECT_EQ(decrypted(outcome.generation / "secure_storage" / stored.storedName), stored.content);
}

// Holds the shred lock as a running backup would, and shows that the delete removes the catalogue
// row at once but leaves the container alone until the hold ends.
TEST_F(Backup, ADeleteWhileABackupCopiesShredsOnlyOnceTheBackupLetsGo) {
    const auto stored = storeFile("listed by the running backup's snapshot");
    const fs::path container = storageDir() / stored.storedName;
    {
        // The deadline is the present moment, so taking the hold does not wait. It lasts to the
        // end of this block, and the delete has to happen inside it.
        auto backupHold = ShredHold::take(storageDir(), ShredHold::Kind::Shared,
                                          std::chrono::steady_clock::now());
        ASSERT_TRUE(backupHold) << backupHold.error().message;
        ASSERT_TRUE(DeleteStoredFile(db(), std::stoll(scalar("SELECT MAX(id) FROM files"))));
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), "0") << "the row waited as well";
        // Decrypting proves more than that the name still exists: the content must be untouched as
        // well.
        EXPECT_EQ(decrypted(container), stored.content) << "shredded under a backup's hold";
    }
    ASSERT_TRUE(WaitForShreds(std::chrono::steady_clock::now() + 30s)) << "the shred never ended";
    EXPECT_FALSE(fs::exists(container));
    // An empty folder listing also rules out a container left behind under another name while it
    // waited to be shredded.
    EXPECT_EQ(storedFiles(), std::vector<std::string>{}) << "a shred name was left";
}

TEST_F(Backup, TheSnapshotLeavesOutWhatAnotherWriterHasNotCommitted) {
    storeFile("committed");
    // Stays alive until the test ends, so its uncommitted change is still open while the backup
    // takes its snapshot. Only the committed file may be counted.
    const testing::CatalogueWriter writer(storageDir() / kDatabaseFileName);
    const BackupOutcome outcome = backUp();
    EXPECT_EQ(outcome.containers, 1u);
    EXPECT_TRUE(problemsOf(outcome.generation).empty());
}

TEST_F(Backup, TheNextRunRemovesWhatAnUnfinishedOneLeft) {
    storeFile("kept");
    // Imitates a run that broke off: the manifest exists only under its temporary name, so the
    // folder does not count as complete.
    const fs::path remains = dest / "2026-12-18T12-00-00Z";
    fs::create_directories(remains / "secure_storage");
    std::ofstream(remains / "secure_storage" / "vault_metadata.db") << "half";
    std::ofstream(remains / "MANIFEST.tmp") << "half";

    const BackupOutcome outcome = backUp();

    EXPECT_EQ(outcome.removedUnfinished, 1);
    EXPECT_FALSE(fs::exists(remains));
    auto complete = CompleteGenerations(dest);
    ASSERT_TRUE(complete);
    // Only the new generation may be listed, although the remains bore an earlier time and a name
    // of the same form.
    EXPECT_EQ(*complete, std::vector<fs::path>{outcome.generation});
}

TEST_F(Backup, AWholeGenerationNotesWhenItBeganInTheVault) {
    const fs::path database = storageDir() / kDatabaseFileName;
    auto none = LastBackupTime(database);
    ASSERT_TRUE(none) << none.error().message;
    // A vault without a backup is not an error: the call succeeds and holds no time.
    EXPECT_FALSE(none->has_value());
    storeFile("noted");

    for (const auto when : {kMorning, kMorning + 26h}) {
        // The extra 400 ms must be dropped, for the time is noted in whole seconds, as in the
        // generation's name.
        EXPECT_EQ(backUp(when + 400ms).unnoted, "");
        auto noted = LastBackupTime(database);
        ASSERT_TRUE(noted) << noted.error().message;
        EXPECT_EQ(*noted, std::optional<BackupTime>(when));
    }
    // The second run replaced the first one's note: 13:05:09 plus 26 hours is 15:05:09 on the next
    // day.
    EXPECT_EQ(scalar("SELECT value FROM config WHERE key = 'last_backup'"), "2026-12-19T15:05:09Z");
}

TEST_F(Backup, AStoppedRunLeavesNoGenerationAndNotesNothing) {
    constexpr int kFiles = 6;  // more than the copying threads
    for (int i = 0; i < kFiles; ++i) storeFile("file " + std::to_string(i));
    const std::vector<std::string> before = storedFiles();
    std::stop_source stop;
    int copied = 0;
    auto outcome = TakeBackup(storageDir(), dest,
                              {.now = kMorning,
                               .progress =
                                   [&](std::size_t, std::size_t) {
                                       // Asks for the stop from within the first progress call, so
                                       // the run is surely under way and has containers left to
                                       // copy.
                                       ++copied;
                                       stop.request_stop();
                                   },
                               .reached = {},
                               .stop = stop.get_token()});

    ASSERT_FALSE(outcome) << "a stopped run made " << outcome->generation;
    EXPECT_EQ(outcome.error().message, "the backup was stopped");
    // Containers already being copied when the stop came are finished, no others begun.
    EXPECT_LT(copied, kFiles);
    // The folder itself may remain, but nothing in it. The vault must be as before too: the same
    // files, and no time noted.
    EXPECT_TRUE(fs::is_empty(dest)) << "the stopped run left its generation";
    EXPECT_EQ(storedFiles(), before);
    auto noted = LastBackupTime(storageDir() / kDatabaseFileName);
    ASSERT_TRUE(noted);
    EXPECT_FALSE(noted->has_value());
}

TEST_F(Backup, TheBackupFolderIsNeverInsideTheVaultsStorage) {
    storeFile("kept");
    // Tries the storage folder itself and a folder below it that does not exist yet. The refusal
    // must come before anything is created, or the second would be left behind in the storage.
    for (const fs::path& inside : {storageDir(), storageDir() / "backups"}) {
        auto refused = TakeBackup(storageDir(), inside, {});
        ASSERT_FALSE(refused) << inside;
        EXPECT_NE(refused.error().message.find("is inside the vault's storage"), std::string::npos)
            << refused.error().message;
    }
    EXPECT_FALSE(fs::exists(storageDir() / "backups"));
    EXPECT_EQ(storedFiles().size(), 1u);
}

TEST_F(Backup, OneBackupAtATimeInAFolder) {
    fs::create_directories(dest);
    // flock locks belong to the open file, not to the process, so a lock taken here stands in the
    // way of the backup's own even within one process.
    const int held = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto outcome = TakeBackup(storageDir(), dest,
                              {.now = kMorning, .progress = {}, .reached = {}, .stop = {}});
    ::close(held);
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().message.find("another backup"), std::string::npos)
        << outcome.error().message;
}

// Runs within one second get the suffixes -2, -3 and so on, so that the names still tell which
// came first.
TEST_F(Backup, NamesOfTheSameSecondFollowTheOrderOfTheRuns) {
    storeFile("file");
    std::vector<std::string> names;
    for (int run = 0; run < 3; ++run) names.push_back(backUp().generation.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"2026-12-18T13-05-09Z", "2026-12-18T13-05-09Z-2",
                                               "2026-12-18T13-05-09Z-3"}));
    // Removes the oldest, the one without a suffix. The next run must take -4 and not the name
    // just freed, which would make the newest generation look like the oldest.
    ASSERT_TRUE(PruneGenerations(dest, 2));
    EXPECT_EQ(backUp().generation.filename().string(), "2026-12-18T13-05-09Z-4");
}

// Four generations share the early file's container. Removing the two oldest takes away two of its
// names, and the data must live on under the names in the kept ones.
TEST_F(Backup, KeepRemovesTheOldestAndNeverBreaksAKeptGeneration) {
    const auto early = storeFile("in every generation");
    std::vector<fs::path> generations;
    for (int hour = 0; hour < 4; ++hour) {
        // A new file each hour makes the generations differ, so generation 0 holds two containers
        // and generation 3 holds five.
        storeFile("added in hour " + std::to_string(hour));
        generations.push_back(backUp(kMorning + std::chrono::hours(hour)).generation);
    }

    auto removed = PruneGenerations(dest, 2);
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(*removed, 2);
    auto kept = CompleteGenerations(dest);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (std::vector<fs::path>{generations[2], generations[3]}));
    for (const fs::path& generation : *kept) {
        EXPECT_TRUE(problemsOf(generation).empty()) << generation;
        EXPECT_EQ(decrypted(generation / "secure_storage" / early.storedName), early.content);
    }
}

// Takes the whole way from a vault with an admin through backup and restore to an opened copy,
// where the megakey given out before the backup must still lead to the key of the files.
TEST_F(Backup, ARestoredVaultOpensAndItsFilesDecryptWithTheMegakeysMasterKey) {
    auto megakey = db().SetupFirstAdminWithMegakey("admin", "admin-pass");
    ASSERT_TRUE(megakey) << megakey.error().message;
    auto keys = db().RecoverWithMegakey(*megakey);
    ASSERT_TRUE(keys) << keys.error().message;
    const SecretBytes& masterKey = *(*keys)->masterKey();
    const Bytes key(masterKey.begin(), masterKey.end());
    // The files are sealed with the vault's real master key, not with kBackupKey, because the end
    // of the test decrypts them with the key recovered from the restored vault.
    const auto stored = {storeFile("small", key), storeFile(std::string(300000, 'r'), key)};
    const BackupOutcome outcome = backUp();
    const fs::path restored = dir.path() / "restored";

    auto done = RestoreGeneration(outcome.generation, restored);
    ASSERT_TRUE(done) << done.error().message;

    const fs::path storage = restored / kStorageDirName;
    EXPECT_EQ(statOf(storage).st_mode & 0777, 0700u);
    EXPECT_EQ(statOf(storage / kDatabaseFileName).st_mode & 0777, 0600u);
    // The manifest describes the generation and has no place in a working vault, so the restore
    // must not bring it along.
    EXPECT_FALSE(fs::exists(restored / kManifestName));
    for (const auto& file : stored) {
        const auto copy = statOf(storage / file.storedName);
        EXPECT_EQ(copy.st_mode & 0777, 0400u) << file.storedName;
        // The restored files must be copies of their own. Sharing an inode with the generation
        // would let a later shred in the restored vault destroy the backup as well.
        EXPECT_NE(copy.st_ino,
                  statOf(outcome.generation / kStorageDirName / file.storedName).st_ino)
            << file.storedName << " shares the generation's inode";
        EXPECT_EQ(copy.st_nlink, 1u) << file.storedName;
    }
    auto opened = InitDB(restored);
    ASSERT_TRUE(opened) << opened.error().message;
    auto recovered = (*opened)->RecoverWithMegakey(*megakey);
    ASSERT_TRUE(recovered) << recovered.error().message;
    for (const auto& file : stored) {
        // Uses the key recovered from the restored catalogue, not the one in hand since the start,
        // so both the catalogue and the containers are proven usable.
        EXPECT_EQ(decrypted(storage / file.storedName, *(*recovered)->masterKey()), file.content);
    }
}

// One kind of target folder that a restore must turn down: make sets it up at the given path, and
// reason is a part of the message expected.
struct RefusedFolder {
    std::string name;
    std::function<void(const fs::path& dir)> make;
    std::string reason;
};

// Takes the helpers from Backup and its cases from the list of folders below.
class RestoreRefusesFolder : public Backup, public ::testing::WithParamInterface<RefusedFolder> {};

TEST_P(RestoreRefusesFolder, AndLeavesItAsItWas) {
    storeFile("kept in the generation");
    const BackupOutcome outcome = backUp();
    const fs::path target = dir.path() / "target";
    GetParam().make(target);

    auto refused = RestoreGeneration(outcome.generation, target);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find(GetParam().reason), std::string::npos)
        << refused.error().message;
    // Nothing of the vault may have been written to the target before the refusal.
    EXPECT_FALSE(fs::exists(target / kStorageDirName));
}

INSTANTIATE_TEST_SUITE_P(Folders, RestoreRefusesFolder,
                         ::testing::Values(RefusedFolder{"NotEmpty",
                                                         [](const fs::path& d) {
                                                             fs::create_directories(d);
                                                             std::ofstream(d / "notes.txt")
                                                                 << "someone's";
                                                         },
                                                         "is not empty"},
                                           RefusedFolder{"AFile",
                                                         [](const fs::path& d) {
                                                             std::ofstream(d) << "a file";
                                                         },
                                                         "is not a folder"}),
                         [](const auto& info) { return info.param.name; });

// One change to a finished generation. In found, the word CONTAINER stands for the container's
// path, which is known only when the test runs.
struct Tamper {
    std::string name;
    std::function<void(const fs::path& generation, const std::string& container)> change;
    std::string found;  // the problem line CheckManifest gives
};

// Runs each change below against a fresh vault and generation of its own.
class BackupTamper : public Backup, public ::testing::WithParamInterface<Tamper> {};

TEST_P(BackupTamper, TheManifestCheckAndTheRestoreNameTheFile) {
    const auto stored = storeFile("will be tampered with");
    const BackupOutcome outcome = backUp();
    GetParam().change(outcome.generation, "secure_storage/" + stored.storedName);
    std::string expected = GetParam().found;
    // The 9 is the length of "CONTAINER". Cases that name a fixed file do not hold the word and
    // are left as they are.
    if (auto at = expected.find("CONTAINER"); at != std::string::npos) {
        expected.replace(at, 9, "secure_storage/" + stored.storedName);
    }
    // The list must hold this one problem and no other, so a change may not cast doubt on files it
    // did not touch.
    EXPECT_EQ(problemsOf(outcome.generation), std::vector<std::string>{expected});

    const fs::path restored = dir.path() / "restored";
    auto refused = RestoreGeneration(outcome.generation, restored);
    ASSERT_FALSE(refused) << "a tampered generation was restored";
    // The refusal has to carry the same line as the manifest check, so that the user learns which
    // file is at fault.
    EXPECT_NE(refused.error().message.find(expected), std::string::npos) << refused.error().message;
    // The target did not exist before, so a refused restore must not leave even an empty folder
    // there.
    EXPECT_FALSE(fs::exists(restored)) << "the refused restore left its folder";
}

// Changes one bit and leaves the size alone, so a check that compared only names and sizes would
// miss it.
void flipByte(const fs::path& file) {
    // The stream is opened for reading and writing, which fails on a read-only file, so the owner
    // gets write permission first.
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekg(5);
    const char byte = static_cast<char>(stream.get() ^ 0x01);
    // Reading moved the position on to byte 6, so it is set back to overwrite the byte just read.
    // A file stream also needs a seek between reading and writing.
    stream.seekp(5);
    stream.put(byte);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, BackupTamper,
    ::testing::Values(
        Tamper{"FlippedByte",
               [](const fs::path& g, const std::string& c) {
                   // A copy of its own, so that the vault's container stays whole.
                   fs::copy_file(g / c, g / "copy");
                   fs::remove(g / c);
                   // The copy takes over the container's name, so no extra file stays behind and
                   // the changed content is the only problem to find.
                   fs::rename(g / "copy", g / c);
                   flipByte(g / c);
               },
               "changed: CONTAINER"},
        Tamper{"RemovedContainer",
               [](const fs::path& g, const std::string& c) { fs::remove(g / c); },
               "missing: CONTAINER"},
        Tamper{"AddedFile",
               [](const fs::path& g, const std::string&) {
                   // A file that the manifest does not list: every listed file is still whole, so
                   // only a look at the folder's own contents can find it.
                   std::ofstream(g / "secure_storage" / "enc_added.dat") << "added";
               },
               "not in the manifest: secure_storage/enc_added.dat"},
        Tamper{"ChangedCatalogue",
               [](const fs::path& g, const std::string&) {
                   // Adds one byte at the end of the database copy, to show that the catalogue is
                   // covered by the manifest just like the containers.
                   std::ofstream(g / "secure_storage" / "vault_metadata.db", std::ios::app) << "x";
               },
               "changed: secure_storage/vault_metadata.db"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ark
