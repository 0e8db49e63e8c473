/*
 * Runs requests against a live tunnel over client connections and checks each reply together with
 * the database rows, stored containers and log text it should leave behind. Tests seed accounts
 * and files through the fixture, and where rights are needed they log in on the connection itself,
 * since those rights belong to the session. exchange() sends one request and takes the next
 * message as its answer, so every message a request causes must be read before the next exchange.
 * A served file is a header, its chunk and an eof message, while a refusal is a single message.
 * That is why an unexpected extra reply shows up as a wrong answer to the following request.
 */
#include <gtest/gtest.h>

#include <string>

#include "tunnel_fixture.h"

namespace ark::testing {
namespace {

using TunnelServer = TunnelFixture;

// The certificate's line follows the key block, which keeps its form; then the port that clients
// connect to, the one the listener got for port 0.
TEST_F(TunnelServer, WritesTheKeyBlockExactlyThenTheCertificateFingerprintAndThePort) {
    const std::string keyHex = sessionKeyHex(sessionKey);
    const std::string rule(48, '-');
    // The whole log is compared, not searched, so any additional line written at start-up fails
    // here as well.
    EXPECT_EQ(log->text(), "\n" + rule + "\nTCP TUNNEL KEY (COPY THIS):\n" + keyHex + "\n" + rule +
                               "\n\nTLS CERTIFICATE SHA-256: " + certificateFingerprint() +
                               "\nTCP TUNNEL Listening on :" + std::to_string(port) +
                               " (client users connect to this port with the key above)\n");
    EXPECT_NE(port, 0);
    // The comparison above takes its key text from sessionKeyHex, so the alphabet is checked
    // separately: lowercase hex digits and nothing else.
    EXPECT_EQ(keyHex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// A failed listen is reported through the log alone: startSecureTunnel comes back to the caller,
// and the text it added is what gets examined.
TEST_F(TunnelServer, ReportsAPortThatCannotBeListenedOn) {
    const std::string before = log->text();
    startSecureTunnel(db(), keys, port, options);  // taken by the fixture's own tunnel
    // The log keeps the text of the fixture's own start, which already holds a key block and a
    // "Listening" line, so only what was appended afterwards may be searched.
    const std::string added = log->text().substr(before.size());
    const std::string errorLine = "TCP Error: listen tcp :" + std::to_string(port) + ": ";
    const auto at = added.find(errorLine);
    ASSERT_NE(at, std::string::npos) << added;
    // One newline, 48 dashes and another newline make 50 characters, so the heading starts at
    // offset 50 of the added text.
    EXPECT_EQ(added.find("TCP TUNNEL KEY (COPY THIS):\n"), 50u);  // a fresh key block first
    EXPECT_EQ(added.back(), '\n');
    // The first newline after the error's start is also the last character, so the error takes one
    // line and nothing follows it. The system's reason after the final colon is left open.
    EXPECT_EQ(added.find('\n', at), added.size() - 1);
    EXPECT_EQ(added.find("Listening"), std::string::npos);  // no port for clients to use
}

TEST_F(TunnelServer, ClosingTheListenerEndsTheLoopQuietlyAndKeepsSessions) {
    addUser("viewer", "pw", "viewer", 5);
    const std::int64_t id = storeFile("open.txt", "still here", 0);
    auto client = connect();
    ASSERT_EQ(client->exchange(loginRequest("viewer", "pw")), R"({"role":"viewer","status":"ok"})");
    // The first 22 characters run from the opening brace to the quote that closes "open.txt"; the
    // full header is compared after the listener has closed.
    EXPECT_EQ(client->exchange(getFileRequest(id)).substr(0, 22), R"({"filename":"open.txt")");
    EXPECT_EQ(client->receive(),
              chunkMessage(Bytes{'s', 't', 'i', 'l', 'l', ' ', 'h', 'e', 'r', 'e'}));
    // The eof message has to be taken here, or the later listing request would receive it as its
    // answer.
    EXPECT_EQ(client->receive(), R"({"status":"eof"})");
    const std::string logBefore = log->text();

    closeListener();  // returns once the accept loop has ended
    EXPECT_EQ(log->text(), logBefore);
    EXPECT_FALSE(connectTcp("127.0.0.1:" + std::to_string(port), std::chrono::seconds(5)));

    // This connection was accepted before the listener closed, and both its login and its file
    // access must still work.
    auto files = decodeFileList(client->exchange(listFilesRequest()));
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0].OriginalName, "open.txt");
    EXPECT_EQ(client->exchange(getFileRequest(id)),
              R"({"filename":"open.txt","size":10,"status":"ok"})");
    EXPECT_EQ(client->receive(),
              chunkMessage(Bytes{'s', 't', 'i', 'l', 'l', ' ', 'h', 'e', 'r', 'e'}));
    EXPECT_EQ(client->receive(), R"({"status":"eof"})");
}

// Before a login nothing is listed or sent, whatever levels the catalogue holds.
TEST_F(TunnelServer, AnonymousSessionSeesNothingAndChangesNothing) {
    addUser("viewer", "pw", "viewer", 5);
    const std::int64_t publicId = storeFile("public.txt", "p", 1);
    // A level of 0 is the lowest used here, so this file would be served if an anonymous session
    // were merely treated as a user of level 0.
    const std::int64_t zeroId = storeFile("zero.txt", "0", 0);
    storeFile("internal.txt", "i", 5);
    const Rows filesBefore = query("SELECT * FROM files");
    const Rows usersBefore = query("SELECT * FROM users");

    auto client = connect();
    EXPECT_EQ(client->exchange(listFilesRequest()), "null");
    EXPECT_EQ(client->exchange(getFileRequest(publicId)),
              R"({"error":"Access Denied","status":"error"})");
    EXPECT_EQ(client->exchange(getFileRequest(zeroId)),
              R"({"error":"Access Denied","status":"error"})");
    // An id with no file gets the same denial as an existing one, so the reply does not reveal
    // which ids exist. A logged-in session is told "Not Found" instead.
    EXPECT_EQ(client->exchange(getFileRequest(999999)),
              R"({"error":"Access Denied","status":"error"})");
    // Each refusal is the only reply: the next answer belongs to the next request.
    const std::string refusedCommands[] = {
        std::string(uploadFileRequest("x.txt", 1, 1)),
        std::string(deleteFileRequest(publicId)),
        std::string(listUsersRequest()),
        std::string(addUserRequest("mallory", "pw", "admin", 10)),
        std::string(updateUserRequest("viewer", "admin", 10)),
        std::string(resetPasswordRequest("viewer", "new")),
        std::string(deleteUserRequest("viewer")),
    };
    for (const std::string& request : refusedCommands) {
        SCOPED_TRACE(request);
        EXPECT_EQ(client->exchange(request), kRefused);
    }
    EXPECT_EQ(client->exchange(listFilesRequest()), "null");
    EXPECT_EQ(query("SELECT * FROM files"), filesBefore);
    EXPECT_EQ(query("SELECT * FROM users"), usersBefore);
    // One container for each of the three stored files: the refused upload left none behind and
    // the refused delete removed none.
    EXPECT_EQ(storedFiles().size(), 3u);
}

// A file is visible when its level is at most the user's: at level 5 the files of levels 1 and 5
// are listed, and those of levels 7 and 10 are not.
TEST_F(TunnelServer, ViewerSeesItsLevelAndNoAdminCommand) {
    addUser("viewer", "pw", "viewer", 5);
    const std::int64_t level1 = storeFile("one.txt", "1", 1);
    const std::int64_t level5 = storeFile("five.txt", "5", 5);
    const std::int64_t level7 = storeFile("seven.txt", "7", 7);
    storeFile("ten.txt", "10", 10);
    const Rows filesBefore = query("SELECT * FROM files");
    const Rows usersBefore = query("SELECT * FROM users");

    auto client = connect();
    EXPECT_EQ(client->exchange(loginRequest("viewer", "pw")), R"({"role":"viewer","status":"ok"})");
    auto files = decodeFileList(client->exchange(listFilesRequest()));
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[0].ID, level5);  // newest first
    EXPECT_EQ((*files)[0].OriginalName, "five.txt");
    EXPECT_EQ((*files)[0].MinAccessLevel, 5);
    EXPECT_EQ((*files)[1].ID, level1);
    EXPECT_EQ(client->exchange(getFileRequest(level7)),
              R"({"error":"Access Denied","status":"error"})");

    // Upload is not among these, because a viewer's login is enough for it; the anonymous session
    // is refused it too.
    const std::string adminCommands[] = {
        std::string(deleteFileRequest(level1)),
        std::string(listUsersRequest()),
        std::string(addUserRequest("mallory", "pw", "admin", 10)),
        std::string(updateUserRequest("viewer", "admin", 10)),
        std::string(resetPasswordRequest("viewer", "new")),
        std::string(deleteUserRequest("viewer")),
    };
    for (const std::string& request : adminCommands) {
        SCOPED_TRACE(request);
        EXPECT_EQ(client->exchange(request), kRefused);
    }
    EXPECT_EQ(client->exchange(getFileRequest(level5)),
              R"({"filename":"five.txt","size":1,"status":"ok"})");
    // The chunk carries the file's bytes in base64: the single character "5" becomes "NQ==".
    EXPECT_EQ(client->receive(), R"({"chunk":"NQ=="})");
    EXPECT_EQ(client->receive(), R"({"status":"eof"})");
    EXPECT_EQ(query("SELECT * FROM files"), filesBefore);
    EXPECT_EQ(query("SELECT * FROM users"), usersBefore);
    EXPECT_EQ(storedFiles().size(), 4u);
}

TEST_F(TunnelServer, AdminManagesUsersAndFiles) {
    addUser("root", "pw", "admin", 10);
    addUser("bob", "old", "viewer", 1);
    const std::int64_t id = storeFile("doomed.txt", "bye", 7);
    auto client = connect();
    EXPECT_EQ(client->exchange(loginRequest("root", "pw")), R"({"role":"admin","status":"ok"})");

    auto users = decodeUserList(client->exchange(listUsersRequest()));
    ASSERT_TRUE(users);
    ASSERT_EQ(users->size(), 2u);

    EXPECT_EQ(client->exchange(addUserRequest("carol", "pc", "viewer", 7)), kOk);
    EXPECT_EQ(query("SELECT role, access_level FROM users WHERE username='carol'"),
              (Rows{{"viewer", "7"}}));
    EXPECT_EQ(client->exchange(updateUserRequest("carol", "admin", 10)), kOk);
    EXPECT_EQ(query("SELECT role, access_level FROM users WHERE username='carol'"),
              (Rows{{"admin", "10"}}));
    // Changing, resetting or deleting a user who does not exist is also answered with kOk, so that
    // reply does not prove a row was touched. The listing below shows that "nobody" was not
    // created by it.
    EXPECT_EQ(client->exchange(updateUserRequest("nobody", "admin", 10)), kOk);
    EXPECT_EQ(client->exchange(resetPasswordRequest("bob", "new")), kOk);
    EXPECT_TRUE(db().Authenticate("bob", "new"));
    EXPECT_EQ(client->exchange(resetPasswordRequest("nobody", "x")), kOk);
    EXPECT_EQ(client->exchange(deleteUserRequest("bob")), kOk);
    EXPECT_EQ(client->exchange(deleteUserRequest("bob")), kOk);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM users WHERE username='bob'"), "0");
    EXPECT_EQ(client->exchange(listUsersRequest()),
              R"([{"Username":"root","Role":"admin","AccessLevel":10},)"
              R"({"Username":"carol","Role":"admin","AccessLevel":10}])");

    // The container's name must be read before the delete, since it is looked up in the row that
    // the delete removes.
    const std::string container =
        scalar("SELECT stored_name FROM files WHERE id=?", {std::to_string(id)});
    EXPECT_EQ(client->exchange(deleteFileRequest(id)), kOk);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), "0");
    EXPECT_FALSE(std::filesystem::exists(storageDir() / container));
    EXPECT_EQ(client->exchange(deleteFileRequest(id)), kOk);
    // An empty listing is "null" rather than an empty array, even for an administrator, so this
    // reply alone does not tell a lack of rights from an empty catalogue.
    EXPECT_EQ(client->exchange(listFilesRequest()), "null");
}

TEST_F(TunnelServer, AddUserReplacesAnExistingUserAndReportsFailures) {
    addUser("root", "pw", "admin", 10);
    addUser("bob", "old", "viewer", 1);
    auto client = connect();
    EXPECT_EQ(client->exchange(loginRequest("root", "pw")), R"({"role":"admin","status":"ok"})");
    EXPECT_EQ(client->exchange(addUserRequest("bob", "new", "admin", 7)), kOk);
    EXPECT_EQ(query("SELECT role, access_level FROM users WHERE username='bob'"),
              (Rows{{"admin", "7"}}));
    // The replacement covers the password as well as the role and level, so the old one stops
    // working.
    EXPECT_FALSE(db().Authenticate("bob", "old"));

    // A database that refuses writes: the one reply with "error" and no "status".
    query("CREATE TRIGGER no_users BEFORE INSERT ON users BEGIN SELECT RAISE(ABORT, 'no'); END");
    // The trigger aborts inserts into users only, so the session can still read its own account
    // and the failure comes from the insert.
    const std::string reply = client->exchange(addUserRequest("dave", "pw", "viewer", 1));
    auto decoded = decodeReply(reply);
    ASSERT_TRUE(decoded);
    // rfind with position 0 matches at the very start only, making this a prefix test; the
    // database's wording after it is not fixed.
    EXPECT_EQ(reply.rfind(R"({"error":")", 0), 0u) << reply;
    EXPECT_NE(decoded->Error, "");
    EXPECT_EQ(reply.find("status"), std::string::npos);
}

TEST_F(TunnelServer, LoginSurvivesAFailedLoginAndAcceptsOtherSpellings) {
    addUser("root", "pw", "admin", 10);
    auto client = connect();
    // Written by hand because the field names differ in case and order from the usual request, and
    // both must be accepted.
    client->send(R"({"cmd":"login","payload":{"PASSWORD":"pw","Username":"root"}})");
    EXPECT_EQ(client->receive(), R"({"role":"admin","status":"ok"})");
    EXPECT_EQ(client->exchange(loginRequest("root", "wrong")),
              R"({"error":"Invalid","status":"error"})");
    // An unknown user and a wrong password get the same reply, so it does not tell which names
    // exist.
    EXPECT_EQ(client->exchange(loginRequest("nobody", "pw")),
              R"({"error":"Invalid","status":"error"})");
    // Only an administrator gets a user list, so a decoded one proves that the two failed logins
    // left the earlier login in place.
    auto users = decodeUserList(client->exchange(listUsersRequest()));
    ASSERT_TRUE(users);
    EXPECT_EQ(users->size(), 1u);
}

TEST_F(TunnelServer, UnknownOrUndecodableRequestsGetNoReply) {
    addUser("viewer", "pw", "viewer", 5);
    storeFile("zero.txt", "0", 0);
    auto client = connect();
    ASSERT_EQ(client->exchange(loginRequest("viewer", "pw")), R"({"role":"viewer","status":"ok"})");
    // Command names are matched exactly, unlike the payload's field names: "LOGIN" is an unknown
    // command and not a failed login, which would be answered.
    client->send(R"({"cmd":"LOGIN","payload":{"username":"a","password":"b"}})");
    client->send("not json");
    client->send(R"({"cmd":7})");
    client->send("");
    // Had any of the four messages been answered, that reply would be read here in place of the
    // listing. The listing also shows that they did not end the session.
    auto files = decodeFileList(client->exchange(listFilesRequest()));
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 1u);
}

TEST_F(TunnelServer, GetFileOfAnUnknownIdIsNotFoundAndNothingMore) {
    addUser("viewer", "pw", "viewer", 5);
    auto client = connect();
    ASSERT_EQ(client->exchange(loginRequest("viewer", "pw")), R"({"role":"viewer","status":"ok"})");
    EXPECT_EQ(client->exchange(getFileRequest(42)), R"({"error":"Not Found","status":"error"})");
    // No chunk or eof follows the error: the next message is already the answer to this listing,
    // "null" for an empty catalogue.
    EXPECT_EQ(client->exchange(listFilesRequest()), "null");
}

TEST_F(TunnelServer, TwoSessionsAtOnceKeepTheirOwnIdentity) {
    addUser("root", "pw", "admin", 10);
    auto admin = connect();
    auto other = connect();
    EXPECT_EQ(admin->exchange(loginRequest("root", "pw")), R"({"role":"admin","status":"ok"})");
    // The other connection is still anonymous after root's login, so a login gives rights to its
    // own session only.
    EXPECT_EQ(other->exchange(listUsersRequest()), kRefused);
    admin->send(listUsersRequest());
    other->send(listFilesRequest());
    // Both requests are sent before either reply is read, and the replies are taken in the
    // opposite order, so each must arrive on the connection that asked.
    EXPECT_EQ(other->receive(), "null");
    EXPECT_EQ(admin->receive(), R"([{"Username":"root","Role":"admin","AccessLevel":10}])");
}

}  // namespace
}  // namespace ark::testing
