/*
 * Runs account operations against a DBManager with one listener attached and checks which account
 * name the listener hears and what the database holds at that moment. Each parameterised case
 * starts from a new database with the viewer "carol", subscribes, applies one change and compares
 * the notes the listener took. The last test drives AccountWatch directly, without a database, to
 * show how long a subscription lasts.
 */
#include "core/catalogue/account_watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/catalogue/database.h"
#include "core/crypto/crypto.h"
#include "vault_fixture.h"

namespace ark {
namespace {

using ark::testing::TempDir;

// One operation on a database that already holds carol. The listener must hear expectedName, which
// differs from carol only where the operation adds somebody else.
struct AccountChange {
    const char* name;
    std::function<Status(DBManager&, const VaultKeys&)> change;
    std::string expectedName;
    std::string carolsRoleAfter;  // "gone" once deleted
};

class AccountChangesTest : public ::testing::TestWithParam<AccountChange> {};

// Every operation that can make a verified password or a known role stale names the account.
TEST_P(AccountChangesTest, NameTheAccountAfterTheChange) {
    TempDir folder;
    auto db = InitDB(folder.path());
    ASSERT_TRUE(db) << db.error().message;
    const VaultKeys::Snapshot keys = MasterKeyOnly(GenerateSecretBytes(kKeySize));
    // Carol is added before the subscription starts, so her own creation does not show up among
    // the names heard.
    ASSERT_TRUE((*db)->AddUser("carol", "carol-pass", "viewer", 5, *keys));

    std::vector<std::string> named;
    std::vector<std::string> rolesSeen;
    // The subscription has to stay in a variable until the change is made: once it is destroyed
    // the listener hears nothing more.
    auto subscription = (*db)->WatchAccountChanges([&](std::string_view username) {
        named.emplace_back(username);
        // The change is already stored when the listener hears of it.
        auto account = (*db)->FindAccount("carol");
        // A lookup that fails gives "gone" just as a missing account does, so the cases that
        // expect a role also prove that the lookup worked.
        rolesSeen.push_back(account && *account ? (*account)->user.Role : "gone");
    });
    ASSERT_TRUE(GetParam().change(**db, *keys));
    // Whole vectors are compared, so a second notice for one change fails the test just as a
    // missing one does.
    EXPECT_EQ(named, std::vector<std::string>{GetParam().expectedName});
    EXPECT_EQ(rolesSeen, std::vector<std::string>{GetParam().carolsRoleAfter});
}

INSTANTIATE_TEST_SUITE_P(
    Operations, AccountChangesTest,
    ::testing::Values(AccountChange{"Reset",
                                    [](DBManager& db, const VaultKeys& keys) {
                                        return db.ResetUserPassword("carol", "new-pass", keys);
                                    },
                                    "carol", "viewer"},
                      AccountChange{"RoleChange",
                                    [](DBManager& db, const VaultKeys& keys) {
                                        return db.UpdateUserAccess("carol", "admin", 10, keys);
                                    },
                                    "carol", "admin"},
                      AccountChange{"Delete",
                                    [](DBManager& db, const VaultKeys& keys) {
                                        return db.DeleteUser("carol", keys);
                                    },
                                    "carol", "gone"},
                      AccountChange{"Replace",
                                    [](DBManager& db, const VaultKeys& keys) {
                                        // The role stays "viewer" here, so only the notice itself
                                        // shows that the password and the level were replaced.
                                        return db.AddUser("carol", "other-pass", "viewer", 1, keys);
                                    },
                                    "carol", "viewer"},
                      AccountChange{"Add",
                                    [](DBManager& db, const VaultKeys& keys) {
                                        return db.AddUser("dave", "dave-pass", "viewer", 1, keys);
                                    },
                                    "dave", "viewer"},
                      // The first administrator may take the name of an account that is not one.
                      AccountChange{"Setup",
                                    [](DBManager& db, const VaultKeys&) -> Status {
                                        auto megakey =
                                            db.SetupFirstAdminWithMegakey("carol", "admin-pass");
                                        // The Megakey in a successful result is dropped; only
                                        // success or the error is passed on as a Status.
                                        if (!megakey) return std::unexpected(megakey.error());
                                        return {};
                                    },
                                    "carol", "admin"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccountWatch, AnEndedSubscriptionHearsNothing) {
    AccountWatch watch;
    std::vector<std::string> heard;
    {
        auto subscription =
            watch.subscribe([&](std::string_view username) { heard.emplace_back(username); });
        watch.changed("first");
        // Moving hands the registration over: "second" is still heard, and heard once. It then
        // ends with the inner block, where moved is destroyed, so "third" is not.
        AccountWatch::Subscription moved = std::move(subscription);
        watch.changed("second");
    }
    watch.changed("third");
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace ark
