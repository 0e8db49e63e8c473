/*
 * Tests the clearing of a storage folder after interrupted work, and the lock that decides who may
 * do it. A StorageLock is exclusive when nobody else holds the folder, and share() then lets
 * others in; RecoverStorage works only under an exclusive one. ClaimStorage joins the steps: it
 * takes the lock, recovers if the lock came back exclusive, and ends up sharing it. The tests
 * plant a table of leftovers, run one of these paths and compare the names still in the folder
 * with those the table marks as kept.
 */
#include "core/catalogue/storage_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/crypto.h"
#include "vault_fixture.h"

namespace ark {
namespace {

namespace fs = std::filesystem;

// Needed only to make file keys for the catalogue rows; the planted files are filler bytes and are
// never decrypted.
const VaultKeys::Snapshot kKeys = MasterKeyOnly(SecretBytes(32, 0x44));

// One file in the storage folder as a killed import or upload (or anything else) left it.
struct Leftover {
    std::string name;
    std::size_t size;
    bool catalogued;
    // Whether the file must still be there after a successful recovery.
    bool kept;
};

// The name must match in full: a prefix, digits, then the exact ending, so "enc_12a.dat" and
// "shred_303.dat" stay. For an uncatalogued "enc_N.dat" the size decides: 0 bytes is a bare
// reservation and goes, 12 or 40 bytes is a finished container and stays. Temporaries and shreds
// go whatever their size, unless a row names them.
const std::vector<Leftover> kLeftovers = {
    {"enc_100.dat.tmp", 12 + 4 + 116, false, false},  // sealing in progress
    {"enc_101.dat.tmp", 0, false, false},             // temporary just created
    {"enc_102.dat", 0, false, false},                 // reserved name, never catalogued
    {"enc_103.dat", 0, true, true},                   // catalogued, however broken
    {"enc_104.dat", 40, true, true},                  // a finished, catalogued container
    {"enc_104.dat.tmp", 40, false, false},            // stale temporary beside it
    {"enc_105.dat", 40, false, true},                 // finished, its row never added
    {"enc_106.dat", 12, false, true},                 // finished empty file: nonce only
    {"notes.txt", 0, false, true},                    // not ours
    {"enc_.dat", 0, false, true},
    {"enc_12a.dat", 0, false, true},
    {"upload_7.tmp", 0, false, true},
    {"enc_107.dat.tmp.bak", 0, false, true},
    {"shred_300", 40, false, false},  // a deleted file's shred cut short
    {"shred_301", 0, false, false},   // shred name reserved, the container not yet moved there
    {"shred_302", 40, true, true},    // named by a row: whatever it is, it is listed
    {"shred_", 0, false, true},
    {"shred_303.dat", 0, false, true},
};

class StorageRecoveryTest : public testing::VaultFixture {
  protected:
    void plant(const Leftover& file) {
        // The unnamed stream closes at the end of the statement, so the bytes are on disk before
        // the row is added. A size of 0 still creates the file.
        std::ofstream(storageDir() / file.name, std::ios::binary) << std::string(file.size, 'x');
        if (file.catalogued) {
            auto added = db().AddFileRecord("a.txt", file.name, 1, 1, newFileKeys(*kKeys));
            ASSERT_TRUE(added) << added.error().message;
        }
    }
    void plantAll() {
        for (const auto& file : kLeftovers) plant(file);
    }
    std::optional<StorageLock> lockStorage() {
        auto lock = StorageLock::acquire(storageDir());
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(lock) << lock.error().message;
        if (!lock) return std::nullopt;
        return std::move(*lock);
    }
    std::optional<StorageClaim> claimStorage() {
        auto claim = ClaimStorage(db());
        EXPECT_TRUE(claim) << claim.error().message;
        if (!claim) return std::nullopt;
        return std::move(*claim);
    }

    static std::vector<std::string> namesOf(bool kept) {
        std::vector<std::string> names;
        for (const auto& file : kLeftovers) {
            if (file.kept == kept) names.push_back(file.name);
        }
        // Sorted because the comparison with storedFiles() goes position by position.
        std::ranges::sort(names);
        return names;
    }
    std::vector<std::string> allNames() const {
        std::vector<std::string> names;
        for (const auto& file : kLeftovers) names.push_back(file.name);
        std::ranges::sort(names);
        return names;
    }
};

TEST_F(StorageRecoveryTest, RemovesUnfinishedWorkAndKeepsEveryFinishedContainer) {
    plantAll();
    auto lock = lockStorage();
    ASSERT_TRUE(lock && lock->exclusive());

    auto found = RecoverStorage(db(), *lock);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(storedFiles(), namesOf(true));
    // From the table: enc_100, enc_101 and enc_104 each have a temporary, enc_102 is the
    // reservation, enc_105 and enc_106 have no row, and shred_300 and shred_301 are the shreds to
    // finish.
    EXPECT_EQ(found->removedTemporaries, 3);
    EXPECT_EQ(found->removedReservations, 1);
    EXPECT_EQ(found->unlistedContainers, 2);
    EXPECT_EQ(found->finishedShreds, 2);
    EXPECT_EQ(found->notRemoved, 0);
    // The database lies in the same folder as the containers, so recovery has to pass over it.
    EXPECT_TRUE(fs::exists(storageDir() / kDatabaseFileName));
}

TEST_F(StorageRecoveryTest, LeavesLinksAndFoldersAlone) {
    const fs::path target = dir.path() / "outside";
    std::ofstream(target) << "outside";
    fs::create_symlink(target, storageDir() / "enc_200.dat");
    fs::create_symlink(target, storageDir() / "enc_201.dat.tmp");
    fs::create_directory(storageDir() / "enc_202.dat.tmp");
    fs::create_symlink(target, storageDir() / "shred_203");

    auto lock = lockStorage();
    ASSERT_TRUE(lock);
    auto found = RecoverStorage(db(), *lock);
    ASSERT_TRUE(found) << found.error().message;
    // Three of these names would condemn a regular file, so only the kind of entry saves them.
    EXPECT_EQ(storedFiles(), (std::vector<std::string>{"enc_200.dat", "enc_201.dat.tmp",
                                                       "enc_202.dat.tmp", "shred_203"}));
    // Shredding through a link would overwrite the file it points to, which surviving links alone
    // would not show.
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "outside");
}

TEST_F(StorageRecoveryTest, NothingIsRemovedWhileAnotherHolderWorksInTheFolder) {
    plantAll();
    auto other = lockStorage();
    ASSERT_TRUE(other && other->exclusive());
    // Without this step the claim below would wait for the exclusive lock to end.
    ASSERT_TRUE(other->share());

    auto claim = claimStorage();
    ASSERT_TRUE(claim);
    EXPECT_FALSE(claim->lock.exclusive());
    // An empty optional means recovery was not tried, which differs from a recovery that was tried
    // and failed.
    EXPECT_FALSE(claim->recovery.has_value());
    EXPECT_FALSE(RecoverStorage(db(), claim->lock));
    EXPECT_EQ(storedFiles(), allNames());

    // Once every holder is gone, the next claim clears the folder and then shares it.
    other.reset();
    // The claim holds a share of its own, so it must go as well before the next lock can be
    // exclusive.
    claim.reset();
    auto next = claimStorage();
    ASSERT_TRUE(next);
    ASSERT_TRUE(next->recovery.has_value());
    ASSERT_TRUE(*next->recovery);
    EXPECT_EQ((*next->recovery)->unlistedContainers, 2);
    EXPECT_EQ(storedFiles(), namesOf(true));
    EXPECT_FALSE(next->lock.exclusive());
    auto third = lockStorage();
    ASSERT_TRUE(third);
    EXPECT_FALSE(third->exclusive());
}

TEST_F(StorageRecoveryTest, ASecondHolderWaitsWhileTheFirstClearsTheFolder) {
    auto first = lockStorage();
    ASSERT_TRUE(first && first->exclusive());
    // A real thread is needed, as acquire blocks its caller; the two locks exclude each other even
    // within one process.
    auto second =
        std::async(std::launch::async, [this] { return StorageLock::acquire(storageDir()); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Stepping down to a shared lock is enough to let the waiter in; the first holder need not let
    // go.
    ASSERT_TRUE(first->share());
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto got = second.get();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_FALSE(got->exclusive());
}

TEST_F(StorageRecoveryTest, ACatalogueThatCannotBeReadRemovesNothing) {
    plantAll();
    // Without its rows, recovery cannot tell a catalogued container from an abandoned one.
    query("DROP TABLE files");
    auto claim = claimStorage();
    ASSERT_TRUE(claim);
    // Recovery was tried, since the lock was exclusive, and failed; the claim itself still
    // succeeds and ends with a shared lock.
    ASSERT_TRUE(claim->recovery.has_value());
    EXPECT_FALSE(*claim->recovery);
    EXPECT_FALSE(claim->lock.exclusive());
    EXPECT_EQ(storedFiles(), allNames());
}

TEST(StorageLock, FailsForAFolderThatIsNotThere) {
    testing::TempDir dir;
    // The parent folder exists and only the last part is missing, so that alone makes acquire
    // fail.
    EXPECT_FALSE(StorageLock::acquire(dir.path() / "missing"));
}

}  // namespace
}  // namespace ark
