/*
 * Exercises the life of accounts through DBManager: first setup, login, password reset,
 * replacement, deletion and recovery with the Megakey. Tests that need a complete vault call
 * setUpVault, which stores an administrator and recovers the keys; others add accounts directly
 * under a fixed master key. Results are checked both through the API and by reading the users and
 * config tables with plain SQL. The later tests cover setup itself: when it must be refused, that
 * it writes both rows or none, and that two concurrent setups yield one Megakey.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/catalogue/account_name.h"
#include "core/catalogue/database.h"
#include "core/crypto/crypto.h"
#include "vault_fixture.h"

namespace ark {
namespace {

using ::testing::MatchesRegex;
using testing::Rows;

constexpr char kNoRows[] = "sql: no rows in result set";
constexpr char kAdminPassword[] = "correct horse";
// A fixed master key for tests that add accounts without running the setup. The same snapshot
// serves to wrap and to compare, so an unlocked key can be checked byte for byte.
const VaultKeys::Snapshot kAccountsKeys = MasterKeyOnly(SecretBytes(kKeySize, 0x4d));

// The members megakey and keys stay empty until setUpVault has run; a test that skips it must not
// dereference keys.
class Accounts : public testing::VaultFixture {
  protected:
    // Runs the first-run setup for "admin" and keeps the Megakey and the keys it opens.
    void setUpVault() {
        auto handedOut = db().SetupFirstAdminWithMegakey("admin", kAdminPassword);
        ASSERT_TRUE(handedOut) << handedOut.error().message;
        megakey = std::move(*handedOut);
        // Recovering right away takes the master key from the Megakey's wrapping, so tests can
        // compare it with the one a password opens.
        auto recovered = db().RecoverWithMegakey(megakey);
        ASSERT_TRUE(recovered) << recovered.error().message;
        keys = std::move(*recovered);
    }

    // Turns a login into one comparable string: "no error" on success, otherwise the error's
    // message.
    std::string errorOf(std::string_view username, std::string_view password) {
        auto unlocked = db().Authenticate(username, password);
        return unlocked ? "no error" : unlocked.error().message;
    }

    // Every column is selected, so comparing two results also catches a changed salt or wrapped
    // key.
    Rows accountRows() { return query("SELECT * FROM users ORDER BY username"); }
    Rows configRows() { return query("SELECT * FROM config"); }

    SecretBytes megakey;
    VaultKeys::Snapshot keys;
};

TEST_F(Accounts, SetupMakesAnAdministratorWhosePasswordOpensTheMegakeysMasterKey) {
    ASSERT_FALSE(db().HasAdmin());
    ASSERT_FALSE(db().HasMegakey());
    setUpVault();
    EXPECT_EQ(megakey.size(), kMegakeySize);
    EXPECT_EQ(keys->masterKey()->size(), kKeySize);
    EXPECT_TRUE(db().HasAdmin());
    EXPECT_TRUE(db().HasMegakey());

    auto unlocked = db().Authenticate("admin", kAdminPassword);
    ASSERT_TRUE(unlocked) << unlocked.error().message;
    EXPECT_EQ(unlocked->user.Username, "admin");
    EXPECT_EQ(unlocked->user.Role, "admin");
    EXPECT_EQ(unlocked->user.AccessLevel, 10);
    // The password and the Megakey each open a wrapping of their own, one in users and one in
    // config; both must give the same master key.
    EXPECT_EQ(*unlocked->keys->masterKey(), *keys->masterKey());

    const Rows users = query("SELECT username, role, access_level, salt, wrapped_key FROM users");
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0][0], "admin");
    EXPECT_EQ(users[0][1], "admin");
    EXPECT_EQ(users[0][2], "10");
    // 32 hex digits are a 16-byte salt, and 120 are 60 bytes of wrapped key. The pattern accepts
    // lower case only.
    EXPECT_THAT(users[0][3], MatchesRegex("[0-9a-f]{32}"));
    EXPECT_THAT(users[0][4], MatchesRegex("[0-9a-f]{120}"));
    const Rows config = configRows();
    ASSERT_EQ(config.size(), 1u);
    EXPECT_EQ(config[0][0], "megakey_wrapped_master");
    EXPECT_THAT(config[0][1], MatchesRegex("[0-9a-f]{120}"));
}

TEST_F(Accounts, FindAccountFollowsEveryChangeOfTheAccount) {
    setUpVault();
    ASSERT_TRUE(db().AddUser("bob", "pw1", "viewer", 5, *keys));
    auto login = db().Authenticate("bob", "pw1");
    ASSERT_TRUE(login) << login.error().message;

    auto found = db().FindAccount("bob");
    // There are two layers to check: the Result says whether the lookup worked, the optional
    // inside whether the account exists.
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ((*found)->user.Role, "viewer");
    EXPECT_EQ((*found)->user.AccessLevel, 5);
    // The credential from a login equals the one looked up later for as long as the password stays
    // the same, which is how a stale login can be told.
    EXPECT_EQ((*found)->credential, login->credential);

    ASSERT_TRUE(db().UpdateUserAccess("bob", "admin", 7, *keys));
    found = db().FindAccount("bob");
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ((*found)->user.Role, "admin");
    EXPECT_EQ((*found)->user.AccessLevel, 7);
    EXPECT_EQ((*found)->credential, login->credential) << "a change of rights is no new password";

    ASSERT_TRUE(db().ResetUserPassword("bob", "pw2", *keys));
    found = db().FindAccount("bob");
    ASSERT_TRUE(found && found->has_value());
    EXPECT_NE((*found)->credential, login->credential);

    ASSERT_TRUE(db().DeleteUser("bob", *keys));
    found = db().FindAccount("bob");
    // After the deletion the lookup still succeeds; it is the optional that is empty.
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->has_value());
}

TEST_F(Accounts, FailedLoginsReturnTheFirstFailure) {
    setUpVault();
    // A wrong password and an unknown name give different messages. "Admin" counts as unknown
    // although "admin" exists, so names are compared with regard to case, and a trailing space
    // makes a different password.
    const struct {
        const char* username;
        const char* password;
        const char* error;
    } cases[] = {
        {"admin", "correct horse ", kAuthFailed.data()},
        {"admin", "", kAuthFailed.data()},
        {"nobody", kAdminPassword, kNoRows},
        {"Admin", kAdminPassword, kNoRows},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(c.username, c.password), c.error) << c.username << " / " << c.password;
    }
}

TEST_F(Accounts, NamesOverTheBoundAreNoAccountAndFailAsAnUnknownName) {
    // The two names sit on either side of the bound: one of exactly kMaxAccountNameBytes must
    // work, one byte more must be refused.
    const std::string longest(kMaxAccountNameBytes, 'n');
    const std::string tooLong(kMaxAccountNameBytes + 1, 'n');
    ASSERT_TRUE(db().AddUser(longest, "pw", "viewer", 1, *kAccountsKeys));
    EXPECT_EQ(errorOf(longest, "pw"), "no error");

    const Status refused = db().AddUser(tooLong, "pw", "viewer", 1, *kAccountsKeys);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kAccountNameTooLong);
    EXPECT_EQ(accountRows().size(), 1u);

    // Even an account planted by hand under such a name is never looked up.
    query(
        "INSERT INTO users (username, role, access_level, salt, wrapped_key) SELECT ?1, role, "
        "access_level, salt, wrapped_key FROM users",
        {tooLong});
    // The planted row shares its salt and wrapped key with the account that "pw" just opened. The
    // answer is still the one for a missing row, the same as for the 60000-byte name that has
    // none.
    EXPECT_EQ(errorOf(tooLong, "pw"), kNoRows);
    EXPECT_EQ(errorOf(std::string(60000, 'x'), "pw"), kNoRows);
}

TEST_F(Accounts, AnEmptyPasswordIsDerivedLikeAnyOther) {
    ASSERT_TRUE(db().AddUser("guest", "", "viewer", 1, *kAccountsKeys));
    auto unlocked = db().Authenticate("guest", "");
    ASSERT_TRUE(unlocked) << unlocked.error().message;
    EXPECT_EQ(unlocked->user.Role, "viewer");
    EXPECT_EQ(unlocked->user.AccessLevel, 1);
    EXPECT_EQ(*unlocked->keys->masterKey(), *kAccountsKeys->masterKey());
}

TEST_F(Accounts, ResetChangesOnlyThePassword) {
    ASSERT_TRUE(db().AddUser("ann", "old secret", "viewer", 5, *kAccountsKeys));
    const Rows before = query("SELECT role, access_level, salt, wrapped_key FROM users");

    ASSERT_TRUE(db().ResetUserPassword("ann", "new secret", *kAccountsKeys));
    const Rows after = query("SELECT role, access_level, salt, wrapped_key FROM users");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0][0], "viewer");
    EXPECT_EQ(after[0][1], "5");
    EXPECT_NE(after[0][2], before[0][2]) << "a reset draws a new salt";
    EXPECT_THAT(after[0][2], MatchesRegex("[0-9a-f]{32}"));
    EXPECT_THAT(after[0][3], MatchesRegex("[0-9a-f]{120}"));

    // The old password now fails at decryption, not at lookup: the row is still there, but its key
    // is wrapped anew.
    EXPECT_EQ(errorOf("ann", "old secret"), kAuthFailed);
    auto unlocked = db().Authenticate("ann", "new secret");
    ASSERT_TRUE(unlocked) << unlocked.error().message;
    // A reset wraps the master key passed in under the new password and makes no new one, so
    // whatever that key sealed stays readable.
    EXPECT_EQ(*unlocked->keys->masterKey(), *kAccountsKeys->masterKey());
}

TEST_F(Accounts, ResettingAnUnknownUserIsNoErrorAndAddsNobody) {
    // The update matches no row, which counts as success; a caller cannot learn from the Status
    // whether the name exists.
    EXPECT_TRUE(db().ResetUserPassword("nobody", "secret", *kAccountsKeys));
    EXPECT_TRUE(accountRows().empty());
}

TEST_F(Accounts, AddUserReplacesAnExistingNameWhole) {
    ASSERT_TRUE(db().AddUser("ann", "first", "viewer", 1, *kAccountsKeys));
    // Adding a name that is taken overwrites password, role and level in the one row instead of
    // failing on the primary key.
    ASSERT_TRUE(db().AddUser("ann", "second", "admin", 7, *kAccountsKeys));
    EXPECT_EQ(accountRows().size(), 1u);

    EXPECT_EQ(errorOf("ann", "first"), kAuthFailed);
    auto unlocked = db().Authenticate("ann", "second");
    ASSERT_TRUE(unlocked) << unlocked.error().message;
    EXPECT_EQ(unlocked->user.Role, "admin");
    EXPECT_EQ(unlocked->user.AccessLevel, 7);
}

TEST_F(Accounts, RecoveryNeedsExactlyTheMegakeyOfThisVault) {
    // Before any setup there is no wrapping to try, so even a key of the right length gets this
    // message and not kAuthFailed.
    EXPECT_EQ(db().RecoverWithMegakey(GenerateSecretBytes(kMegakeySize)).error().message,
              "not initialized");
    setUpVault();

    // Works on a copy, so the real Megakey stays intact. XOR with 0x01 flips one bit and therefore
    // changes the byte whatever its value.
    const auto changedAt = [&](std::size_t offset) {
        SecretBytes changed = megakey;
        changed[offset] ^= 0x01;
        return changed;
    };
    // Keys of the wrong length, even an empty one, must fail with the same message as a wrong key
    // of the right length.
    const struct {
        const char* what;
        SecretBytes megakey;
    } foreign[] = {
        {"another vault's Megakey", GenerateSecretBytes(kMegakeySize)},
        {"first byte changed", changedAt(0)},
        {"middle byte changed", changedAt(kMegakeySize / 2)},
        {"last byte changed", changedAt(kMegakeySize - 1)},
        {"last byte missing", SecretBytes(megakey.begin(), megakey.end() - 1)},
        {"nothing", {}},
    };
    for (const auto& c : foreign) {
        auto recovered = db().RecoverWithMegakey(c.megakey);
        ASSERT_FALSE(recovered) << c.what;
        EXPECT_EQ(recovered.error().message, kAuthFailed) << c.what;
    }

    // Six hex digits decode to three bytes, too few for a wrapped key, so the right Megakey gets a
    // length error and not kAuthFailed.
    query("UPDATE config SET value = 'abcdef' WHERE key = 'megakey_wrapped_master'");
    EXPECT_EQ(db().RecoverWithMegakey(megakey).error().message, kCiphertextTooShort);
    // The administrator's row is still in users; the missing config row alone makes the vault
    // count as not initialized for recovery.
    query("DELETE FROM config");
    EXPECT_EQ(db().RecoverWithMegakey(megakey).error().message, "not initialized");
}

TEST_F(Accounts, RecoveryAcceptsUpperCaseHex) {
    setUpVault();
    // The wrapping is written in lower case, but decoding must take either case.
    query("UPDATE config SET value = upper(value)");
    auto recovered = db().RecoverWithMegakey(megakey);
    ASSERT_TRUE(recovered) << recovered.error().message;
    EXPECT_EQ(*(*recovered)->masterKey(), *keys->masterKey());
}

// A second setup must never hand out a Megakey that opens nothing, nor replace a wrapping.
class AccountsSetupRefused;

// The function brings the vault into the state that setup must refuse. A plain function pointer
// means the lambdas capture nothing and get all they need through the fixture passed in, hence the
// declaration ahead of the class.
struct RefusedSetup {
    const char* name;
    void (*prepare)(AccountsSetupRefused&);
};

// The using declarations make these protected members public, because the prepare lambdas are not
// members of the fixture and could not reach them otherwise.
class AccountsSetupRefused : public Accounts, public ::testing::WithParamInterface<RefusedSetup> {
  public:
    using Accounts::db;
    using Accounts::keys;
    using Accounts::query;
    using Accounts::setUpVault;
};

TEST_P(AccountsSetupRefused, HandsOutNoMegakeyAndChangesNothing) {
    GetParam().prepare(*this);
    // A failed ASSERT inside prepare or setUpVault only leaves that function, so the test has to
    // stop here itself.
    if (HasFatalFailure()) return;
    const Rows users = accountRows();
    const Rows config = configRows();

    auto second = db().SetupFirstAdminWithMegakey("admin", "another password");
    EXPECT_FALSE(second) << "a second Megakey was handed out";
    EXPECT_EQ(accountRows(), users);
    EXPECT_EQ(configRows(), config);
}

INSTANTIATE_TEST_SUITE_P(
    Vault, AccountsSetupRefused,
    ::testing::Values(RefusedSetup{"AfterSetup", [](AccountsSetupRefused& t) { t.setUpVault(); }},
                      RefusedSetup{"WhenOnlyTheMegakeyWrappingIsLeft",
                                   [](AccountsSetupRefused& t) {
                                       t.setUpVault();
                                       // Deleting the last administrator leaves the config row in
                                       // place. Setup has to be refused because of that wrapping
                                       // alone, since HasAdmin is already false.
                                       ASSERT_TRUE(t.db().DeleteUser("admin", *t.keys));
                                       ASSERT_FALSE(t.db().HasAdmin());
                                       ASSERT_TRUE(t.db().HasMegakey());
                                   }},
                      RefusedSetup{"WhenAnAdministratorHasNoMegakeyWrapping",
                                   [](AccountsSetupRefused& t) {
                                       // The reverse state: an administrator without a config row.
                                       // Empty salt and key are enough, as nobody logs in here.
                                       t.query(
                                           "INSERT INTO users (username, role, access_level, salt, "
                                           "wrapped_key) VALUES ('root', 'admin', 10, '', '')");
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Accounts, SetupWritesBothRowsOrNeither) {
    // The trigger makes the config insert fail. No users row may be left behind, or the vault
    // would have an administrator but no Megakey.
    query(
        "CREATE TRIGGER refuse_config BEFORE INSERT ON config "
        "BEGIN SELECT RAISE(ABORT, 'config is read-only'); END");
    auto handedOut = db().SetupFirstAdminWithMegakey("admin", kAdminPassword);
    ASSERT_FALSE(handedOut);
    EXPECT_EQ(handedOut.error().message, "config is read-only");
    EXPECT_TRUE(accountRows().empty());
    EXPECT_FALSE(db().HasAdmin());
    EXPECT_FALSE(db().HasMegakey());
}

TEST_F(Accounts, ConcurrentSetupsHandOutOneMegakey) {
    const std::vector<std::string> names = {"first", "second"};
    // Each slot starts with an error of its own, so a thread that stored nothing can be told from
    // a setup that was refused.
    std::vector<Result<SecretBytes>> results(names.size(), fail("not run"));
    {
        // Leaving the block destroys the vector, and each jthread joins on destruction, so results
        // is complete before it is read. The threads share no element: thread i writes results[i]
        // only.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < names.size(); ++i) {
            threads.emplace_back(
                [&, i] { results[i] = db().SetupFirstAdminWithMegakey(names[i], kAdminPassword); });
        }
    }
    // Unequal flags mean exactly one success; two successes or two refusals both fail.
    ASSERT_NE(results[0].has_value(), results[1].has_value());
    const std::size_t winner = results[0] ? 0 : 1;
    EXPECT_NE(results[1 - winner].error().message, "not run");

    const Rows users = query("SELECT username FROM users");
    EXPECT_EQ(users, (Rows{{names[winner]}}));
    // The Megakey handed out must belong to the account that was stored: it and the winner's
    // password have to open the same master key.
    auto recovered = db().RecoverWithMegakey(*results[winner]);
    ASSERT_TRUE(recovered) << recovered.error().message;
    auto unlocked = db().Authenticate(names[winner], kAdminPassword);
    ASSERT_TRUE(unlocked) << unlocked.error().message;
    EXPECT_EQ(*unlocked->keys->masterKey(), *(*recovered)->masterKey());
}

}  // namespace
}  // namespace ark
