/*
 * Checks how the client reads the server's JSON replies: status replies, lists, download headers
 * and the messages of a download stream. Some inputs come from the functions that write such
 * messages, which holds both sides to one format, and raw literals supply the variants and the
 * broken ones. Where the server gives a reason for a refusal, that text is what the caller gets.
 */
#include "protocol/client_replies.h"

#include <gtest/gtest.h>

#include <ostream>

#include "protocol/replies.h"

namespace ark {
namespace {

struct StatusCase {
    const char* name;
    std::string reply;
    std::string error;  // "" for success
    friend void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }
};

class StatusReply : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusReply, IsSuccessOnlyForExactlyOk) {
    // The last argument is the text for a refusal that gives no reason; the reply's own "error"
    // text goes before it.
    const Status examined = examineStatusReply(GetParam().reply, status::kOk, kRefusedRequest);
    if (GetParam().error.empty()) {
        EXPECT_TRUE(examined) << examined.error().message;
    } else {
        ASSERT_FALSE(examined);
        EXPECT_EQ(examined.error().message, GetParam().error);
    }
}

// A member name in another case still matches, but the value must be exactly "ok": "STATUS" passes
// and "OK" is refused. Text that is no JSON object, such as "{" or "[]", ends in the fallback text
// as well.
INSTANTIATE_TEST_SUITE_P(
    Replies, StatusReply,
    ::testing::Values(StatusCase{"Ok", R"({"status":"ok"})", ""},
                      StatusCase{"MemberInOtherCase", R"({"STATUS":"ok"})", ""},
                      StatusCase{"ValueInOtherCase", R"({"status":"OK"})", kRefusedRequest.data()},
                      StatusCase{"BareRefusal", R"({"status":"error"})", kRefusedRequest.data()},
                      StatusCase{"ErrorOnly", R"({"error":"UNIQUE constraint failed"})",
                                 "UNIQUE constraint failed"},
                      StatusCase{"ErrorWithStatus", R"({"error":"no","status":"error"})", "no"},
                      StatusCase{"NotJson", "{", kRefusedRequest.data()},
                      StatusCase{"List", "[]", kRefusedRequest.data()}),
    [](const auto& info) { return info.param.name; });

TEST(ListReply, NullIsEmptyAndAnObjectIsARefusal) {
    // A null list is a success with no entries, while an object in the list's place is refused.
    auto empty = examineFileList("null");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto refused = examineUserList(R"({"status":"error"})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kRefusedRequest);
    EXPECT_FALSE(examineFileList("{broken"));
    auto users = examineUserList(R"([{"Username":"a","Role":"admin","AccessLevel":10}])");
    ASSERT_TRUE(users);
    ASSERT_EQ(users->size(), 1u);
    EXPECT_EQ(users->front().AccessLevel, 10);
}

TEST(DownloadHeader, RefusalCarriesTheServersText) {
    auto header = examineDownloadHeader(fileHeader("../x.txt", 12));
    ASSERT_TRUE(header);
    // The name is returned as sent, "../" included: nothing is cut from it at this stage.
    EXPECT_EQ(header->filename, "../x.txt");
    EXPECT_EQ(header->size, 12);
    auto denied = examineDownloadHeader(errorMessage(kAccessDenied));
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().message, kAccessDenied);
    EXPECT_EQ(examineDownloadHeader(R"({"status":"Ok"})").error().message, kRefusedDownload);
}

TEST(StreamMessages, AreChunkEndOrFailure) {
    const SecretBytes bytes{1, 2, 3};
    auto chunk = examineStreamMessage(chunkMessage(bytes));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->kind, StreamMessage::Kind::Chunk);
    EXPECT_EQ(chunk->bytes, bytes);
    // The same message written by another encoder goes through the general parser.
    auto spaced = examineStreamMessage(R"({ "Chunk" : "AQID" })");
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->bytes, bytes);
    EXPECT_EQ(examineStreamMessage(statusMessage(status::kEof))->kind, StreamMessage::Kind::End);
    // A failure the server reports is a message understood, so the result holds a value of kind
    // Failed. Text that fits no stream message makes the result itself an error, as in the loop
    // below.
    auto failed = examineStreamMessage(errorMessage("container damaged"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, StreamMessage::Kind::Failed);
    EXPECT_EQ(failed->error, "container damaged");
    EXPECT_EQ(examineStreamMessage(statusMessage(status::kError))->error, kFailedDownload);

    // In turn: base64 of three characters, a status that is no stream message, a list, nothing at
    // all, and a byte that is not UTF-8.
    for (const std::string_view broken :
         {R"({"chunk":"AQI"})", R"({"status":"ready"})", "[1]", "", "\xff"}) {
        SCOPED_TRACE(broken);
        EXPECT_FALSE(examineStreamMessage(broken));
    }
}

}  // namespace
}  // namespace ark
