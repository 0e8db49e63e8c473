/*
 * Checks the counts reported on a vault's conversion at three points: before setup, after setup,
 * and after a change of generation. Each test brings the fixture's vault to that point and then
 * reads the status anew.
 */
#include "core/keys/level_keys_status.h"

#include <gtest/gtest.h>

#include "keyed_vault_fixture.h"

namespace ark::testing {
namespace {

class LevelKeysStatusTest : public KeyedVaultFixture {
  protected:
    // Reads by the path of the database and not through the fixture's open connection.
    LevelKeysStatus status() {
        auto read = ReadLevelKeysStatus(storageDir() / kDatabaseFileName);
        EXPECT_TRUE(read) << read.error().message;
        return read ? *read : LevelKeysStatus{};
    }
};

TEST_F(LevelKeysStatusTest, TheOriginalFormatCountsNothing) {
    const LevelKeysStatus original = status();
    EXPECT_FALSE(original.converted());
    // Zero although seven such files exist: before setup they are not counted as work left.
    EXPECT_EQ(original.originalFormat, 0);
    EXPECT_EQ(original.olderGenerations, 0);
    EXPECT_TRUE(original.waitingLogins.empty());
}

TEST_F(LevelKeysStatusTest, ASetUpVaultCountsEveryRowAndEveryAccount) {
    ASSERT_TRUE(SetUpLevelKeys(*keyDatabase, megakeyDigest()));
    const LevelKeysStatus converting = status();
    EXPECT_EQ(converting.state, "converting");
    EXPECT_EQ(converting.originalFormat, std::int64_t(TestFiles().size()));
    EXPECT_EQ(converting.olderGenerations, 0);
    EXPECT_EQ(converting.waitingLogins,
              (std::vector<std::string>{"admin", "analyst5", "officer7", "viewer1"}));
}

// The seven converted files fall behind when the deletion leads to a new generation. officer7 has
// logged in and viewer1 is gone, so two accounts still wait.
TEST_F(LevelKeysStatusTest, AfterAGenerationChangeTheOlderFilesAndTheStillWaitingAreCounted) {
    ASSERT_TRUE(convert().finished);
    (void)keyedSession("officer7", "pass of seven");
    ASSERT_TRUE(db().DeleteUser("viewer1", *megakeySession()));
    // Sealed to the current generation, so the older count stays at seven and not eight.
    addKeyedFile("after the delete", 5, "sealed to the new generation");

    const LevelKeysStatus keyed = status();
    EXPECT_EQ(keyed.state, "keyed");
    EXPECT_EQ(keyed.originalFormat, 0);
    EXPECT_EQ(keyed.olderGenerations, std::int64_t(TestFiles().size()));
    EXPECT_EQ(keyed.waitingLogins, (std::vector<std::string>{"admin", "analyst5"}));
}

}  // namespace
}  // namespace ark::testing
