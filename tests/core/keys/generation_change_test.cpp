/*
 * Checks what a new key generation does after an account is deleted, lowered or reset, on a
 * converted vault held in SQLite. Each case changes the account's row and calls
 * ChangeGenerationAfter in one transaction, then reads the key tables and tries to open files.
 * Sessions opened before the change still hold generation 1, so they stand for what an account
 * kept, while a fresh login or reopen picks up generation 2. Older files are reached from the new
 * generation through links, one per step. What the acting keys can't reach is left as rows in
 * key_work, which DoOwedWork clears later with stronger keys.
 */
#include <gtest/gtest.h>

#include "core/catalogue/sqlite_statement.h"
#include "core/keys/account_key_changes.h"
#include "core/keys/generation_change.h"
#include "core/keys/level_keys.h"
#include "core/keys/owed_work.h"
#include "keyed_vault_fixture.h"

namespace ark {
namespace {

using testing::KeyedVaultFixture;

// A converted vault whose accounts have all logged in once; officer7 is the one that leaves,
// is lowered or is reset.
class GenerationChange : public KeyedVaultFixture {
  protected:
    // These snapshots are taken while generation 1 is the newest. The tests rely on them staying
    // as they are, to show what old keys can and can't open after a change.
    void SetUp() override {
        KeyedVaultFixture::SetUp();
        convert();
        for (const auto& account : testing::TestAccounts()) {
            sessions[account.name] = keyedSession(account.name, account.password);
        }
    }

    // Runs the account change and the generation that answers it as one unit. When either returns
    // an error the transaction fails with it, so a vault can't end up with a lowered account and
    // no new generation.
    Status change(std::string_view reason, const std::function<Status(sqlite3*)>& accountChange,
                  const VaultKeys& actor) {
        return keyDatabase->inTransaction([&](sqlite3* conn) -> Status {
            // The account rows must change first: the new grants follow the accounts as they then
            // stand. A deleted officer7 gets no grant, and one lowered to level 1 gets step 1
            // instead of 7.
            if (auto changed = accountChange(conn); !changed) return changed;
            return ChangeGenerationAfter(conn, reason, "officer7", actor, keyEvents);
        });
    }

    // Drops the key rows and then the account itself. An error from DropAccountKeys returns before
    // the DELETE, and the transaction in change() takes back whatever was done.
    Status deleteOfficer(const VaultKeys& actor) {
        return change(
            "delete officer7",
            [](sqlite3* conn) -> Status {
                if (auto dropped = DropAccountKeys(conn, "officer7"); !dropped) return dropped;
                return execute(conn, "DELETE FROM users WHERE username = 'officer7'");
            },
            actor);
    }

    // Touches the users row alone. Replacing the step 7 grant with one of step 1 is left to
    // ChangeGenerationAfter, which reads the new level.
    Status lowerOfficer(const VaultKeys& actor) {
        return change(
            "lower officer7",
            [](sqlite3* conn) {
                return execute(conn,
                               "UPDATE users SET access_level = 1 WHERE username = 'officer7'");
            },
            actor);
    }

    // Folds every failure of openFile into false, so a refusal here doesn't say whether the
    // generation, the step or the file itself was the cause. Tests pair it with a file that the
    // same keys or other keys do open.
    bool opens(const VaultKeys& keys, std::int64_t id) { return openFile(keys, id).has_value(); }

    // Keys by account name, as held before any change. They outlive the rows they came from:
    // officer7's entry stays usable in memory after its account is deleted.
    std::map<std::string, VaultKeys::Snapshot> sessions;
};

TEST_F(GenerationChange, ADeleteMakesAGenerationThatTheDeletedAccountNeverHeld) {
    ASSERT_TRUE(deleteOfficer(*sessions.at("admin")));
    // The conversion made generation 1, so the first change makes 2. The step recorded is the
    // actor's, 10 for admin.
    EXPECT_EQ(query("SELECT generation, reason, made_at_step FROM key_generations WHERE "
                    "generation = 2"),
              (testing::Rows{{"2", "delete officer7", "10"}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM level_public_keys WHERE generation = 2"), "10");
    // One grant for each remaining account at its own step, plus the Megakey's at step 10 with an
    // empty username. The rows sort by kind first, which puts the Megakey last.
    EXPECT_EQ(query("SELECT kind, username, step FROM key_grants WHERE generation = 2 ORDER BY "
                    "kind, username"),
              (testing::Rows{{"account", "admin", "10"},
                             {"account", "analyst5", "5"},
                             {"account", "viewer1", "1"},
                             {"megakey", "", "10"}}));
    // An actor at step 10 can make all ten links at once, which is why no links are owed below.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_links WHERE generation = 2"), "10");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_work WHERE kind = 'links'"), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_grants WHERE username = 'officer7'"), "0");

    // A level 1 file is well within officer7's old step 7. A refusal therefore comes from the
    // generation the file is sealed under and not from the level.
    const std::int64_t later = addKeyedFile("after the delete", 1, "new for level one");
    EXPECT_EQ(sealOf(later).generation, 2);
    EXPECT_FALSE(opens(*sessions.at("officer7"), later))
        << "what the deleted account held opens nothing added afterwards";
    for (const auto& [name, password] : std::vector<std::pair<std::string, std::string>>{
             {"admin", "admin-pass"}, {"analyst5", "pass of five"}, {"viewer1", "pass of one"}}) {
        // A new login is needed here, because the sessions from SetUp hold no key of generation 2.
        auto session = logIn(name, password);
        ASSERT_TRUE(session) << name;
        EXPECT_TRUE(opens(**session, later)) << name;
    }
    EXPECT_TRUE(opens(*megakeySession(), later));
}

TEST_F(GenerationChange, CurrentMembersOpenOlderFilesThroughTheLinks) {
    ASSERT_TRUE(deleteOfficer(*sessions.at("admin")));
    for (const auto& [name, password, level] : testing::TestAccounts()) {
        if (name == "officer7") continue;
        auto session = logIn(name, password);
        ASSERT_TRUE(session) << name;
        std::vector<std::string> expected;
        for (const auto& file : testing::TestFiles()) {
            // An account should open the files whose step is at most its own: analyst5, at step 5,
            // gets those of steps 1 to 5. The names are gathered in the order of TestFiles(), and
            // the comparison below depends on that order.
            if (FileStep(file.level) <= *AccountStep(level)) expected.push_back(file.name);
        }
        EXPECT_EQ(openedExactly(**session), expected) << name;
    }
    EXPECT_EQ(openedExactly(*megakeySession()), allFileNames());
}

TEST_F(GenerationChange, ALoweredAccountOpensNothingNewAboveItsNewLevel) {
    ASSERT_TRUE(lowerOfficer(*sessions.at("admin")));
    // A single row must remain. Had the generation 1 grant at step 7 stayed, the next login could
    // still open the older files up to level 7.
    EXPECT_EQ(query("SELECT generation, step FROM key_grants WHERE username = 'officer7'"),
              (testing::Rows{{"2", "1"}}));
    // One file above the new level and one within it, both sealed under generation 2, so the two
    // results differ by step alone.
    const std::int64_t seven = addKeyedFile("new orders", 7, "sealed at seven");
    const std::int64_t one = addKeyedFile("new notes", 1, "sealed at one");
    auto lowered = logIn("officer7", "pass of seven");
    ASSERT_TRUE(lowered);
    EXPECT_FALSE(opens(**lowered, seven));
    EXPECT_TRUE(opens(**lowered, one));
    EXPECT_FALSE(opens(*sessions.at("officer7"), seven)) << "nor with the keys it held before";
    EXPECT_FALSE(opens(**lowered, ids.at("operations.pdf")))
        << "the links give it step 1 of the older generation only";
    // Sealed under generation 1 at step 1, so the lowered account reaches it from its generation 2
    // grant through the link at step 1.
    EXPECT_TRUE(opens(**lowered, ids.at("public-notes.txt")));
}

TEST_F(GenerationChange, AResetLeavesTheOldPasswordWithoutAnyGrant) {
    // The same salt must go into the key derivation and the users row. With a different one
    // stored, a login with the new password would derive another key and fail to unwrap.
    const Bytes salt = GenerateRandomBytes(kSaltSize);
    auto key = DeriveKey("after the reset", salt);
    ASSERT_TRUE(key);
    ASSERT_TRUE(change(
        "reset officer7",
        [&](sqlite3* conn) -> Status {
            // Runs before the UPDATE because it returns the wrapped key stored there. Admin's keys
            // are passed in, since the old password isn't available at a reset.
            auto wrapped = WrapForNewPassword(conn, "officer7", 7, *key, *sessions.at("admin"),
                                              "at reset", keyEvents);
            if (!wrapped) return std::unexpected(wrapped.error());
            return execute(conn,
                           "UPDATE users SET salt = ?, wrapped_key = ? WHERE username = "
                           "'officer7'",
                           toHex(salt), *wrapped);
        },
        *sessions.at("admin")));
    // The step is still 7, as a reset doesn't change the level, but the generation 1 grant is
    // gone.
    EXPECT_EQ(query("SELECT generation, step FROM key_grants WHERE username = 'officer7'"),
              (testing::Rows{{"2", "7"}}));
    EXPECT_FALSE(logIn("officer7", "pass of seven"));
    const std::int64_t later = addKeyedFile("after the reset", 7, "seven again");
    EXPECT_FALSE(opens(*sessions.at("officer7"), later));
    auto session = logIn("officer7", "after the reset");
    ASSERT_TRUE(session);
    EXPECT_TRUE(opens(**session, later));
    // An older file of level 7, reached with the new password through the generation 2 link at
    // step 7.
    EXPECT_TRUE(opens(**session, ids.at("operations.pdf")));
}

TEST_F(GenerationChange, AnAdministratorBelowTenLeavesTheHigherLinksOwed) {
    ASSERT_TRUE(deleteOfficer(*sessions.at("analyst5")));
    EXPECT_EQ(scalar("SELECT made_at_step FROM key_generations WHERE generation = 2"), "5");
    // A link needs the older key of its step, and analyst5 holds steps 1 to 5. The remaining five
    // are recorded as one key_work row starting at step 6.
    EXPECT_EQ(query("SELECT step FROM key_links WHERE generation = 2 ORDER BY step"),
              (testing::Rows{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}));
    EXPECT_EQ(query("SELECT kind, generation, from_step FROM key_work WHERE kind = 'links'"),
              (testing::Rows{{"links", "2", "6"}}));
    // The top account reaches the older files above 5 through its older grant until the links
    // are done; the Megakey through its grant of every generation.
    auto admin = logIn("admin", "admin-pass");
    ASSERT_TRUE(admin);
    EXPECT_EQ(openedExactly(**admin), allFileNames());
    EXPECT_EQ(openedExactly(*megakeySession()), allFileNames());
    const std::int64_t later = addKeyedFile("top, after", 10, "ten");
    EXPECT_TRUE(opens(**admin, later));
    EXPECT_FALSE(opens(*sessions.at("analyst5"), later));
}

TEST_F(GenerationChange, AnActorWithoutTheNewestGenerationIsToldToTryAgain) {
    const auto before = sessions.at("admin");
    ASSERT_TRUE(deleteOfficer(*before));
    // viewer1's session dates from SetUp and lacks generation 2, which admin's delete has just
    // made. The refusal is for holding old keys.
    auto stale = change(
        "lower analyst5",
        [](sqlite3* conn) {
            return execute(conn, "UPDATE users SET access_level = 1 WHERE username = 'analyst5'");
        },
        *sessions.at("viewer1"));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message, "the key generation changed meanwhile; try again");
    // The UPDATE had already run when the generation was refused. Level 5 here shows that the
    // transaction undid it, and the maximum of 2 below that no generation 3 was left behind.
    EXPECT_EQ(scalar("SELECT access_level FROM users WHERE username = 'analyst5'"), "5");
    EXPECT_EQ(scalar("SELECT MAX(generation) FROM key_generations"), "2");
}

TEST_F(GenerationChange, ASessionOpenedAnewHoldsTheNewGenerationWithoutThePassword) {
    const auto admin = sessions.at("admin");
    ASSERT_TRUE(deleteOfficer(*admin));
    const std::int64_t later = addKeyedFile("after the delete", 10, "ten, generation two");
    EXPECT_FALSE(opens(*admin, later)) << "the session opened before holds generation 1 only";
    // Takes a connection but no password: the new grants are read from the database and opened
    // with what the session already holds. It returns another session, and the old one keeps its
    // keys.
    auto reopened = admin->reopen(keyDatabase->connection());
    ASSERT_TRUE(reopened) << reopened.error().message;
    EXPECT_TRUE(opens(**reopened, later));
    EXPECT_EQ(openedExactly(**reopened), allFileNames());

    auto megakeyAgain = megakeySession()->reopen(keyDatabase->connection());
    ASSERT_TRUE(megakeyAgain);
    EXPECT_TRUE(opens(**megakeyAgain, later));
    auto officerAgain = sessions.at("officer7")->reopen(keyDatabase->connection());
    ASSERT_FALSE(officerAgain) << "the deleted account has no key pair left to open";
    EXPECT_EQ(officerAgain.error().message, "no key pair for officer7");
}

TEST_F(GenerationChange, ASessionOfTheOriginalFormatReopensAsItIs) {
    const auto session = MasterKeyOnly(masterKey);
    auto reopened = session->reopen(keyDatabase->connection());
    ASSERT_TRUE(reopened);
    // Compares pointers, not contents: with nothing to renew, reopen returns the very same object.
    EXPECT_EQ(reopened->get(), session.get());
}

TEST_F(GenerationChange, OwedWorkIsDoneByWhoeverHoldsTheKeysItNeeds) {
    ASSERT_TRUE(deleteOfficer(*sessions.at("analyst5")));
    EXPECT_EQ(query("SELECT kind, reason FROM key_work ORDER BY id"),
              (testing::Rows{{"links", "delete officer7"}}))
        << "the delete's generation answers the one the conversion's end owed";

    // Work beyond the caller's keys is not an error. The call succeeds with nothing done and one
    // row left, so it can be tried with any session.
    auto outOfReach = DoOwedWork(keyDatabase->connection(), *sessions.at("analyst5"), keyEvents);
    ASSERT_TRUE(outOfReach) << outOfReach.error().message;
    EXPECT_EQ(outOfReach->done, 0);
    EXPECT_EQ(outOfReach->left, 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_work"), "1");

    auto done = DoOwedWork(keyDatabase->connection(), *megakeySession(), keyEvents);
    ASSERT_TRUE(done) << done.error().message;
    // The count is of key_work rows, not links: one row covers steps 6 to 10, which brings the
    // five links already made to ten.
    EXPECT_EQ(done->done, 1);
    EXPECT_EQ(done->left, 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_work"), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_links WHERE generation = 2"), "10");
    EXPECT_EQ(scalar("SELECT MAX(generation) FROM key_generations"), "2");
    // With the links done, the newest grant alone reaches every older file at its step.
    auto admin = logIn("admin", "admin-pass");
    ASSERT_TRUE(admin);
    EXPECT_EQ(openedExactly(**admin), allFileNames());
}

TEST_F(GenerationChange, AnOwedGrantIsHandedOnOrDroppedWhenMoot) {
    // Rows written by hand for the two moot cases: 'gone' names no account, and analyst5 already
    // holds its grant of generation 1. Dropping them needs no strong keys, so viewer1 will do.
    ASSERT_TRUE(keyDatabase->inTransaction([](sqlite3* conn) {
        return execute(conn,
                       "INSERT INTO key_work (kind, generation, username, reason) VALUES "
                       "('grant', 1, 'gone', 'x'), ('grant', 1, 'analyst5', 'x')");
    }));
    auto done = DoOwedWork(keyDatabase->connection(), *sessions.at("viewer1"), keyEvents);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_work WHERE kind = 'grant'"), "0")
        << "an account gone, or one with its grant of that generation, owes nothing";
}

// Doesn't call convert(), so each test decides how far the conversion has come.
class GenerationChangeWhileConverting : public KeyedVaultFixture {};

TEST_F(GenerationChangeWhileConverting, IsOwedUntilTheConversionEnds) {
    // Makes generation 1 and its level keys but converts no files, which leaves the vault in the
    // middle of its conversion.
    ASSERT_TRUE(SetUpLevelKeys(*keyDatabase, megakeyDigest()));
    ASSERT_TRUE(keyDatabase->inTransaction([&](sqlite3* conn) -> Status {
        if (auto lowered = execute(conn,
                                   "UPDATE users SET access_level = 1 WHERE username = "
                                   "'officer7'");
            !lowered) {
            return lowered;
        }
        // Succeeds without making a generation, so the lowering is committed and the account
        // change isn't held up by the conversion.
        return ChangeGenerationAfter(conn, "lower officer7", "officer7", *megakeySession(),
                                     keyEvents);
    }));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_generations"), "1");
    // The row carries the reason 'owed' and not the text passed in: one generation after the
    // conversion will answer the change.
    EXPECT_EQ(query("SELECT kind, reason FROM key_work"), (testing::Rows{{"generation", "owed"}}));
}

}  // namespace
}  // namespace ark
