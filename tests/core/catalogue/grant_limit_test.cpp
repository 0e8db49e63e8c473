/*
 * Checks that an administrator can hand out access levels only up to its own, by either of two
 * routes that must agree: grantRefusal compares two numbers, while passwordResetRefusal first
 * looks the target account up in the catalogue. One table of cases drives both, so a refused case
 * must give the same message and audit suffix either way. A separate test covers the two outcomes
 * only the lookup can have: no such account, and a catalogue that cannot be read.
 */
#include "core/catalogue/grant_limit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "vault_fixture.h"

namespace ark {
namespace {

constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();

struct GrantCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::int64_t ownLevel;
    std::int64_t level;   // asked for a create, replacement or level change; held for a reset
    const char* refusal;  // nullptr: allowed
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const GrantCase& test, std::ostream* out) {
    *out << test.name;
}

// Each case both as a grant of the level and as the password reset of an account stored at it.
class GrantLimit : public testing::VaultFixture, public ::testing::WithParamInterface<GrantCase> {
  protected:
    // An account row as the catalogue holds it; a reset's check reads nothing else.
    void storeAccount(const std::string& name, std::int64_t level) {
        query(
            "INSERT INTO users (username, role, access_level, salt, wrapped_key) "
            "VALUES (?1, 'viewer', ?2, '00', '00')",
            {name, std::to_string(level)});
    }
};

TEST_P(GrantLimit, AnAdministratorGrantsAndResetsOnlyUpToItsOwnLevel) {
    const GrantCase& test = GetParam();
    storeAccount("target", test.level);
    const auto granted = grantRefusal(test.ownLevel, test.level);
    const auto reset = passwordResetRefusal(db(), test.ownLevel, "target");
    // Two layers: the outer result says whether the lookup worked, the inner optional holds the
    // refusal, and an empty one means the reset is allowed.
    ASSERT_TRUE(reset) << reset.error().message;
    if (test.refusal == nullptr) {
        EXPECT_FALSE(granted) << granted->message;
        EXPECT_FALSE(*reset) << (*reset)->message;
        return;
    }
    // The suffix names the administrator's level, not the one asked for: own level 5 asking for 7
    // gives ": above own level 5".
    const std::string suffix = ": above own level " + std::to_string(test.ownLevel);
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->message, test.refusal);
    EXPECT_EQ(granted->auditSuffix, suffix);
    ASSERT_TRUE(*reset);
    EXPECT_EQ((*reset)->message, test.refusal);
    EXPECT_EQ((*reset)->auditSuffix, suffix);
}

// The rows sit on the edges of the rule. Own level 7 may give 7 but not 8, yet own level 10 may
// give 12 and even the highest 64-bit number, so a plain "greater than own" comparison would fail
// here. The rows with the lowest number would expose a check done by subtraction, since 1 minus
// that number overflows.
INSTANTIATE_TEST_SUITE_P(
    Levels, GrantLimit,
    ::testing::Values(
        GrantCase{"Level1GivesItsOwn", 1, 1, nullptr},
        GrantCase{"Level1GivesNoInternal", 1, 5, "cannot grant level 5 above your own level 1"},
        GrantCase{"Level5GivesPublic", 5, 1, nullptr},
        GrantCase{"Level5GivesItsOwn", 5, 5, nullptr},
        GrantCase{"Level5GivesNoSecret", 5, 7, "cannot grant level 7 above your own level 5"},
        GrantCase{"Level7GivesInternal", 7, 5, nullptr},
        GrantCase{"Level7GivesItsOwn", 7, 7, nullptr},
        GrantCase{"Level7GivesNoEight", 7, 8, "cannot grant level 8 above your own level 7"},
        GrantCase{"Level7GivesNoTopSecret", 7, 10, "cannot grant level 10 above your own level 7"},
        GrantCase{"Level7GivesNoTwelve", 7, 12, "cannot grant level 12 above your own level 7"},
        GrantCase{"Level10GivesItsOwn", 10, 10, nullptr},
        GrantCase{"Level10GivesTwelveAsTen", 10, 12, nullptr},
        GrantCase{"Level10GivesTheHighestNumber", 10, kHighest, nullptr},
        GrantCase{"MegakeyAdminGivesTopSecret", kMegakeyAdminLevel, 10, nullptr},
        GrantCase{"MegakeyAdminGivesTwelve", kMegakeyAdminLevel, 12, nullptr},
        GrantCase{"Level12GivesTen", 12, 10, nullptr},
        GrantCase{"Level12GivesEleven", 12, 11, nullptr},
        // Zero and below hold no level key: anyone may give them, and they give nothing more.
        GrantCase{"Level7GivesZero", 7, 0, nullptr},
        GrantCase{"Level1GivesANegativeLevel", 1, -5, nullptr},
        GrantCase{"Level0GivesZero", 0, 0, nullptr},
        GrantCase{"Level0GivesANegativeLevel", 0, -1, nullptr},
        GrantCase{"Level0GivesNoPublic", 0, 1, "cannot grant level 1 above your own level 0"},
        GrantCase{"NegativeLevelGivesNoPublic", -3, 1,
                  "cannot grant level 1 above your own level -3"},
        GrantCase{"LowestNumberGivesItsOwn", kLowest, kLowest, nullptr},
        GrantCase{"LowestNumberGivesNoPublic", kLowest, 1,
                  "cannot grant level 1 above your own level -9223372036854775808"}),
    [](const auto& info) { return std::string(info.param.name); });

class PasswordResetRefusal : public testing::VaultFixture {};

// The reset itself reports an unknown name; a lookup that fails is no permission.
TEST_F(PasswordResetRefusal, AnUnknownNameIsLeftToTheResetAndAnUnreadableCatalogueFails) {
    const auto unknown = passwordResetRefusal(db(), 1, "nobody");
    ASSERT_TRUE(unknown) << unknown.error().message;
    EXPECT_FALSE(*unknown);

    // With the table gone the query itself fails. Own level 10 and the name from above leave the
    // unreadable table as the only cause of the failure.
    query("ALTER TABLE users RENAME TO users_away");
    EXPECT_FALSE(passwordResetRefusal(db(), 10, "nobody"));
    query("ALTER TABLE users_away RENAME TO users");
}

}  // namespace
}  // namespace ark
