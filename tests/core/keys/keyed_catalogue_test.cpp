/*
 * Runs logins, listings, imports and account changes on a freshly converted vault and checks who
 * can open what afterwards. A login returns a snapshot of keys, and that snapshot decides which
 * names a listing shows and which files open. Deleting, lowering or resetting an account adds a
 * key generation, so a snapshot taken earlier lacks the newest one until the keys are reopened or
 * the account logs in again.
 */
#include <gtest/gtest.h>

#include "core/files/file_import.h"
#include "core/keys/level_keys.h"
#include "keyed_vault_fixture.h"

namespace ark {
namespace {

using testing::KeyedVaultFixture;
using testing::TestFiles;

// The catalogue's own operations on a vault converted with the Megakey.
class KeyedCatalogue : public KeyedVaultFixture {
  protected:
    void SetUp() override {
        // The base fixture has to build the vault before it can be converted.
        KeyedVaultFixture::SetUp();
        convert();
    }

    VaultKeys::Snapshot authenticate(std::string_view name, std::string_view password) {
        auto unlocked = db().Authenticate(name, password);
        // EXPECT, not ASSERT, because ASSERT returns without a value. A failed login is recorded
        // and gives a null snapshot.
        EXPECT_TRUE(unlocked) << name << ": " << unlocked.error().message;
        return unlocked ? unlocked->keys : nullptr;
    }

    // The names the catalogue lists for keys, every level shown.
    std::vector<std::string> listedNames(const VaultKeys& keys) {
        auto files = db().GetFiles(1000, keys);
        EXPECT_TRUE(files) << files.error().message;
        std::vector<std::string> names;
        for (const auto& file : files.value_or(std::vector<FileRecord>{})) {
            names.push_back(file.OriginalName);
        }
        // Sorted here and in namesUpTo, so the comparison does not depend on the listing's order.
        std::ranges::sort(names);
        return names;
    }

    std::vector<std::string> namesUpTo(std::int64_t level, std::int64_t extraLocked = 0) {
        std::vector<std::string> names;
        for (const auto& file : TestFiles()) {
            // A file above the account's step still counts, under kLockedName, so the list keeps
            // its length. For level 5 a file at step 7 is locked and one at 5 is named. The level
            // must be at least 1, as AccountStep has no value below that.
            names.push_back(FileStep(file.level) <= *AccountStep(level) ? file.name
                                                                        : std::string(kLockedName));
        }
        for (std::int64_t i = 0; i < extraLocked; ++i) names.emplace_back(kLockedName);
        std::ranges::sort(names);
        return names;
    }

    std::int64_t import(const VaultKeys& keys, const std::string& name, std::int64_t level) {
        const auto source = dir.path() / name;
        std::ofstream(source, std::ios::binary) << "contents of " << name;
        auto imported = ImportFile(db(), keys, source, level);
        EXPECT_TRUE(imported) << imported.error().message;
        return imported ? imported->id : 0;
    }
};

TEST_F(KeyedCatalogue, AWaitingAccountsFirstLoginGivesItsKeyPairAndItListsUpToItsLevel) {
    // Read before the login, which replaces the stored wrapping.
    const std::string before = scalar("SELECT wrapped_key FROM users WHERE username = 'analyst5'");
    auto unlocked = db().Authenticate("analyst5", "pass of five");
    ASSERT_TRUE(unlocked) << unlocked.error().message;
    EXPECT_NE(unlocked->credential, before);
    EXPECT_EQ(unlocked->credential,
              scalar("SELECT wrapped_key FROM users WHERE username = 'analyst5'"));
    EXPECT_EQ(unlocked->keys->masterKey(), nullptr);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM account_keys WHERE username = 'analyst5'"), "1");
    EXPECT_EQ(listedNames(*unlocked->keys), namesUpTo(5));

    auto again = db().Authenticate("analyst5", "pass of five");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->credential, unlocked->credential) << "converted once only";
    EXPECT_FALSE(db().Authenticate("analyst5", "pass of six"));
}

TEST_F(KeyedCatalogue, TheMegakeyListsEverything) {
    auto keys = db().RecoverWithMegakey(megakey);
    ASSERT_TRUE(keys) << keys.error().message;
    EXPECT_NE((*keys)->masterKey(), nullptr);
    EXPECT_EQ(listedNames(**keys), namesUpTo(10));
}

TEST_F(KeyedCatalogue, ImportsAreKeyedAndSealedAboveTheImportersOwnLevel) {
    const auto analyst = authenticate("analyst5", "pass of five");
    // The analyst holds keys up to step 5 only, but sealing to step 10 needs just that step's
    // public key. So the import works and the importer cannot read the file back.
    const std::int64_t high = import(*analyst, "upload at ten.txt", 10);
    const std::int64_t own = import(*analyst, "upload at five.txt", 5);
    EXPECT_EQ(sealOf(high).step, 10);
    EXPECT_EQ(sealOf(own).generation, 1);
    EXPECT_FALSE(openFile(*analyst, high)) << "it cannot open what it sealed above its level";
    EXPECT_TRUE(openFile(*analyst, own));
    const auto admin = authenticate("admin", "admin-pass");
    ASSERT_TRUE(openFile(*admin, high));
    EXPECT_EQ(openFile(*admin, high)->contents, "contents of upload at ten.txt");
}

TEST_F(KeyedCatalogue, AnAccountMadeByAnAdministratorIsKeyedAtOnce) {
    const auto admin = authenticate("admin", "admin-pass");
    ASSERT_TRUE(db().AddUser("newbie", "newbie pass", "viewer", 7, *admin));
    // The grant is there before newbie has logged in, unlike a converted account, which gets its
    // key pair at its first login.
    EXPECT_EQ(query("SELECT generation, step FROM key_grants WHERE username = 'newbie'"),
              (testing::Rows{{"1", "7"}}));
    const auto newbie = authenticate("newbie", "newbie pass");
    EXPECT_EQ(newbie->masterKey(), nullptr);
    EXPECT_EQ(listedNames(*newbie), namesUpTo(7));
}

TEST_F(KeyedCatalogue, ADeleteMakesANewGenerationAndTheOthersStillOpenEverything) {
    const auto admin = authenticate("admin", "admin-pass");
    (void)authenticate("officer7", "pass of seven");
    ASSERT_TRUE(db().DeleteUser("officer7", *admin));
    EXPECT_EQ(query("SELECT generation, reason FROM key_generations ORDER BY generation"),
              (testing::Rows{{"1", "conversion"}, {"2", "delete officer7"}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM account_keys WHERE username = 'officer7'"), "0");
    // admin is the snapshot from before the delete, yet the file is sealed to generation 2.
    // Sealing follows the vault's current generation, not the newest one in the snapshot.
    const std::int64_t later = import(*admin, "after the delete.txt", 7);
    EXPECT_EQ(sealOf(later).generation, 2);
    const auto adminAgain = authenticate("admin", "admin-pass");
    EXPECT_EQ(listedNames(*adminAgain).size(), TestFiles().size() + 1);
    EXPECT_TRUE(openFile(*adminAgain, later));
}

TEST_F(KeyedCatalogue, ALoweringAndAResetMakeGenerationsOfTheirOwn) {
    const auto admin = authenticate("admin", "admin-pass");
    (void)authenticate("officer7", "pass of seven");
    ASSERT_TRUE(db().UpdateUserAccess("officer7", "user", 1, *admin));
    const auto lowered = authenticate("officer7", "pass of seven");
    EXPECT_EQ(listedNames(*lowered), namesUpTo(1));

    // The lowering made generation 2 after admin's keys were opened, so they are reopened from the
    // database first. The temporary snapshot lives until the call returns.
    ASSERT_TRUE(db().ResetUserPassword("officer7", "reset pass",
                                       *admin->reopen(keyDatabase->connection()).value()));
    EXPECT_EQ(
        query("SELECT generation, reason FROM key_generations ORDER BY generation"),
        (testing::Rows{{"1", "conversion"}, {"2", "lower officer7"}, {"3", "reset officer7"}}));
    EXPECT_FALSE(db().Authenticate("officer7", "pass of seven"));
    const auto reset = authenticate("officer7", "reset pass");
    EXPECT_EQ(listedNames(*reset), namesUpTo(1));
}

TEST_F(KeyedCatalogue, ARaiseNeedsNoNewGeneration) {
    const auto admin = authenticate("admin", "admin-pass");
    (void)authenticate("viewer1", "pass of one");
    ASSERT_TRUE(db().UpdateUserAccess("viewer1", "user", 7, *admin));
    // A raise takes nothing away from the account, so the current generation stays in use and the
    // account only has to be given the higher step.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_generations"), "1");
    EXPECT_EQ(listedNames(*authenticate("viewer1", "pass of one")), namesUpTo(7));
}

TEST_F(KeyedCatalogue, AChangeByAStaleSessionIsRetriedWithItsKeysOpenedAnew) {
    const auto admin = authenticate("admin", "admin-pass");
    (void)authenticate("officer7", "pass of seven");
    (void)authenticate("analyst5", "pass of five");
    ASSERT_TRUE(db().DeleteUser("officer7", *admin));
    // admin's session still holds generation 1 only.
    const Status lowered = db().UpdateUserAccess("analyst5", "user", 1, *admin);
    ASSERT_TRUE(lowered) << lowered.error().message;
    // Made at step 10 with 10 links, one for each step, so the retry used the administrator's full
    // reach and left no links owed.
    EXPECT_EQ(query("SELECT generation, made_at_step FROM key_generations WHERE generation = 3"),
              (testing::Rows{{"3", "10"}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_links WHERE generation = 3"), "10");
}

}  // namespace
}  // namespace ark
