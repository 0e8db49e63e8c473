#include "server/credential_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../core/vault_fixture.h"
#include "core/catalogue/database.h"
#include "core/crypto/crypto.h"
#include "server/credential_check.h"

namespace ark {
namespace {

using ark::testing::TempDir;
using namespace std::chrono_literals;

// A clock the test moves by hand.
struct ManualClock {
    std::chrono::steady_clock::time_point now{};
    CredentialCache::Clock function() {
        return [this] { return now; };
    }
};

const User kAlice{"alice", "viewer", 5};
const User kBob{"bob", "admin", 10};

class CredentialCacheTest : public ::testing::Test {
  protected:
    void verified(const User& user, std::string_view password) {
        cache.remember(cache.beginVerification(), password, user);
    }
    ManualClock clock;
    CredentialCache cache{clock.function()};
};

TEST_F(CredentialCacheTest, FindsOnlyTheExactNameAndPasswordVerified) {
    verified(kAlice, "alice-pass");
    const auto hit = cache.find("alice", "alice-pass");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->Username, "alice");
    EXPECT_EQ(hit->Role, "viewer");
    EXPECT_EQ(hit->AccessLevel, 5);

    struct Miss {
        const char* username;
        const char* password;
    };
    for (const auto& [username, password] :
         {Miss{"alice", "wrong"}, Miss{"alice", "alice-pas"}, Miss{"alice", ""},
          Miss{"Alice", "alice-pass"}, Miss{"bob", "alice-pass"}, Miss{"alic", "ealice-pass"}}) {
        EXPECT_FALSE(cache.find(username, password)) << username << ":" << password;
    }
}

TEST_F(CredentialCacheTest, AnEntryLivesSixtySecondsFromTheStartOfItsVerification) {
    const auto ticket = cache.beginVerification();
    clock.now += 1s;  // the derivation
    cache.remember(ticket, "alice-pass", kAlice);

    clock.now += 60s - 1s - 1ms;
    EXPECT_TRUE(cache.find("alice", "alice-pass"));
    clock.now += 1ms;
    EXPECT_FALSE(cache.find("alice", "alice-pass"));
    EXPECT_EQ(cache.size(), 0u);
}

TEST_F(CredentialCacheTest, AnExpiredEntryBehindAFresherOneIsNotFound) {
    const auto slow = cache.beginVerification();
    clock.now += 10s;
    verified(kBob, "bob-pass");
    cache.remember(slow, "alice-pass", kAlice);  // ended after bob's, began before

    clock.now += 60s - 10s;
    EXPECT_FALSE(cache.find("alice", "alice-pass"));
    EXPECT_TRUE(cache.find("bob", "bob-pass"));
}

TEST_F(CredentialCacheTest, ForgetDropsEveryEntryOfThatAccountOnly) {
    verified(kAlice, "alice-pass");
    verified(kAlice, "alice-old-pass");
    verified(kBob, "bob-pass");
    cache.forget("alice");
    EXPECT_FALSE(cache.find("alice", "alice-pass"));
    EXPECT_FALSE(cache.find("alice", "alice-old-pass"));
    EXPECT_TRUE(cache.find("bob", "bob-pass"));
}

TEST_F(CredentialCacheTest, AVerificationThatBeganBeforeAChangeIsNotKept) {
    const auto ticket = cache.beginVerification();
    cache.forget("alice");  // e.g. a reset while the old password was being checked
    cache.remember(ticket, "alice-pass", kAlice);
    EXPECT_FALSE(cache.find("alice", "alice-pass"));
    EXPECT_EQ(cache.size(), 0u);
}

TEST(CredentialCacheBound, AFullCacheDropsItsOldestEntry) {
    ManualClock clock;
    CredentialCache cache(clock.function(), 3);
    for (int i = 0; i < 5; ++i) {
        const User user{"user" + std::to_string(i), "viewer", 1};
        cache.remember(cache.beginVerification(), "pass", user);
        clock.now += 1s;
    }
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_FALSE(cache.find("user0", "pass"));
    EXPECT_FALSE(cache.find("user1", "pass"));
    for (const char* kept : {"user2", "user3", "user4"}) EXPECT_TRUE(cache.find(kept, "pass"));

    // The same credentials again replace their entry instead of taking a second place.
    cache.remember(cache.beginVerification(), "pass", User{"user4", "viewer", 1});
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_TRUE(cache.find("user2", "pass"));
}

TEST(CredentialCacheBound, HoldsAThousandAndTwentyFourEntriesByDefault) {
    ManualClock clock;
    CredentialCache cache(clock.function());
    for (int i = 0; i <= 1024; ++i) {
        const User user{"user" + std::to_string(i), "viewer", 1};
        cache.remember(cache.beginVerification(), "pass", user);
        clock.now += 1ms;
    }
    EXPECT_EQ(cache.size(), 1024u);
    EXPECT_FALSE(cache.find("user0", "pass"));
    EXPECT_TRUE(cache.find("user1", "pass"));
    EXPECT_TRUE(cache.find("user1024", "pass"));
}

// The check against a real vault: a viewer "carol" of level 5.
class CredentialCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = InitDB(folder.path());
        ASSERT_TRUE(opened) << opened.error().message;
        db = std::move(*opened);
        ASSERT_TRUE(db->AddUser("carol", "carol-pass", "viewer", 5, *keys));
    }
    TempDir folder;
    std::unique_ptr<DBManager> db;
    const VaultKeys::Snapshot keys = MasterKeyOnly(GenerateSecretBytes(kKeySize));
    ManualClock clock;
};

TEST_F(CredentialCheckTest, WrongCredentialsAreRefusedAndNeverRemembered) {
    CredentialCheck check(*db, clock.function());
    ASSERT_TRUE(check.verify("carol", "carol-pass"));
    // A cached account does not let another password in.
    EXPECT_FALSE(check.verify("carol", "wrong"));
    EXPECT_FALSE(check.verify("nobody", "carol-pass"));

    // Had a failure been remembered, it would now be refused though it is right.
    ASSERT_TRUE(db->ResetUserPassword("carol", "wrong", *keys));
    EXPECT_TRUE(check.verify("carol", "wrong"));
}

struct AccountChange {
    const char* name;
    std::function<Status(DBManager&, const VaultKeys&)> change;
    std::optional<std::int64_t> levelAfter;  // none: the old password no longer passes
};

class CredentialCheckChangeTest : public CredentialCheckTest,
                                  public ::testing::WithParamInterface<AccountChange> {};

TEST_P(CredentialCheckChangeTest, IsSeenAtTheNextRequest) {
    CredentialCheck check(*db, clock.function());
    ASSERT_TRUE(check.verify("carol", "carol-pass"));
    ASSERT_TRUE(check.verify("carol", "carol-pass"));  // now from memory

    ASSERT_TRUE(GetParam().change(*db, *keys));
    const auto after = check.verify("carol", "carol-pass");
    ASSERT_EQ(after.has_value(), GetParam().levelAfter.has_value());
    if (after) {
        EXPECT_EQ(after->AccessLevel, *GetParam().levelAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, CredentialCheckChangeTest,
    ::testing::Values(AccountChange{"Reset",
                                    [](DBManager& db, const VaultKeys& keys) {
                                        return db.ResetUserPassword("carol", "new-pass", keys);
                                    },
                                    std::nullopt},
                      AccountChange{"LevelChange",
                                    [](DBManager& db, const VaultKeys& keys) {
                                        return db.UpdateUserAccess("carol", "viewer", 1, keys);
                                    },
                                    1},
                      AccountChange{"Delete",
                                    [](DBManager& db, const VaultKeys& keys) {
                                        return db.DeleteUser("carol", keys);
                                    },
                                    std::nullopt},
                      AccountChange{"Replace",
                                    [](DBManager& db, const VaultKeys& keys) {
                                        return db.AddUser("carol", "other", "viewer", 5, keys);
                                    },
                                    std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CredentialCheckTest, ChangesFromAnotherConnectionShowOnlyOnceTheEntryExpires) {
    CredentialCheck check(*db, clock.function());
    ASSERT_TRUE(check.verify("carol", "carol-pass"));

    // Another process on the same database: its change is not heard.
    auto other = InitDB(folder.path());
    ASSERT_TRUE(other) << other.error().message;
    ASSERT_TRUE((*other)->DeleteUser("carol", *keys));
    EXPECT_TRUE(check.verify("carol", "carol-pass"));

    clock.now += 60s;
    EXPECT_FALSE(check.verify("carol", "carol-pass"));
}

}  // namespace
}  // namespace ark
