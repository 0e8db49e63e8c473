/*
 * Checks what happens to an account's keys when its password is set, its level changes or its keys
 * are dropped. The fixture's helpers change the users row and the key rows in one transaction,
 * then the tests log in and compare the files that open with those the level allows. The same
 * changes are tried in three states of the vault: converted to level keys, set up for them but not
 * yet converted, and still in the original format. What a session can open, not just what the
 * tables say, decides most tests.
 */
#include <gtest/gtest.h>

#include "core/catalogue/sqlite_statement.h"
#include "core/keys/account_key_changes.h"
#include "core/keys/first_login.h"
#include "core/keys/level_keys.h"
#include "core/keys/owed_work.h"
#include "keyed_vault_fixture.h"

namespace ark {
namespace {

using testing::KeyedVaultFixture;
using testing::TestFiles;

// Differs from the passwords the fixture's accounts start with, so a login with it proves that the
// change took effect.
constexpr char kNewPassword[] = "a new password";

// The names an account at this level should be able to open. Levels are compared as steps, and a
// level without a step yields an empty list.
std::vector<std::string> FilesUpToLevel(std::int64_t level) {
    std::vector<std::string> names;
    const auto step = AccountStep(level);
    for (const auto& file : TestFiles()) {
        if (step && FileStep(file.level) <= *step) names.push_back(file.name);
    }
    return names;
}

class AccountKeyChanges : public KeyedVaultFixture {
  protected:
    // Sets the password of name (made when absent) at level, as the catalogue's account change
    // does: the users row and the key rows in one transaction.
    Status setPassword(const std::string& name, std::int64_t level, const VaultKeys& actor) {
        // The salt stored in the users row must be the one the key was derived from, or the next
        // login derives another key and cannot unwrap anything.
        const Bytes salt = GenerateRandomBytes(kSaltSize);
        auto key = DeriveKey(kNewPassword, salt);
        if (!key) return std::unexpected(key.error());
        // An error returned from here undoes the whole transaction, so a refused grant leaves
        // neither a user nor key rows behind.
        return keyDatabase->inTransaction([&](sqlite3* conn) -> Status {
            auto wrapped =
                WrapForNewPassword(conn, name, level, *key, actor, "at creation", keyEvents);
            if (!wrapped) return std::unexpected(wrapped.error());
            // REPLACE lets one statement serve both for a new account and for a reset of an
            // existing one.
            return execute(conn,
                           "INSERT OR REPLACE INTO users (username, role, access_level, salt, "
                           "wrapped_key) VALUES (?, 'user', ?, ?, ?)",
                           name, level, toHex(salt), *wrapped);
        });
    }

    // The old level comes from the caller and is not read from the users row, so from must match
    // what the account holds now.
    Status setLevel(const std::string& name, std::int64_t from, std::int64_t to,
                    const VaultKeys& actor) {
        return keyDatabase->inTransaction([&](sqlite3* conn) -> Status {
            if (auto changed = RegrantForLevel(conn, name, from, to, actor, keyEvents); !changed) {
                return changed;
            }
            return execute(conn, "UPDATE users SET access_level = ? WHERE username = ?", to, name);
        });
    }
};

TEST_F(AccountKeyChanges, AnAccountMadeInAKeyedVaultOpensUpToItsLevel) {
    convert();
    const auto admin = keyedSession("admin", "admin-pass");
    ASSERT_TRUE(setPassword("newbie", 5, *admin));
    // One grant covers the lower levels too: a single row at step 5 opens each file up to that
    // step.
    EXPECT_EQ(query("SELECT generation, step FROM key_grants WHERE username = 'newbie'"),
              (testing::Rows{{"1", "5"}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM account_keys WHERE username = 'newbie'"), "1");
    auto session = logIn("newbie", kNewPassword);
    ASSERT_TRUE(session) << session.error().message;
    // In a converted vault an account works through its grant alone, so the session must not
    // expose a master key.
    EXPECT_EQ((*session)->masterKey(), nullptr);
    EXPECT_EQ(openedExactly(**session), FilesUpToLevel(5));
}

TEST_F(AccountKeyChanges, AResetGivesANewKeyPairAndTheOldPasswordOpensNothing) {
    convert();
    const auto admin = keyedSession("admin", "admin-pass");
    (void)keyedSession("officer7", "pass of seven");
    // The login just before gives officer7 its first key pair; without it there would be no old
    // public key to compare with.
    const std::string oldPublicKey =
        scalar("SELECT public_key FROM account_keys WHERE username = 'officer7'");
    ASSERT_TRUE(setPassword("officer7", 7, *admin));
    EXPECT_NE(scalar("SELECT public_key FROM account_keys WHERE username = 'officer7'"),
              oldPublicKey);
    EXPECT_FALSE(logIn("officer7", "pass of seven"));
    auto session = logIn("officer7", kNewPassword);
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ(openedExactly(**session), FilesUpToLevel(7));
}

// Here analyst5 has not logged in since the conversion. The reset supplies a password key, so the
// pending grant can become an "account" grant without waiting for a first login.
TEST_F(AccountKeyChanges, AResetOfAWaitingAccountGivesItsKeyPairAtOnce) {
    convert();
    const auto admin = keyedSession("admin", "admin-pass");
    ASSERT_TRUE(setPassword("analyst5", 5, *admin));
    EXPECT_EQ(query("SELECT kind, generation, step FROM key_grants WHERE username = 'analyst5'"),
              (testing::Rows{{"account", "1", "5"}}));
    auto session = logIn("analyst5", kNewPassword);
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ((*session)->masterKey(), nullptr);
    EXPECT_EQ(openedExactly(**session), FilesUpToLevel(5));
}

// An actor passes on keys from its own session, so analyst5 can make an account at level 5 but not
// at 7. The refusal must leave no trace in the users or key tables.
TEST_F(AccountKeyChanges, AnActorCannotHandOnALevelItDoesNotHold) {
    convert();
    const auto analyst = keyedSession("analyst5", "pass of five");
    auto refused = setPassword("newbie", 7, *analyst);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "no key of level 7 to hand on");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM users WHERE username = 'newbie'"), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM account_keys WHERE username = 'newbie'"), "0");
    EXPECT_TRUE(setPassword("newbie", 5, *analyst));
}

struct LevelChange {
    std::int64_t from;
    std::int64_t to;
    std::string_view name;
};

class KeyedLevelChange : public AccountKeyChanges,
                         public ::testing::WithParamInterface<LevelChange> {};

// Whether the level goes up or down, the old grant is replaced rather than joined by a second one.
// For the change from 5 to 0 the one remaining row has a NULL step, which COALESCE shows as
// "none", and no file opens.
TEST_P(KeyedLevelChange, LeavesOneGrantAtTheNewStep) {
    const auto [from, to, name] = GetParam();
    convert();
    const auto admin = keyedSession("admin", "admin-pass");
    ASSERT_TRUE(setPassword("mover", from, *admin));
    ASSERT_TRUE(setLevel("mover", from, to, *admin));
    const auto step = AccountStep(to);
    EXPECT_EQ(query("SELECT generation, COALESCE(step, 'none') FROM key_grants WHERE username = "
                    "'mover'"),
              (testing::Rows{{"1", step ? std::to_string(*step) : "none"}}));
    auto session = logIn("mover", kNewPassword);
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ(openedExactly(**session), FilesUpToLevel(to));
}

INSTANTIATE_TEST_SUITE_P(Levels, KeyedLevelChange,
                         ::testing::Values(LevelChange{5, 7, "raise"}, LevelChange{7, 1, "lower"},
                                           LevelChange{5, 0, "toNoLevel"},
                                           LevelChange{0, 10, "fromNoLevel"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pending grant was made for level 5 and is dropped when the level becomes 7. The first login
// then finds no grant to convert and queues the work for a session that holds the needed key.
TEST_F(AccountKeyChanges, AWaitingAccountWhoseLevelChangesLosesItsPendingGrant) {
    convert();
    const auto admin = keyedSession("admin", "admin-pass");
    ASSERT_TRUE(setLevel("analyst5", 5, 7, *admin));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_grants WHERE username = 'analyst5'"), "0");
    const StoredAccount waiting = storedAccount("analyst5");
    ASSERT_TRUE(ConvertAtFirstLogin(keyDatabase->connection(), waiting,
                                    passwordKey(waiting, "pass of five"), masterKey, keyEvents));
    EXPECT_EQ(query("SELECT kind, generation, username FROM key_work"),
              (testing::Rows{{"grant", "1", "analyst5"}}));

    // A session that cannot reach the level leaves the work in the queue and still returns without
    // an error, so another session can take it up.
    auto outOfReach =
        DoOwedWork(keyDatabase->connection(), *keyedSession("viewer1", "pass of one"), keyEvents);
    ASSERT_TRUE(outOfReach);
    EXPECT_EQ(outOfReach->left, 1) << "level 7 is above what viewer1 holds";
    // The admin session reaches level 7 and settles the queued grant, after which a plain login of
    // analyst5 opens the files.
    auto done = DoOwedWork(keyDatabase->connection(), *admin, keyEvents);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->done, 1);
    auto session = logIn("analyst5", "pass of five");
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ(openedExactly(**session), FilesUpToLevel(7));
}

TEST_F(AccountKeyChanges, WhileConvertingAccountsKeepTheMasterKeyAndAPendingGrant) {
    // Sets up the level keys without converting the files or accounts, which leaves the vault
    // halfway between the formats.
    ASSERT_TRUE(SetUpLevelKeys(*keyDatabase, megakeyDigest()));
    const auto megakeyKeys = megakeySession();
    ASSERT_TRUE(setPassword("newbie", 7, *megakeyKeys));
    EXPECT_EQ(query("SELECT kind, generation, step FROM key_grants WHERE username = 'newbie'"),
              (testing::Rows{{"pending", "1", "7"}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM account_keys"), "0");
    // A pending grant follows the level by moving its step from 7 to 1, unlike in a converted
    // vault, where the grant of a waiting account is dropped.
    ASSERT_TRUE(setLevel("newbie", 7, 1, *megakeyKeys));
    EXPECT_EQ(query("SELECT kind, generation, step FROM key_grants WHERE username = 'newbie'"),
              (testing::Rows{{"pending", "1", "1"}}));
    auto session = logIn("newbie", kNewPassword);
    ASSERT_TRUE(session) << session.error().message;
    ASSERT_NE((*session)->masterKey(), nullptr);
    EXPECT_EQ(*(*session)->masterKey(), masterKey);
    // Rows of the original format still open with the master key.
    EXPECT_EQ(openedExactly(**session), allFileNames());
}

// Without level keys a change of level has no effect on what opens: the account holds the master
// key, so even at level 1 each test file opens.
TEST_F(AccountKeyChanges, InTheOriginalFormatOnlyTheMasterKeyIsWrapped) {
    ASSERT_TRUE(setPassword("newbie", 7, *MasterKeyOnly(masterKey)));
    ASSERT_TRUE(setLevel("newbie", 7, 1, *MasterKeyOnly(masterKey)));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_grants"), "0");
    auto session = logIn("newbie", kNewPassword);
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ(openedExactly(**session), allFileNames());
}

// Both accounts log in first so that each has a key pair and a grant to lose. The megakey's grant
// belongs to no account and must outlast the drop as well.
TEST_F(AccountKeyChanges, DroppingAnAccountsKeysLeavesTheOthers) {
    convert();
    (void)keyedSession("officer7", "pass of seven");
    (void)keyedSession("analyst5", "pass of five");
    ASSERT_TRUE(DropAccountKeys(keyDatabase->connection(), "officer7"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_grants WHERE username = 'officer7'"), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM account_keys WHERE username = 'officer7'"), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_grants WHERE username = 'analyst5'"), "1");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_grants WHERE kind = 'megakey'"), "1");
}

}  // namespace
}  // namespace ark
