/*
 * Re-seals stored files from an older key generation to the newest and checks who can open them
 * afterwards. The fixture converts a vault, logs each account in and then deletes officer7, which
 * starts generation 2 while the files remain on generation 1. The tests run ResealFiles from
 * there, some of them stepping in through the observer to stop the run or delete a file midway.
 * Replaced containers are shredded in the background, so counts of files on disk come after
 * WaitForTheShreds. The last two tests cover readers that opened a container before it was
 * replaced.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/container/reader_lock.h"
#include "core/files/file_deletion.h"
#include "core/keys/file_reseal.h"
#include "core/keys/level_keys_status.h"
#include "keyed_vault_fixture.h"

namespace ark {
namespace {

using testing::FilesUpToStep;
using testing::KeyedVaultFixture;
using testing::TestAccounts;
using testing::TestFiles;
using testing::WaitForTheShreds;

// A limit for each side of the handshake between reader and re-seal, so that a failure in one ends
// the test instead of hanging it.
constexpr auto kReaderWait = std::chrono::seconds(30);

// A converted vault whose accounts have all logged in once, after officer7 was deleted: every
// file is on generation 1, the newest is 2.
class FileReseal : public KeyedVaultFixture {
  protected:
    // The order matters: officer7 must log in before it is deleted, and its session is kept to
    // show later what its old keys still open. The sessions stored here know generation 1 alone,
    // which is why the tests go through current() for the keys of the new one.
    void SetUp() override {
        KeyedVaultFixture::SetUp();
        ASSERT_TRUE(convert().finished);
        for (const auto& account : TestAccounts()) {
            sessions[account.name] = keyedSession(account.name, account.password);
        }
        ASSERT_TRUE(db().DeleteUser("officer7", *megakeySession()));
        ASSERT_EQ(scalar("SELECT MAX(generation) FROM key_generations"), "2");
    }

    // A failed run is recorded and yields an empty report, so the caller's own checks still run
    // without reading an error as a value.
    ResealReport reseal(const VaultKeys& session, std::stop_token stop = {},
                        const ConversionObserver& observer = {}) {
        auto report = ResealFiles(*keyDatabase, session, stop, observer);
        EXPECT_TRUE(report) << report.error().message;
        return report ? *report : ResealReport{};
    }

    // Returns -1 when the status cannot be read, which no real count can equal.
    std::int64_t olderFiles() {
        auto status = ReadLevelKeysStatus(storageDir() / kDatabaseFileName);
        EXPECT_TRUE(status) << status.error().message;
        return status ? status->olderGenerations : -1;
    }

    // The session as it stands after the generation change, opened anew from the tables.
    VaultKeys::Snapshot current(const std::string& name) {
        auto reopened = sessions.at(name)->reopen(keyDatabase->connection());
        EXPECT_TRUE(reopened) << reopened.error().message;
        return reopened ? *reopened : nullptr;
    }

    // Counts by the enc_ prefix, so the database and files already renamed for shredding are left
    // out.
    std::size_t containersInStorage() {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(storageDir())) {
            if (entry.path().filename().string().starts_with("enc_")) ++count;
        }
        return count;
    }

    std::map<std::string, VaultKeys::Snapshot> sessions;
};

const std::int64_t kFileCount = static_cast<std::int64_t>(TestFiles().size());

TEST_F(FileReseal, EveryOlderFileMovesToTheNewestGenerationAndOpensByteExactForItsMembers) {
    EXPECT_EQ(olderFiles(), kFileCount);
    const ResealReport report = reseal(*megakeySession());
    EXPECT_EQ(report.total, kFileCount);
    EXPECT_EQ(report.resealed, kFileCount);
    EXPECT_EQ(report.skipped, 0);
    EXPECT_TRUE(report.failures.empty());
    EXPECT_TRUE(report.finished());
    EXPECT_EQ(olderFiles(), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_keys WHERE generation = 2"),
              std::to_string(kFileCount));
    // An empty table means that no rewrite is still open and no replaced container waits for
    // removal.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_rewrites"), "0");

    EXPECT_EQ(openedExactly(*megakeySession()), allFileNames());
    for (const auto& account : TestAccounts()) {
        // The deleted account has no row left to reopen its session from.
        if (account.name == "officer7") continue;
        EXPECT_EQ(openedExactly(*current(account.name)), FilesUpToStep(AccountStep(account.level)))
            << account.name;
    }
    ASSERT_TRUE(WaitForTheShreds());
    EXPECT_EQ(containersInStorage(), TestFiles().size()) << "the replaced containers are gone";
}

// The session of officer7 outlives its account and still opens generation 1, as the first check
// shows. Re-sealing is what ends that access, since the session has no key of generation 2.
TEST_F(FileReseal, WhatTheDeletedAccountHeldOpensNoResealedFile) {
    const VaultKeys& deleted = *sessions.at("officer7");
    EXPECT_EQ(openedExactly(deleted), FilesUpToStep(7)) << "its generation before the re-seal";
    reseal(*megakeySession());
    EXPECT_TRUE(openedExactly(deleted).empty());
}

TEST_F(FileReseal, ARerunFindsNothingLeft) {
    reseal(*megakeySession());
    const ResealReport rerun = reseal(*megakeySession());
    // The total counts files still on an older generation, not the files in the vault, so a run
    // with nothing to do counts as finished.
    EXPECT_EQ(rerun.total, 0);
    EXPECT_TRUE(rerun.finished());
    EXPECT_EQ(openedExactly(*megakeySession()), allFileNames());
}

TEST_F(FileReseal, AStopRequestEndsTheRunAfterTheCurrentFileAndARerunFinishes) {
    std::stop_source stop;
    ConversionObserver observer;
    observer.step = [&](ConversionStep step, std::int64_t) {
        // The request arrives while the first file is under way. That file is completed and the
        // run stops before the next one, so exactly one file moves.
        if (step == ConversionStep::Reserved) stop.request_stop();
    };
    const ResealReport stopped = reseal(*megakeySession(), stop.get_token(), observer);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.finished());
    EXPECT_EQ(stopped.resealed, 1) << "the file under way is finished";
    EXPECT_EQ(olderFiles(), kFileCount - 1);
    EXPECT_EQ(openedExactly(*megakeySession()), allFileNames());

    const ResealReport rerun = reseal(*megakeySession());
    EXPECT_EQ(rerun.resealed, kFileCount - 1);
    EXPECT_EQ(olderFiles(), 0);
    EXPECT_EQ(openedExactly(*megakeySession()), allFileNames());
}

// A file above the session's level is neither a failure nor done: it is counted as skipped and
// keeps the report from being finished. The admin's run afterwards finds just those files.
TEST_F(FileReseal, FilesOutOfTheSessionsReachAreSkippedAndCounted) {
    const ResealReport report = reseal(*current("analyst5"));
    const auto reachable = static_cast<std::int64_t>(FilesUpToStep(5).size());
    EXPECT_EQ(report.resealed, reachable);
    EXPECT_EQ(report.skipped, kFileCount - reachable);
    EXPECT_TRUE(report.failures.empty());
    EXPECT_FALSE(report.finished());
    EXPECT_EQ(olderFiles(), kFileCount - reachable);
    EXPECT_EQ(openedExactly(*megakeySession()), allFileNames());

    EXPECT_EQ(reseal(*current("admin")).resealed, kFileCount - reachable);
    EXPECT_EQ(olderFiles(), 0);
}

TEST_F(FileReseal, AContainerThatCannotBeReadIsLeftOnItsGenerationAndReported) {
    const std::string damaged = scalar("SELECT stored_name FROM files WHERE id = ?",
                                       {std::to_string(ids.at("operations.pdf"))});
    // Adds the write permission for the owner, which the stream below needs to open the container.
    std::filesystem::permissions(storageDir() / damaged, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    // Opening with ios::in as well keeps the file from being truncated, so seven bytes at the
    // start are overwritten and the length stays the same.
    std::ofstream(storageDir() / damaged, std::ios::binary | std::ios::in) << "garbage";
    const ResealReport report = reseal(*megakeySession());
    EXPECT_EQ(report.resealed, kFileCount - 1);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_NE(report.failures[0].find("container damaged"), std::string::npos)
        << report.failures[0];
    EXPECT_FALSE(report.finished());
    // The damaged file must stay on generation 1: moving its row without a readable container
    // would tie the entry to content that was never re-sealed.
    EXPECT_EQ(scalar("SELECT generation FROM file_keys WHERE file_id = ?",
                     {std::to_string(ids.at("operations.pdf"))}),
              "1");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_rewrites"), "0");
}

TEST_F(FileReseal, AFileDeletedWhileItIsRewrittenLeavesNothingBehind) {
    const std::int64_t victim = ids.at("budget.xlsx");
    ConversionObserver observer;
    observer.step = [&](ConversionStep step, std::int64_t id) {
        // Deleting from inside the observer places the deletion in the middle of this file's
        // rewrite without the timing of a second thread.
        if (step == ConversionStep::Written && id == victim) {
            EXPECT_TRUE(DeleteStoredFile(db(), victim));
        }
    };
    const ResealReport report = reseal(*megakeySession(), {}, observer);
    // A file that vanished on purpose is not reported as a failure.
    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(olderFiles(), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE id = ?", {std::to_string(victim)}), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_rewrites"), "0");
    ASSERT_TRUE(WaitForTheShreds());
    // One container fewer than at the start: neither the old container of the deleted file nor its
    // rewritten one remains.
    EXPECT_EQ(containersInStorage(), TestFiles().size() - 1);
}

TEST_F(FileReseal, AReaderHoldingTheOldContainerReadsItToTheEndAndItIsShreddedLater) {
    const testing::TestFile budget = TestFiles()[2];
    // The test needs a file of more than one chunk, since the reader must still have something to
    // read after the pause.
    ASSERT_EQ(budget.name, "budget.xlsx") << "a file of two chunks";
    const std::int64_t id = ids.at(budget.name);
    // Seal, name and keys are fetched before the re-seal, because afterwards the row describes the
    // new container.
    const FileSeal oldSeal = sealOf(id);
    const std::string oldName =
        scalar("SELECT stored_name FROM files WHERE id = ?", {std::to_string(id)});
    auto oldKeys = megakeySession()->keysFor(oldSeal);
    ASSERT_TRUE(oldKeys) << oldKeys.error().message;

    // A download of the old container, standing after its first chunk until the re-seal ran.
    std::promise<void> firstChunk;
    std::promise<void> resealed;
    std::shared_future<void> resealDone = resealed.get_future().share();
    std::string contents;
    Status read;
    std::thread reader([&] {
        bool waited = false;
        read = DecryptFileStream(
            oldKeys->containerKey, storageDir() / oldName,
            [&](std::span<const std::uint8_t> chunk) -> Status {
                contents.append(chunk.begin(), chunk.end());
                // The pause comes at the first chunk alone; a second set_value on the same promise
                // would throw.
                if (waited) return {};
                waited = true;
                firstChunk.set_value();
                if (resealDone.wait_for(kReaderWait) != std::future_status::ready) {
                    return fail("the re-seal never ended");
                }
                return {};
            });
    });
    const bool started = firstChunk.get_future().wait_for(kReaderWait) == std::future_status::ready;
    ResealReport report;
    if (started) report = reseal(*megakeySession());
    // Set even when the reader never started, so that it does not sit out its wait. The join has
    // to come before the assertion below, because leaving the function with a joinable thread ends
    // the program.
    resealed.set_value();
    reader.join();
    ASSERT_TRUE(started) << "the reader never read its first chunk";

    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(contents, budget.contents);
    // The file being read counts as re-sealed too: the catalogue already points to the new
    // container while the old one stays for its reader.
    EXPECT_EQ(report.resealed, kFileCount);
    EXPECT_EQ(query("SELECT stored_name, state FROM file_rewrites"),
              (testing::Rows{{oldName, "old"}}))
        << "the container being read waits for a later try";
    EXPECT_TRUE(std::filesystem::exists(storageDir() / oldName));

    // With the reader finished nothing holds the old container any more, so this second try can
    // remove it.
    ASSERT_TRUE(CleanUpRewrites(*keyDatabase, false));
    ASSERT_TRUE(WaitForTheShreds());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_rewrites"), "0");
    EXPECT_FALSE(std::filesystem::exists(storageDir() / oldName));
    EXPECT_EQ(openedExactly(*megakeySession()), allFileNames());
}

TEST_F(FileReseal, AReaderThatOpenedAContainerMovedToTheShredIsToldSo) {
    const std::string name = scalar("SELECT stored_name FROM files WHERE id = ?",
                                    {std::to_string(ids.at("public-notes.txt"))});
    const auto path = storageDir() / name;
    // The descriptor is opened before the rename and follows the file to its new name.
    // LockForReading gets the original path as well and can tell that it no longer leads to that
    // file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::filesystem::rename(path, storageDir() / "shred_1");
    auto locked = LockForReading(fd, path);
    ::close(fd);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().message, kContainerReplaced);
}

}  // namespace
}  // namespace ark
