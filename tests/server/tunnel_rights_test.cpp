#include <gtest/gtest.h>

#include <string>

#include "tunnel_fixture.h"

namespace ark::testing {
namespace {

constexpr std::string_view kDenied = R"({"error":"Access Denied","status":"error"})";

// Administrator commands after which alice's login no longer stands.
struct LoginEnding {
    const char* name;
    SecretText change;
};

std::vector<LoginEnding> loginEndings() {
    std::vector<LoginEnding> endings;
    endings.push_back({"account deleted", deleteUserRequest("alice")});
    endings.push_back({"password reset", resetPasswordRequest("alice", "new")});
    endings.push_back({"replaced by add_user, even with the same password",
                       addUserRequest("alice", "pw", "viewer", 10)});
    return endings;
}

class TunnelRights : public TunnelFixture {
  protected:
    // Accounts must have been added with the password "pw". A wrong reply marks the test as failed
    // but still hands back the client.
    std::unique_ptr<TunnelClient> loggedIn(const std::string& name, std::string_view role) {
        auto client = connect();
        EXPECT_EQ(client->exchange(loginRequest(name, "pw")),
                  R"({"role":")" + std::string(role) + R"(","status":"ok"})");
        return client;
    }
    // A reply that does not decode gives an empty vector, just as a list without files does.
    std::vector<std::string> listedNames(TunnelClient& client) {
        std::vector<std::string> names;
        if (auto files = decodeFileList(client.exchange(listFilesRequest()))) {
            for (const FileRecord& file : *files) names.push_back(file.OriginalName);
        }
        return names;
    }
};

TEST_F(TunnelRights, ADemotedAdministratorLosesRightsOnTheOpenConnection) {
    addUser("root", "pw", "admin", 10);
    addUser("other", "pw", "admin", 10);
    storeFile("five.txt", "5", 5);
    storeFile("seven.txt", "7", 7);
    auto demoted = loggedIn("root", "admin");
    // The content of the list does not matter here, just that it is something other than a
    // refusal.
    ASSERT_NE(demoted->exchange(listUsersRequest()), kRefused);
    EXPECT_EQ(listedNames(*demoted), (std::vector<std::string>{"seven.txt", "five.txt"}));

    auto other = loggedIn("other", "admin");
    // The change comes over another connection while the first one stays open and sends nothing.
    ASSERT_EQ(other->exchange(updateUserRequest("root", "viewer", 5)), kOk);

    EXPECT_EQ(demoted->exchange(listUsersRequest()), kRefused);
    EXPECT_EQ(demoted->exchange(deleteUserRequest("other")), kRefused);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM users WHERE username = 'other'"), "1");
    // At level 5 the file of level 5 is still listed (5 <= 5) and the one of level 7 is gone.
    EXPECT_EQ(listedNames(*demoted), std::vector<std::string>{"five.txt"});

    ASSERT_EQ(other->exchange(updateUserRequest("root", "admin", 10)), kOk);
    EXPECT_NE(demoted->exchange(listUsersRequest()), kRefused);  // promoted back, still logged in
}

// A session whose login no longer stands is anonymous from its next command on, whatever levels
// the catalogue holds, and its frames are held to the length allowed before a login.
TEST_F(TunnelRights, ASessionWhoseLoginNoLongerStandsBecomesAnonymous) {
    addUser("root", "pw", "admin", 10);
    const std::int64_t file = storeFile("public.txt", "p", 1);
    const std::string longRequest =
        R"({"cmd":"list_files","payload":")" + std::string(64 * 1024, 'x') + R"("})";
    auto admin = loggedIn("root", "admin");
    for (const auto& [name, change] : loginEndings()) {
        SCOPED_TRACE(name);
        addUser("alice", "pw", "viewer", 10);
        auto alice = loggedIn("alice", "viewer");
        ASSERT_EQ(listedNames(*alice), std::vector<std::string>{"public.txt"});
        alice->send(longRequest);
        ASSERT_EQ(alice->receive(), fileListReply(*db().GetFiles(10, *keys)));

        ASSERT_EQ(admin->exchange(change), kOk);
        EXPECT_EQ(alice->exchange(listFilesRequest()), "null");
        EXPECT_EQ(alice->exchange(getFileRequest(file)), kDenied);
        EXPECT_EQ(alice->exchange(uploadFileRequest("late.txt", 1, 1)), kRefused);
        EXPECT_EQ(alice->exchange(listFilesRequest()), "null");
        alice->send(longRequest);
        EXPECT_TRUE(alice->closedByServer());
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), "1");
}

// An upload whose login stopped standing while its stream came in is not catalogued: its
// container goes, and the one reply after the stream says so. The session is anonymous from then
// on, and the rows still name the uploader.
TEST_F(TunnelRights, AnUploadWhoseLoginEndsWhileItStreamsIsNotCatalogued) {
    addUser("root", "pw", "admin", 10);
    auto admin = loggedIn("root", "admin");
    const std::string block = patterned(kChunkSize);
    for (const auto& [name, change] : loginEndings()) {
        SCOPED_TRACE(name);
        addUser("alice", "pw", "viewer", 10);
        auto alice = loggedIn("alice", "viewer");
        const std::vector<std::string> filesBefore = storedFiles();
        ASSERT_EQ(alice->exchange(uploadFileRequest("late.bin", 2 * kChunkSize, 1)), kReady);
        alice->send(chunkMessage(bytesOf(block)));

        ASSERT_EQ(admin->exchange(change), kOk);
        alice->send(chunkMessage(bytesOf(block)));
        EXPECT_EQ(alice->exchange(statusMessage(status::kEof)), kDenied);
        EXPECT_EQ(storedFiles(), filesBefore);
        EXPECT_EQ(alice->exchange(listFilesRequest()), "null");

        ASSERT_TRUE(db().Audit().flush());
        EXPECT_EQ(query("SELECT actor, action, details FROM audit_log ORDER BY id DESC LIMIT 1"),
                  (Rows{{"alice", "TUNNEL_UPLOAD_FAIL", "level 1"}}));
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), "0");
}

// When the account cannot be read the command is refused as it would be for a session without
// rights; the login itself stands and serves again once the catalogue can be read.
TEST_F(TunnelRights, AnAccountThatCannotBeReadIsRefusedNeverGranted) {
    addUser("root", "pw", "admin", 10);
    const std::int64_t file = storeFile("public.txt", "p", 1);
    auto admin = loggedIn("root", "admin");

    // Renaming the table makes lookups of the account fail without touching its rows or the open
    // connection.
    query("ALTER TABLE users RENAME TO users_away");
    EXPECT_EQ(admin->exchange(listFilesRequest()), "null");
    EXPECT_EQ(admin->exchange(getFileRequest(file)), kDenied);
    EXPECT_EQ(admin->exchange(uploadFileRequest("u.txt", 1, 1)), kRefused);
    EXPECT_EQ(admin->exchange(listUsersRequest()), kRefused);
    EXPECT_EQ(admin->exchange(deleteFileRequest(file)), kRefused);
    query("ALTER TABLE users_away RENAME TO users");

    // No new login is made. The file is still listed, so the delete sent in the meantime did
    // nothing.
    EXPECT_EQ(listedNames(*admin), std::vector<std::string>{"public.txt"});
    EXPECT_NE(admin->exchange(listUsersRequest()), kRefused);
}

}  // namespace
}  // namespace ark::testing
