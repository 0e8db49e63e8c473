#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/json_fields.h"
#include "protocol/replies.h"
#include "protocol/requests.h"

namespace ark {
namespace {

TEST(Requests, AreCompactWithMembersInAscendingOrder) {
    const std::pair<SecretText, std::string_view> cases[] = {
        {loginRequest("alice", "pw"),
         R"({"cmd":"login","payload":{"password":"pw","username":"alice"}})"},
        {listFilesRequest(), R"({"cmd":"list_files"})"},
        {listUsersRequest(), R"({"cmd":"list_users"})"},
        {getFileRequest(7), R"({"cmd":"get_file","payload":{"id":7}})"},
        {uploadFileRequest("a.txt", 12, 5),
         R"({"cmd":"upload_file","payload":{"Level":5,"Name":"a.txt","Size":12}})"},
        {deleteFileRequest(-1), R"({"cmd":"delete_file","payload":{"id":-1}})"},
        {addUserRequest("bob", "pw", "viewer", 7),
         R"({"cmd":"add_user","payload":{"level":7,"password":"pw","role":"viewer","username":"bob"}})"},
        {updateUserRequest("bob", "admin", 10),
         R"({"cmd":"update_user","payload":{"Level":10,"Role":"admin","Username":"bob"}})"},
        {resetPasswordRequest("bob", "new"),
         R"({"cmd":"reset_password","payload":{"NewPassword":"new","Username":"bob"}})"},
        {deleteUserRequest("bob"), R"({"cmd":"delete_user","payload":{"Username":"bob"}})"},
    };
    for (const auto& [built, expected] : cases) EXPECT_EQ(built.view(), expected);
}

TEST(Requests, EnvelopeDecodesOrLeavesTheCommandEmpty) {
    const Request login = decodeRequest(loginRequest("alice", "pw"));
    EXPECT_EQ(login.Cmd, "login");
    EXPECT_EQ(decodeLoginPayload(login.Payload).Username, "alice");

    const Request upper = decodeRequest(R"({"CMD":"LOGIN","Payload":{"id":3}})");
    EXPECT_EQ(upper.Cmd, "LOGIN");  // names are matched exactly later, by the dispatcher
    EXPECT_EQ(decodeFileIdPayload(upper.Payload).ID, 3);

    for (const char* broken : {"", "{", "[]", "null", R"({"cmd":5})", R"("login")"}) {
        SCOPED_TRACE(broken);
        const Request request = decodeRequest(broken);
        EXPECT_EQ(request.Cmd, "");
        EXPECT_TRUE(request.Payload.is_null());
    }
}

std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string zeros(std::size_t count) {
    std::string list = "[";
    for (std::size_t i = 0; i < count; ++i) list += i == 0 ? "0" : ",0";
    return list + "]";
}

// A peer's message is measured before it is parsed: nested deeper than 8 levels or holding more
// than 4,096 values, it reads as text that does not decode. Each case sits inside an outer object
// with one string member, as both an envelope and a reply would: together they take one level and
// two values.
TEST(Messages, MoreStructureThanTheBoundsAllowDoesNotDecode) {
    const std::size_t depthLeft = 8 - 1;
    const std::size_t elementsLeft = 4096 - 3;  // with the member's list
    const struct {
        std::string member;
        bool decodes;
    } cases[] = {
        {nested(depthLeft), true},
        {nested(depthLeft + 1), false},
        {nested(60000), false},
        {zeros(elementsLeft), true},
        {zeros(elementsLeft + 1), false},
        {"[" + zeros(elementsLeft - 1) + "]", true},
        {"[" + zeros(elementsLeft) + "]", false},
    };
    for (const auto& [member, decodes] : cases) {
        SCOPED_TRACE(member.substr(0, 40) + " (" + std::to_string(member.size()) + " bytes)");
        EXPECT_EQ(decodeRequest(R"({"cmd":"list_files","payload":)" + member + "}").Cmd,
                  decodes ? "list_files" : "");
        const auto reply = decodeReply(R"({"status":"eof","x":)" + member + "}");
        EXPECT_EQ(reply.has_value(), decodes);
        if (reply) {
            EXPECT_EQ(reply->Status, "eof");
        }
    }
}

TEST(Payloads, MatchNamesWithoutRegardToCaseExactMatchFirst) {
    const auto decode = [](const char* text) { return decodeLoginPayload(parseJson(text)); };
    EXPECT_EQ(decode(R"({"Username":"a","PASSWORD":"p"})").Username, "a");
    EXPECT_EQ(decode(R"({"Username":"a","PASSWORD":"p"})").Password, "p");
    EXPECT_EQ(decode(R"({"username":"lower","Username":"exact"})").Username, "exact");
    EXPECT_EQ(decode(R"({"USERNAME":"upper","Username":"exact"})").Username, "exact");
    EXPECT_EQ(decodeFileIdPayload(parseJson(R"({"ID":4})")).ID, 4);
}

TEST(Payloads, AWrongTypeEmptiesOnlyThatField) {
    const AddUserPayload user = decodeAddUserPayload(
        parseJson(R"({"username":"bob","password":7,"role":"viewer","level":"10"})"));
    EXPECT_EQ(user.Username, "bob");
    EXPECT_EQ(user.Password, "");
    EXPECT_EQ(user.Role, "viewer");
    EXPECT_EQ(user.Level, 0);

    const UploadPayload upload =
        decodeUploadPayload(parseJson(R"({"Name":["x"],"Size":1.5,"Level":18446744073709551615})"));
    EXPECT_EQ(upload.Name, "");
    EXPECT_EQ(upload.Size, 0);
    EXPECT_EQ(upload.Level, 0);

    const UpdateUserPayload update =
        decodeUpdateUserPayload(parseJson(R"({"Username":"u","Level":-9223372036854775808})"));
    EXPECT_EQ(update.Username, "u");
    EXPECT_EQ(update.Role, "");
    EXPECT_EQ(update.Level, INT64_MIN);

    for (const char* notAnObject : {"null", "[1]", R"("text")", "{"}) {
        SCOPED_TRACE(notAnObject);
        const ResetPasswordPayload reset = decodeResetPasswordPayload(parseJson(notAnObject));
        EXPECT_EQ(reset.Username, "");
        EXPECT_EQ(reset.NewPassword, "");
        EXPECT_EQ(decodeDeleteUserPayload(parseJson(notAnObject)).Username, "");
    }
}

TEST(Replies, AreCompactWithMembersInAscendingOrder) {
    EXPECT_EQ(statusMessage(status::kReady), R"({"status":"ready"})");
    EXPECT_EQ(statusMessage(status::kEof), R"({"status":"eof"})");
    EXPECT_EQ(errorMessage(kAccessDenied), R"({"error":"Access Denied","status":"error"})");
    EXPECT_EQ(bareErrorMessage("UNIQUE constraint failed"),
              R"({"error":"UNIQUE constraint failed"})");
    EXPECT_EQ(loginReply("admin"), R"({"role":"admin","status":"ok"})");
    EXPECT_EQ(
        fileHeader("r\u00e9sum\u00e9 \"1\".pdf", 150000),
        "{\"filename\":\"r\u00e9sum\u00e9 \\\"1\\\".pdf\",\"size\":150000,\"status\":\"ok\"}");
    EXPECT_EQ(chunkMessage(Bytes{'h', 'i', '!'}), R"({"chunk":"aGkh"})");
    EXPECT_EQ(chunkMessage({}), R"({"chunk":""})");
}

TEST(Replies, ListsKeepFieldOrderAndAreNullWhenEmpty) {
    const std::vector<FileRecord> files{
        {12, "b.txt", "enc_2.dat", 5, 7, "2025-01-31T09:15:02Z"},
        {3, "a.txt", "enc_1.dat", 0, 1, "2025-01-30T00:00:00Z"},
    };
    EXPECT_EQ(fileListReply(files),
              R"([{"ID":12,"OriginalName":"b.txt","StoredName":"enc_2.dat","FileSize":5,)"
              R"("MinAccessLevel":7,"AddedAt":"2025-01-31T09:15:02Z"},)"
              R"({"ID":3,"OriginalName":"a.txt","StoredName":"enc_1.dat","FileSize":0,)"
              R"("MinAccessLevel":1,"AddedAt":"2025-01-30T00:00:00Z"}])");
    EXPECT_EQ(userListReply({{"admin", "admin", 10}, {"zed", "viewer", 1}}),
              R"([{"Username":"admin","Role":"admin","AccessLevel":10},)"
              R"({"Username":"zed","Role":"viewer","AccessLevel":1}])");
    EXPECT_EQ(fileListReply({}), "null");
    EXPECT_EQ(userListReply({}), "null");

    auto decoded = decodeFileList(fileListReply(files));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 2u);
    EXPECT_EQ((*decoded)[0].ID, 12);
    EXPECT_EQ((*decoded)[0].OriginalName, "b.txt");
    EXPECT_EQ((*decoded)[0].StoredName, "enc_2.dat");
    EXPECT_EQ((*decoded)[0].FileSize, 5);
    EXPECT_EQ((*decoded)[0].MinAccessLevel, 7);
    EXPECT_EQ((*decoded)[0].AddedAt, "2025-01-31T09:15:02Z");
    EXPECT_EQ(decodeFileList("null").value().size(), 0u);
    EXPECT_FALSE(decodeFileList(R"({"ID":1})"));
    EXPECT_FALSE(decodeUserList("not json"));
    auto users = decodeUserList(R"([{"username":"u","ROLE":"viewer","AccessLevel":"x"}])");
    ASSERT_TRUE(users);
    ASSERT_EQ(users->size(), 1u);
    EXPECT_EQ((*users)[0].Username, "u");
    EXPECT_EQ((*users)[0].Role, "viewer");
    EXPECT_EQ((*users)[0].AccessLevel, 0);
}

TEST(Replies, InvalidUtf8IsReplacedNotFatal) {
    const std::string name = "bad\xff.txt";
    EXPECT_EQ(fileHeader(name, 1),
              "{\"filename\":\"bad\xef\xbf\xbd.txt\",\"size\":1,\"status\":\"ok\"}");
}

TEST(Replies, DecodeServerMembersIntoTheClientRecord) {
    auto header = decodeReply(fileHeader("x.bin", 42));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->Status, "ok");
    EXPECT_EQ(header->Filename, "x.bin");
    EXPECT_EQ(header->Size, 42);
    auto chunk = decodeReply(chunkMessage(Bytes{1, 2, 3}));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->Chunk, "AQID");
    EXPECT_EQ(chunk->Status, "");
    auto login = decodeReply(loginReply("viewer"));
    ASSERT_TRUE(login);
    EXPECT_EQ(login->Role, "viewer");
    EXPECT_EQ(decodeReply(errorMessage(kNotFound)).value().Error, "Not Found");
    EXPECT_FALSE(decodeReply("null"));
    EXPECT_FALSE(decodeReply(R"({"chunk":)"));
}

TEST(Replies, ChunkMessagesReadTheSameInAnyConformingSpelling) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"chunk":"AQID"})", "AQID"},  {R"({"chunk":""})", ""},
        {R"({"chunk":"AQ=="})", "AQ=="},  {R"({ "chunk" : "AQID" })", "AQID"},
        {R"({"chunk":"A\/+B"})", "A/+B"}, {R"({"chunk":"\u0041QID"})", "AQID"},
        {R"({"Chunk":"AQID"})", "AQID"},  {R"({"chunk":"AQID","status":"x"})", "AQID"},
        {R"({"chunk":"A=QI"})", "A=QI"},
    };
    for (const auto& [text, chunk] : cases) {
        SCOPED_TRACE(text);
        auto reply = decodeReply(text);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Chunk, chunk);
    }
    EXPECT_EQ(decodeReply(R"({"chunk":"AQID","status":"x"})").value().Status, "x");
    for (const char* broken : {R"({"chunk":"AQ"ID"})", R"({"chunk":"})", "{\"chunk\":\"\xff\"}"}) {
        SCOPED_TRACE(broken);
        EXPECT_FALSE(decodeReply(broken));
    }
}

}  // namespace
}  // namespace ark
