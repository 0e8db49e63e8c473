/*
 * Sends administrator commands over the tunnel as warden and compares the reply, the accounts as
 * stored and the TUNNEL_ADMIN rows of the audit log. SetUp plants the accounts and marks the
 * newest audit row, so that later reads see only what the command under test wrote. Two tables of
 * changes, one refused and one carried out, run through parameterised tests; two single tests
 * cover the password reset and a level that changes while the session is open. Each test ends with
 * one more exchange on the same connection, to show that the session still answers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tunnel_fixture.h"

namespace ark::testing {
namespace {

// "warden", an administrator of level 7, changes the accounts of others: "top" (a viewer of
// level 10), "mid" (a viewer of level 5) and "chief" (an administrator of level 10). Only warden
// is made with a derivation; the others are planted with its wrapping, as no one logs in as them.
class TunnelGrantLimit : public TunnelFixture {
  protected:
    // The order matters: the base fixture comes first, then warden, whose row the planted accounts
    // copy, and the audit mark last.
    void SetUp() override {
        TunnelFixture::SetUp();
        addUser("warden", "pw", "admin", 7);
        plantAccount("top", "viewer", 10);
        plantAccount("mid", "viewer", 5);
        plantAccount("chief", "admin", 10);
        // Rows still waiting to be written would get ids above the mark and count as the test's
        // own, so they are flushed before it is read.
        ASSERT_TRUE(db().Audit().flush());
        // COALESCE turns the NULL of an empty log into 0, and every later id is above that.
        auditSeen = scalar("SELECT COALESCE(MAX(id), 0) FROM audit_log");
    }

    // Copies salt and wrapped_key from warden's row, which saves a key derivation for each
    // account. Without a row for warden the SELECT is empty and nothing is inserted, with no SQL
    // error to show it.
    void plantAccount(const std::string& name, const std::string& role, std::int64_t level) {
        query(
            "INSERT INTO users (username, role, access_level, salt, wrapped_key) SELECT ?1, ?2, "
            "?3, salt, wrapped_key FROM users WHERE username = 'warden'",
            {name, role, std::to_string(level)});
    }

    // A failed login is recorded but does not stop the test, as EXPECT_EQ goes on and the client
    // is returned all the same.
    std::unique_ptr<TunnelClient> warden() {
        auto client = connect();
        EXPECT_EQ(client->exchange(loginRequest("warden", "pw")),
                  R"({"role":"admin","status":"ok"})");
        return client;
    }

    // Every account as stored, its wrapping included, so that a reset shows.
    Rows accounts() { return query("SELECT * FROM users ORDER BY username"); }
    // "username|role|level" of every account, by name.
    std::vector<std::string> levels() {
        std::vector<std::string> rows;
        for (const auto& row : query("SELECT username, role, access_level FROM users ORDER BY "
                                     "username")) {
            // A row of mid, viewer and 5 becomes "mid|viewer|5", the form the expected lists are
            // written in.
            rows.push_back(row[0] + "|" + row[1] + "|" + row[2]);
        }
        return rows;
    }
    // The details of the TUNNEL_ADMIN rows written since SetUp.
    std::vector<std::string> adminRows() {
        // The log is flushed first; a row not yet in the table would be missing from the result.
        EXPECT_TRUE(db().Audit().flush());
        std::vector<std::string> rows;
        // The actor is added after the details, as in "reset_password mid|warden", so one
        // comparison covers what was done and in whose name.
        for (const auto& row : query("SELECT details, actor FROM audit_log WHERE id > ?1 AND "
                                     "action = 'TUNNEL_ADMIN' ORDER BY id",
                                     {auditSeen})) {
            rows.push_back(row[0] + "|" + row[1]);
        }
        return rows;
    }
    // The next command on the connection gets its own reply.
    void nextExchangeIsAnswered(TunnelClient& client) {
        // The expected list is read from the database at this moment, so the check holds after a
        // refused change and after one carried out.
        EXPECT_EQ(client.exchange(listUsersRequest()), userListReply(db().GetUsers().value()));
    }

    // The highest audit_log id at the end of SetUp, kept as text because it is bound as a query
    // parameter.
    std::string auditSeen;
};

// One refused command with its expected traces. The request is a function, so the secret text is
// built when the test runs and not when the table is registered.
struct RefusedChange {
    const char* name;
    std::function<SecretText()> request;
    const char* reply;
    // Given without the actor; the test appends "|warden".
    const char* row;  // the TUNNEL_ADMIN row's details
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the bytes of the struct.
void PrintTo(const RefusedChange& change, std::ostream* out) {
    *out << change.name;
}

class TunnelGrantRefusals : public TunnelGrantLimit,
                            public ::testing::WithParamInterface<RefusedChange> {};

// One reply frame, as for any other refusal of the command; nothing changes.
TEST_P(TunnelGrantRefusals, AChangeAboveTheAdministratorsOwnLevelIsRefusedWithItsReason) {
    const RefusedChange& change = GetParam();
    auto client = warden();
    // Taken after the login, so that a difference can only come from the command under test.
    const Rows before = accounts();
    EXPECT_EQ(client->exchange(change.request()), change.reply);
    EXPECT_EQ(accounts(), before);
    // The whole list is compared: a refusal writes exactly one row, and a second one would fail
    // the test.
    EXPECT_EQ(adminRows(), std::vector<std::string>{std::string(change.row) + "|warden"});
    nextExchangeIsAnswered(*client);
}

// For add_user and update_user the level in the request is what is held against warden's 7,
// whatever the account has now: bringing top from 10 down to 8 is refused, and so is a new role
// for chief that repeats its level 10. A reset names no level, so the account's stored one counts,
// 10 for top. Level 12 is above 7 too, but it gets the range text, and its row lacks "above own
// level 7".
INSTANTIATE_TEST_SUITE_P(
    Level7, TunnelGrantRefusals,
    ::testing::Values(
        RefusedChange{"CreateAtTopSecret",
                      [] { return addUserRequest("newbie", "pw", "viewer", 10); },
                      R"({"error":"cannot grant level 10 above your own level 7"})",
                      "add_user newbie, role viewer, level 10: above own level 7 (failed)"},
        RefusedChange{"ReplaceAtEight", [] { return addUserRequest("mid", "pw", "viewer", 8); },
                      R"({"error":"cannot grant level 8 above your own level 7"})",
                      "add_user mid, role viewer, level 8: above own level 7 (failed)"},
        RefusedChange{"RaiseToTopSecret", [] { return updateUserRequest("mid", "viewer", 10); },
                      R"({"error":"cannot grant level 10 above your own level 7"})",
                      "update_user mid, role viewer, level 10: above own level 7 (failed)"},
        RefusedChange{"LowerToEight", [] { return updateUserRequest("top", "viewer", 8); },
                      R"({"error":"cannot grant level 8 above your own level 7"})",
                      "update_user top, role viewer, level 8: above own level 7 (failed)"},
        RefusedChange{"RoleChangeKeepingTopSecret",
                      [] { return updateUserRequest("chief", "viewer", 10); },
                      R"({"error":"cannot grant level 10 above your own level 7"})",
                      "update_user chief, role viewer, level 10: above own level 7 (failed)"},
        RefusedChange{"ResetAtTopSecret", [] { return resetPasswordRequest("top", "new pw"); },
                      R"({"error":"cannot grant level 10 above your own level 7"})",
                      "reset_password top: above own level 7 (failed)"},
        // The range is checked first, with its own text.
        RefusedChange{"CreateOutOfRange",
                      [] { return addUserRequest("newbie", "pw", "viewer", 12); },
                      R"({"error":"access level must be from 1 to 10"})",
                      "add_user newbie, role viewer, level 12 (failed)"}),
    [](const auto& info) { return std::string(info.param.name); });

// One change that goes through. It has no reply field, as kOk is expected for all of them;
// levelsAfter lists the accounts left, in order of name.
struct AllowedChange {
    const char* name;
    std::function<SecretText()> request;
    const char* row;
    std::vector<std::string> levelsAfter;
};

void PrintTo(const AllowedChange& change, std::ostream* out) {
    *out << change.name;
}

class TunnelGrantsWithin : public TunnelGrantLimit,
                           public ::testing::WithParamInterface<AllowedChange> {};

TEST_P(TunnelGrantsWithin, AChangeWithinTheAdministratorsOwnLevelIsCarriedOut) {
    const AllowedChange& change = GetParam();
    auto client = warden();
    EXPECT_EQ(client->exchange(change.request()), kOk);
    // All accounts are compared, so a change that also touched another one's role or level would
    // show.
    EXPECT_EQ(levels(), change.levelsAfter);
    EXPECT_EQ(adminRows(), std::vector<std::string>{std::string(change.row) + "|warden"});
    nextExchangeIsAnswered(*client);
}

// The limit includes the own level: 7 is granted by 7. An account above warden can still be
// replaced at 7, lowered to 1 or deleted, since only the level asked for is compared and a
// deletion asks for none. add_user on a name that exists replaces the account, so top goes from 10
// to 7 and keeps one row.
INSTANTIATE_TEST_SUITE_P(
    Level7, TunnelGrantsWithin,
    ::testing::Values(
        AllowedChange{"ReplaceTopSecretAtOwnLevel",
                      [] { return addUserRequest("top", "pw", "viewer", 7); },
                      "add_user top, role viewer, level 7",
                      {"chief|admin|10", "mid|viewer|5", "top|viewer|7", "warden|admin|7"}},
        AllowedChange{"RaiseToOwnLevel",
                      [] { return updateUserRequest("mid", "admin", 7); },
                      "update_user mid, role admin, level 7",
                      {"chief|admin|10", "mid|admin|7", "top|viewer|10", "warden|admin|7"}},
        AllowedChange{"LowerTopSecretToPublic",
                      [] { return updateUserRequest("top", "viewer", 1); },
                      "update_user top, role viewer, level 1",
                      {"chief|admin|10", "mid|viewer|5", "top|viewer|1", "warden|admin|7"}},
        AllowedChange{"DeleteTopSecretAdministrator",
                      [] { return deleteUserRequest("chief"); },
                      "delete_user chief",
                      {"mid|viewer|5", "top|viewer|10", "warden|admin|7"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A reset within the level goes through: the account's wrapping is new.
TEST_F(TunnelGrantLimit, APasswordResetWithinTheOwnLevelIsCarriedOut) {
    auto client = warden();
    const std::string before = scalar("SELECT wrapped_key FROM users WHERE username = 'mid'");
    EXPECT_EQ(client->exchange(resetPasswordRequest("mid", "new pw")), kOk);
    EXPECT_NE(scalar("SELECT wrapped_key FROM users WHERE username = 'mid'"), before);
    // A changed wrapping alone could belong to any password; this login shows that it opens with
    // the new one.
    EXPECT_TRUE(db().Authenticate("mid", "new pw"));
    EXPECT_EQ(adminRows(), std::vector<std::string>{"reset_password mid|warden"});
    nextExchangeIsAnswered(*client);
}

// The administrator's own level is the catalogue's at each command, not the login's.
TEST_F(TunnelGrantLimit, TheOwnLevelIsReadAtEachCommand) {
    auto client = warden();
    // The row is changed beneath the open session. At the level of the login, 7, the next command
    // would be refused.
    query("UPDATE users SET access_level = 10 WHERE username = 'warden'");
    EXPECT_EQ(client->exchange(updateUserRequest("mid", "viewer", 10)), kOk);
    // Now the other way: with the level 7 of the login, a grant of 5 would pass.
    query("UPDATE users SET access_level = 1 WHERE username = 'warden'");
    EXPECT_EQ(client->exchange(updateUserRequest("top", "viewer", 5)),
              R"({"error":"cannot grant level 5 above your own level 1"})");
    // The reply names level 10, not the 5 that mid started with, because the first command of this
    // test raised it.
    EXPECT_EQ(client->exchange(resetPasswordRequest("mid", "new pw")),
              R"({"error":"cannot grant level 10 above your own level 1"})");
    // Only the first command left a trace: mid is at 10, while top keeps its 10 after the refused
    // change to 5.
    EXPECT_EQ(levels(), (std::vector<std::string>{"chief|admin|10", "mid|viewer|10",
                                                  "top|viewer|10", "warden|admin|1"}));
    nextExchangeIsAnswered(*client);
}

}  // namespace
}  // namespace ark::testing
