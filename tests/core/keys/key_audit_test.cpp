/*
 * Checks which audit rows the key changes write when accounts are created, changed, deleted or
 * logged in through DBManager. Each case holds optional damage, a change and the rows expected
 * from it. The fixture notes where the audit log ends after its own logins, runs the case, and
 * reads the key rows from that point on. Every case also verifies the chain of the whole log and
 * searches its details for passwords and file names.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/audit/audit_verify.h"
#include "keyed_vault_fixture.h"

namespace ark {
namespace {

using testing::KeyedVaultFixture;
using testing::Rows;

// The sessions a case acts with, by account name.
using Sessions = std::map<std::string, VaultKeys::Snapshot>;

struct KeyAuditCase {
    // Becomes part of the test's name through the generator at the end, so it must be unique and
    // made of letters, digits or underscores.
    std::string name;
    // Done before the rows are counted: SQL that damages the vault for a failure case.
    std::string damage;
    // Acts through the catalogue with the sessions opened in SetUp. It makes its own assertions,
    // as some cases expect the call to fail.
    std::function<void(DBManager&, Sessions&)> change;
    Rows rows;  // action, details, actor of the key rows written by change, in order
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// KeyAuditCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const KeyAuditCase& c, std::ostream* out) {
    *out << c.name;
}

// The key changes of account changes made through the catalogue, on a converted vault where
// admin, officer7 and analyst5 have logged in (viewer1 still waits for its first login).
class KeyAudit : public KeyedVaultFixture, public ::testing::WithParamInterface<KeyAuditCase> {
  protected:
    void SetUp() override {
        KeyedVaultFixture::SetUp();
        convert();
        for (const auto& [name, password] : {std::pair{"admin", "admin-pass"},
                                             {"officer7", "pass of seven"},
                                             {"analyst5", "pass of five"}}) {
            sessions[name] = authenticate(name, password);
        }
        // Pending rows must be in the table before its highest id is read. Otherwise rows of the
        // logins above could land after firstRow and be taken for the case's own.
        ASSERT_TRUE(db().Audit().flush());
        // The id after the last one present: 41 if the log ends at 40, and 1 if it is empty, where
        // MAX gives NULL.
        firstRow = scalar("SELECT COALESCE(MAX(id), 0) + 1 FROM audit_log");
    }

    // The error text is evaluated when the expectation fails, so error() isn't called on a good
    // result. A failed login leaves a null snapshot.
    VaultKeys::Snapshot authenticate(std::string_view name, std::string_view password) {
        auto unlocked = db().Authenticate(name, password);
        EXPECT_TRUE(unlocked) << name << ": " << unlocked.error().message;
        return unlocked ? unlocked->keys : nullptr;
    }

    // Flushes first, then returns rows in the order they were written, which the cases depend on.
    // The filter leaves out the rows that aren't about keys, so those can change without touching
    // this table.
    Rows keyRows() {
        EXPECT_TRUE(db().Audit().flush());
        return query(
            "SELECT action, details, actor FROM audit_log WHERE id >= ? AND (action LIKE 'KEY_%' "
            "OR action LIKE 'ACCOUNT_KEYS%') ORDER BY id",
            {firstRow});
    }

    Sessions sessions;
    std::string firstRow;
};

TEST_P(KeyAudit, TheChangeWritesItsKeyRowsAndTheChainHolds) {
    const KeyAuditCase& c = GetParam();
    if (!c.damage.empty()) {
        // Damage must be a statement that returns no rows, such as a DELETE or a CREATE TRIGGER.
        EXPECT_EQ(query(c.damage), Rows{});
    }
    c.change(db(), sessions);
    EXPECT_EQ(keyRows(), c.rows);

    // Runs after the failure cases too: a row that records a failed change has to join the chain
    // like any other.
    auto chain = VerifyAuditChain(db(), sessions.at("admin")->auditKey());
    ASSERT_TRUE(chain) << chain.error().message;
    EXPECT_FALSE(chain->broken) << chain->broken->message;
    // Joins the details of the whole log, the fixture's setup included, so the search isn't
    // limited to key rows. "pass of" covers the passwords of officer7, analyst5 and viewer1 at
    // once.
    const std::string written = query("SELECT group_concat(details, '|') FROM audit_log")[0][0];
    for (const std::string secret : {"pass of", "admin-pass", "new pass", "budget", "top-secret"}) {
        EXPECT_EQ(written.find(secret), std::string::npos) << "the trail names " << secret;
    }
}

// Uses at(), so a name without a session, such as viewer1, throws instead of adding a null entry.
// The reference lasts as long as the map keeps its snapshot.
const VaultKeys& as(Sessions& sessions, const std::string& name) {
    return *sessions.at(name);
}

// The account counts in the expected text cover accounts that have key pairs. Three have logged
// in, so a lowering reports 3 and a delete 2, while viewer1 isn't counted before its first login.
// The last two cases damage the vault first and expect a _FAIL row that carries the cause.
std::vector<KeyAuditCase> KeyAuditCases() {
    return {
        {"CreationByAnAdministrator",
         "",
         [](DBManager& db, Sessions& s) {
             ASSERT_TRUE(db.AddUser("newbie", "new pass", "user", 5, as(s, "admin")));
         },
         {{"ACCOUNT_KEYS", "user newbie: key pair at creation", "admin"},
          {"KEY_GRANT", "user newbie, generation 1, level 5", "admin"}}},
        {"Raise",
         "",
         [](DBManager& db, Sessions& s) {
             // A raise takes no key away, so a grant at the new level is enough and no generation
             // follows.
             ASSERT_TRUE(db.UpdateUserAccess("analyst5", "user", 7, as(s, "admin")));
         },
         {{"KEY_GRANT", "user analyst5, generation 1, level 7", "admin"}}},
        {"Lowering",
         "",
         [](DBManager& db, Sessions& s) {
             // The existing grant is rewritten at level 1 first, and then generation 2 is made,
             // because officer7 has already held the keys up to level 7.
             ASSERT_TRUE(db.UpdateUserAccess("officer7", "user", 1, as(s, "admin")));
         },
         {{"KEY_GRANT", "user officer7, generation 1, level 1", "admin"},
          {"KEY_GENERATION", "generation 2: lower officer7, 3 accounts, made at level 10",
           "admin"}}},
        {"ResetByAnAdministrator",
         "",
         [](DBManager& db, Sessions& s) {
             ASSERT_TRUE(db.ResetUserPassword("analyst5", "new pass", as(s, "admin")));
         },
         {{"ACCOUNT_KEYS", "user analyst5: key pair at reset", "admin"},
          {"KEY_GRANT", "user analyst5, generation 1, level 5", "admin"},
          {"KEY_GENERATION", "generation 2: reset analyst5, 3 accounts, made at level 10",
           "admin"}}},
        {"DeleteByALevel10Administrator",
         "",
         [](DBManager& db, Sessions& s) { ASSERT_TRUE(db.DeleteUser("analyst5", as(s, "admin"))); },
         {{"KEY_GENERATION", "generation 2: delete analyst5, 2 accounts, made at level 10",
           "admin"}}},
        {"DeleteByALevel7AdministratorLinkedAtTheNextLevel10Login",
         "",
         [](DBManager& db, Sessions& s) {
             ASSERT_TRUE(db.DeleteUser("analyst5", as(s, "officer7")));
             // officer7 could link levels 1 to 7. This login brings keys of level 10, which finish
             // 8 to 10, and the row names admin as the actor of that part.
             ASSERT_TRUE(db.Authenticate("admin", "admin-pass"));
         },
         {{"KEY_GENERATION",
           "generation 2: delete analyst5, 2 accounts, made at level 7, links above level 7 owed",
           "officer7"},
          {"KEY_LINKS", "generation 2: levels 8 to 10 linked", "admin"}}},
        {"LinksOwedAreDoneAfterTheNextChangeByALevel10Account",
         "",
         [](DBManager& db, Sessions& s) {
             ASSERT_TRUE(db.DeleteUser("analyst5", as(s, "officer7")));
             // Any change by a level 10 account picks up the owed links. viewer1 has no key pair
             // yet, so its raise writes no KEY_GRANT of its own.
             ASSERT_TRUE(db.UpdateUserAccess("viewer1", "user", 5, as(s, "admin")));
         },
         {{"KEY_GENERATION",
           "generation 2: delete analyst5, 2 accounts, made at level 7, links above level 7 owed",
           "officer7"},
          {"KEY_LINKS", "generation 2: levels 8 to 10 linked", "admin"}}},
        {"ActorNamedForServerKeys",
         "",
         [](DBManager& db, Sessions& s) {
             // The last argument replaces the account name of the keys in the actor column; the
             // keys used are still admin's.
             ASSERT_TRUE(db.DeleteUser("analyst5", as(s, "admin"), "tunnel-admin"));
         },
         {{"KEY_GENERATION", "generation 2: delete analyst5, 2 accounts, made at level 10",
           "tunnel-admin"}}},
        {"OwedGrantOfAFirstLoginAfterAGeneration",
         "",
         [](DBManager& db, Sessions& s) {
             ASSERT_TRUE(db.DeleteUser("analyst5", as(s, "admin")));
             // viewer1 converts holding generation 1 only, and is owed its grant of 2.
             ASSERT_TRUE(db.Authenticate("viewer1", "pass of one"));
             // The order of the logins matters: viewer1's leaves work owed that needs stronger
             // keys, and admin's then does it. The three accounts of generation 3 are admin,
             // officer7 and viewer1.
             ASSERT_TRUE(db.Authenticate("admin", "admin-pass"));
         },
         {{"KEY_GENERATION", "generation 2: delete analyst5, 2 accounts, made at level 10",
           "admin"},
          {"ACCOUNT_KEYS", "user viewer1: key pair at first login", "viewer1"},
          {"KEY_GRANT", "user viewer1, generation 2, level 1", "admin"},
          // viewer1 was the last account waiting.
          {"KEY_GENERATION", "generation 3: conversion finished, 3 accounts, made at level 10",
           "admin"}}},
        {"GenerationThatFails",
         "DELETE FROM config WHERE key = 'megakey_public_key'",
         [](DBManager& db, Sessions& s) {
             // The delete is refused as a whole, yet its audit row must remain, so that row can't
             // depend on the transaction that failed.
             EXPECT_FALSE(db.DeleteUser("analyst5", as(s, "admin")));
         },
         {{"KEY_GENERATION_FAIL",
           "generation 2: delete analyst5: the vault has no Megakey public key", "admin"}}},
        {"FirstLoginThatFails",
         "CREATE TRIGGER refuse_keys BEFORE INSERT ON account_keys BEGIN SELECT "
         "RAISE(ABORT, 'no room for keys'); END",
         [](DBManager& db, Sessions&) {
             // The login stands on the old wrapping; the key pair waits for the next one.
             EXPECT_TRUE(db.Authenticate("viewer1", "pass of one"));
         },
         {{"ACCOUNT_KEYS_FAIL", "user viewer1: key pair at first login: no room for keys",
           "viewer1"}}},
    };
}

INSTANTIATE_TEST_SUITE_P(Changes, KeyAudit, ::testing::ValuesIn(KeyAuditCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ark
