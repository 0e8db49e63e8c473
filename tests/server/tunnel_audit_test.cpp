/*
 * Drives real tunnel sessions and compares the audit rows they leave behind, text for text. Each
 * case opens its own connection, performs one exchange and then takes the rows added since the
 * previous case, so the cases of a test share one database and run in order. Expected rows are
 * templates whose placeholders are filled in after the exchange, when ids and the peer address are
 * known. The tests cover logins, transfers, deletes and account changes, over-long login names,
 * and sessions ended by a frame the server rejects.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/format.h"
#include "tunnel_fixture.h"

namespace ark::testing {
namespace {

// The passwords are distinct from the account names, since a row may rightly hold "chief" as its
// actor but must not hold "chief-secret-pw".
constexpr std::string_view kChiefPassword = "chief-secret-pw";
constexpr std::string_view kValPassword = "val-secret-pw";
constexpr std::string_view kBobPassword = "bob-secret-pw";
constexpr std::string_view kBobNewPassword = "bob-renewed-pw";
// Shares the part "clear-name" with the names of the stored files, so one search of the audit rows
// covers them all.
constexpr std::string_view kUploadName = "uploaded-clear-name.txt";

// A real tunnel session per case, with an administrator "chief" and a viewer "val" of level 3;
// of the files stored, "damaged" has a container whose one chunk no longer opens.
class TunnelAudit : public TunnelFixture {
  protected:
    // The levels decide the download cases: val, at level 3, may read the files of level 2 but not
    // "top" at level 9.
    void SetUp() override {
        TunnelFixture::SetUp();
        addUser("chief", std::string(kChiefPassword), "admin", 10);
        addUser("val", std::string(kValPassword), "viewer", 3);
        kept = storeFile("kept-clear-name.txt", "kept", 2);
        top = storeFile("top-clear-name.txt", "top", 9);
        doomed = storeFile("doomed-clear-name.txt", "doomed", 1);
        damaged = storeFile("damaged-clear-name.txt", "damaged", 2);
        // Flipping one bit of the last byte damages the content only: the download still begins
        // with a good header and fails when the chunk is read.
        rewrite(storageDir() / containerOf(damaged), [](std::string& bytes) { bytes.back() ^= 1; });
        // Taken last, so that rows written during the setup are not counted as new by the first
        // case.
        seen = auditRows().size();
    }

    // Every audit row, oldest first, "action|details|actor".
    std::vector<std::string> auditRows() {
        // The flush comes before the query so that rows still waiting to be written are in the
        // table when it is read.
        EXPECT_TRUE(db().Audit().flush());
        std::vector<std::string> rows;
        for (const auto& row : query("SELECT action, details, actor FROM audit_log ORDER BY id"))
            rows.push_back(row[0] + "|" + row[1] + "|" + row[2]);
        return rows;
    }
    // The rows written since the last call.
    std::vector<std::string> newRows() {
        std::vector<std::string> rows = auditRows();
        // With 5 rows seen and 7 in the table, the first 5 are dropped, 2 are returned and the
        // count becomes 7. Calling this twice in a row therefore gives an empty list the second
        // time.
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(seen));
        seen += rows.size();
        return rows;
    }

    // A successful login writes an audit row of its own, which the caller has to expect. A failed
    // one is reported, but the client is still returned.
    std::unique_ptr<TunnelClient> loggedIn(std::string_view user, std::string_view password) {
        auto client = connect();
        const std::string reply = client->exchange(loginRequest(user, password));
        EXPECT_NE(reply.find(R"("status":"ok")"), std::string::npos) << reply;
        return client;
    }

    // {peer}, {kept}, {top}, {doomed} and {new} (the newest catalogue entry) filled in.
    std::string filled(std::string text, const std::string& peer) {
        // Built afresh on each call because {new} is read from the database: call this after the
        // upload it should name, or it yields an earlier file's id.
        const std::map<std::string, std::string> values{
            {"{peer}", peer},
            {"{kept}", std::to_string(kept)},
            {"{top}", std::to_string(top)},
            {"{doomed}", std::to_string(doomed)},
            {"{damaged}", std::to_string(damaged)},
            {"{new}", scalar("SELECT MAX(id) FROM files")},
        };
        for (const auto& [name, value] : values) {
            // The search restarts from the front after each replacement, so a value must not
            // contain its own placeholder, or the loop would not end.
            for (auto at = text.find(name); at != std::string::npos; at = text.find(name))
                text.replace(at, name.size(), value);
        }
        return text;
    }

    // Catalogue ids of the files stored by the setup; they also fill the placeholders of the same
    // names.
    std::int64_t kept = 0;
    std::int64_t top = 0;
    std::int64_t doomed = 0;
    std::int64_t damaged = 0;
    // How many audit rows have already been accounted for; the next call for new rows starts after
    // them.
    std::size_t seen = 0;
};

struct SessionCase {
    const char* name;
    const char* user;  // logged in before the exchange; nullptr for none
    std::function<void(TunnelClient&)> exchange;
    // Templates in the order the rows are written; the comparison is exact, so an extra or missing
    // row fails the case.
    std::vector<std::string> rows;  // besides the login's own row
};

// The order of the cases matters: bob is added, has his password reset, survives a failed edit and
// is deleted last, and the refused deletes rely on "kept" still being there.
TEST_F(TunnelAudit, EveryRemoteActionIsRecordedWithItsActorAndNoSecret) {
    const std::map<std::string, std::string_view> passwords{{"chief", kChiefPassword},
                                                            {"val", kValPassword}};
    // Both arguments are captured by value because the returned function outlives this call. The
    // request is a callable, so the message is built only when the case runs.
    const auto replies = [](std::string expected, auto request) {
        return [expected, request](TunnelClient& client) {
            EXPECT_EQ(client.exchange(request()), expected);
        };
    };
    const std::string ok = R"({"status":"ok"})";
    // Some refusals carry no reason while others say "Access Denied"; the cases pin which request
    // gets which.
    const std::string refused = R"({"status":"error"})";
    const std::string denied = R"({"error":"Access Denied","status":"error"})";
    const SessionCase cases[] = {
        {"a login", "chief", [](TunnelClient&) {}, {}},
        {"a failed login",
         nullptr,
         [](TunnelClient& client) {
             // The row names chief as the actor although nobody is logged in: it records the name
             // that was typed.
             EXPECT_EQ(client.exchange(loginRequest("chief", "wrong-secret-pw")),
                       R"({"error":"Invalid","status":"error"})");
         },
         {"TUNNEL_LOGIN_FAIL|from {peer}|chief"}},
        {"an upload",
         "val",
         [](TunnelClient& client) {
             EXPECT_EQ(client.exchange(uploadFileRequest(kUploadName, 5, 2)),
                       R"({"status":"ready"})");
             // Sent without waiting for an answer, since the server replies to the end of the
             // stream and not to a chunk.
             client.send(chunkMessage(bytesOf("hello")));
             EXPECT_EQ(client.exchange(statusMessage(status::kEof)), R"({"status":"ok"})");
         },
         {"TUNNEL_UPLOAD|file {new}, level 2|val"}},
        {"an upload that fails",
         "val",
         [](TunnelClient& client) {
             // Level 11 still gets "ready"; the refusal arrives only after the end of the stream,
             // and the row gives the level because there is no new file to name.
             EXPECT_EQ(client.exchange(uploadFileRequest(kUploadName, 5, 11)),
                       R"({"status":"ready"})");
             client.send(chunkMessage(bytesOf("hello")));
             EXPECT_EQ(client.exchange(statusMessage(status::kEof)),
                       errorMessage(kLevelOutOfRange));
         },
         {"TUNNEL_UPLOAD_FAIL|level 11|val"}},
        {"an upload without a login",
         nullptr,
         [&](TunnelClient& client) {
             EXPECT_EQ(client.exchange(uploadFileRequest(kUploadName, 5, 2)), refused);
         },
         {"ACCESS_DENIED|upload_file|anonymous"}},
        {"a download",
         "val",
         [&](TunnelClient& client) {
             EXPECT_EQ(client.exchange(getFileRequest(kept)),
                       R"({"filename":"kept-clear-name.txt","size":4,"status":"ok"})");
             (void)client.receive();  // the one chunk
             EXPECT_EQ(client.receive(), R"({"status":"eof"})");
         },
         {"TUNNEL_DOWNLOAD|file {kept}|val"}},
        {"a download of no such file",
         "val",
         [](TunnelClient& client) {
             EXPECT_EQ(client.exchange(getFileRequest(999)), errorMessage(kNotFound));
         },
         {"TUNNEL_DOWNLOAD_FAIL|file 999: not found|val"}},
        {"a download that breaks off",
         "val",
         [&](TunnelClient& client) {
             EXPECT_EQ(client.exchange(getFileRequest(damaged)),
                       R"({"filename":"damaged-clear-name.txt","size":7,"status":"ok"})");
             // The header has already promised "ok", so the failure has to arrive as a message in
             // place of the chunk.
             const std::string ending = client.receive();
             EXPECT_NE(ending.find(R"("status":"error")"), std::string::npos) << ending;
         },
         {"TUNNEL_DOWNLOAD_FAIL|file {damaged}|val"}},
        {"a download above the level",
         "val",
         [&](TunnelClient& client) { EXPECT_EQ(client.exchange(getFileRequest(top)), denied); },
         {"ACCESS_DENIED|get_file file {top}|val"}},
        {"a download without a login",
         nullptr,
         [&](TunnelClient& client) { EXPECT_EQ(client.exchange(getFileRequest(kept)), denied); },
         {"ACCESS_DENIED|get_file file {kept}|anonymous"}},
        {"a delete",
         "chief",
         replies(ok, [&] { return deleteFileRequest(doomed); }),
         {"TUNNEL_DELETE|file {doomed}|chief"}},
        {"a delete the catalogue refuses",
         "chief",
         [&](TunnelClient& client) {
             // The trigger makes SQLite abort the delete with this text, which the client then
             // receives as the error. It is dropped right after, so that it affects this case
             // alone.
             query(
                 "CREATE TRIGGER refuse_deletes BEFORE DELETE ON files "
                 "BEGIN SELECT RAISE(ABORT, 'deletes refused'); END");
             EXPECT_EQ(client.exchange(deleteFileRequest(kept)), errorMessage("deletes refused"));
             query("DROP TRIGGER refuse_deletes");
         },
         {"TUNNEL_DELETE_FAIL|file {kept}|chief"}},
        {"a delete by a viewer",
         "val",
         replies(refused, [&] { return deleteFileRequest(kept); }),
         {"ACCESS_DENIED|delete_file|val"}},
        {"an account added",
         "chief",
         replies(ok, [] { return addUserRequest("bob", kBobPassword, "viewer", 3); }),
         {"TUNNEL_ADMIN|add_user bob, role viewer, level 3|chief"}},
        {"a password reset",
         "chief",
         replies(ok, [] { return resetPasswordRequest("bob", kBobNewPassword); }),
         {"TUNNEL_ADMIN|reset_password bob|chief"}},
        {"an edit out of range",
         "chief",
         replies(bareErrorMessage(kLevelOutOfRange),
                 [] { return updateUserRequest("bob", "editor", 11); }),
         {"TUNNEL_ADMIN|update_user bob, role editor, level 11 (failed)|chief"}},
        {"the accounts listed",
         "chief",
         [](TunnelClient& client) {
             EXPECT_TRUE(decodeUserList(client.exchange(listUsersRequest())));
         },
         {"TUNNEL_ADMIN|list_users|chief"}},
        {"the accounts listed by a viewer",
         "val",
         replies(refused, [] { return listUsersRequest(); }),
         {"ACCESS_DENIED|list_users|val"}},
        {"an account deleted",
         "chief",
         replies(ok, [] { return deleteUserRequest("bob"); }),
         {"TUNNEL_ADMIN|delete_user bob|chief"}},
    };
    for (const SessionCase& test : cases) {
        SCOPED_TRACE(test.name);
        // A user named in a case must have an entry in the passwords map, because at() throws for
        // a missing one.
        auto client = test.user ? loggedIn(test.user, passwords.at(test.user)) : connect();
        // The client's own end of the connection is the address the server records as its peer.
        const std::string peer = client->localAddress();
        test.exchange(*client);
        // Recording sends nothing: the next exchange on the connection is answered as ever.
        EXPECT_TRUE(decodeFileList(client->exchange(listFilesRequest())));

        std::vector<std::string> expected;
        // The login row comes first because the login precedes the exchange. The file listing
        // above adds no row, so none is expected for it.
        if (test.user) expected.push_back(filled("TUNNEL_LOGIN|from {peer}|", peer) + test.user);
        for (const std::string& row : test.rows) expected.push_back(filled(row, peer));
        EXPECT_EQ(newRows(), expected);
    }

    // Scans the whole table, including rows from the setup, and not just those of the last case.
    for (const std::string& row : auditRows()) {
        for (std::string_view secret :
             {kChiefPassword, kValPassword, kBobPassword, kBobNewPassword,
              std::string_view("wrong-secret-pw"), std::string_view("clear-name")}) {
            EXPECT_EQ(row.find(secret), std::string::npos) << row;
        }
    }
}

// A name over the bound gets the unknown name's answer; its row keeps a marked part of it, and
// the connection goes on to a login that works.
TEST_F(TunnelAudit, ALoginWithAnOverLongNameIsRefusedAsAnUnknownOneAndAuditedCut) {
    // The name of 257 bytes is expected as its first 64 bytes followed by a mark giving the full
    // length; "nobody" is the uncut case to compare with.
    const struct {
        const char* name;
        std::string typed;
        std::string audited;
    } cases[] = {
        {"an unknown name", "nobody", "nobody"},
        {"one byte over the bound", std::string(257, 'v'),
         std::string(64, 'v') + "\u2026(cut, 257 bytes)"},
        {"sixty kilobytes", std::string(60000, 'v'),
         std::string(64, 'v') + "\u2026(cut, 60000 bytes)"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto client = connect();
        const std::string peer = client->localAddress();
        EXPECT_EQ(client->exchange(loginRequest(test.typed, kValPassword)),
                  R"({"error":"Invalid","status":"error"})");
        // Uses the same connection as the refused login, which shows that the refusal did not end
        // the session.
        EXPECT_NE(client->exchange(loginRequest("val", kValPassword)).find(R"("status":"ok")"),
                  std::string::npos);
        EXPECT_TRUE(decodeFileList(client->exchange(listFilesRequest())));
        // The typed name is appended after the placeholders are filled in, so its text is never
        // searched for them.
        EXPECT_EQ(newRows(), (std::vector<std::string>{
                                 filled("TUNNEL_LOGIN_FAIL|from {peer}|", peer) + test.audited,
                                 filled("TUNNEL_LOGIN|from {peer}|val", peer)}));
    }
}

// One way to end a logged-in session from the client's side, with the reason expected in its audit
// row.
struct EndingCase {
    const char* name;
    // Sends what ends the session, given a frame sealed with the session key.
    std::function<void(TunnelClient&, const std::function<Bytes(std::string_view)>&)> send;
    const char* details;
};

TEST_F(TunnelAudit, ASessionEndedByABadReplayedOrReflectedFrameIsRecordedWithItsPeer) {
    const EndingCase cases[] = {
        {"a frame that does not open",
         [](TunnelClient& client, const auto& sealed) {
             Bytes frame = sealed(listFilesRequest().view());
             // Only the last byte changes, so the length field still holds and the server reads a
             // whole frame before it fails to open.
             frame.back() ^= 0x01;
             client.sendRaw(frame);
         },
         "bad frame from {peer}"},
        {"a frame sent twice",
         [](TunnelClient& client, const auto& sealed) {
             const Bytes frame = sealed(listFilesRequest().view());
             client.sendRaw(frame);
             // The answer to the first copy proves the frame itself is good; only its repetition
             // ends the session.
             EXPECT_TRUE(decodeFileList(client.receive()));
             client.sendRaw(frame);
         },
         "replayed frame from {peer}"},
        {"a frame the server sent, sent back",
         [](TunnelClient& client, const auto&) {
             const std::string reply = client.exchange(listFilesRequest());
             // This frame was sealed by the server, so what is wrong with it is the direction it
             // travels in.
             client.sendRaw(client.lastFrame(reply));
         },
         "reflected frame from {peer}"},
    };
    // Seals with the session key itself, so a frame left unaltered is one the server accepts.
    const auto sealed = [&](std::string_view message) {
        auto gcm = AesGcm::create(sessionKey);
        return sealFrame(*gcm, message).value();
    };
    for (const EndingCase& test : cases) {
        SCOPED_TRACE(test.name);
        auto client = loggedIn("val", kValPassword);
        const std::string peer = client->localAddress();
        test.send(*client, sealed);
        // Waiting for the close first means the session has ended before its rows are read.
        EXPECT_TRUE(client->closedByServer());
        // The actor is val because the session was logged in when the frame arrived.
        EXPECT_EQ(newRows(),
                  (std::vector<std::string>{
                      filled("TUNNEL_LOGIN|from {peer}|val", peer),
                      filled(std::string("SESSION_ENDED|") + test.details + "|val", peer)}));
    }
}

}  // namespace
}  // namespace ark::testing
