#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "child_server.h"
#include "protocol/sent_nonces.h"
#include "recording_relay.h"
#include "tunnel_fixture.h"

namespace ark::testing {
namespace {

// Sends bytes on a new connection, as a peer without the session key can, and returns whatever
// came back before the server closed it.
std::string replay(std::uint16_t port, const std::string& bytes) {
    auto fd = connectTcp("127.0.0.1:" + std::to_string(port), std::chrono::seconds(5));
    EXPECT_TRUE(fd) << fd.error().message;
    // EXPECT_TRUE does not leave the function, so a missing descriptor is handled here; the text
    // returned differs from the empty string that stands for no reply.
    if (!fd) return "<no connection>";
    // The server may close before it has read everything: writes may then fail.
    (void)writeAll(*fd, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ::shutdown(*fd, SHUT_WR);
    std::string received;
    pollfd ready{*fd, POLLIN, 0};
    char buffer[4096];
    ssize_t n = 0;
    // recv gives 0 on an orderly close and -1 on a reset, which TCP sends when a socket is closed
    // with input still unread; both end the loop and count as a close.
    while (::poll(&ready, 1, 60000) > 0 && (n = ::recv(*fd, buffer, sizeof buffer, 0)) > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_LE(n, 0) << "the server kept the connection open";
    ::close(*fd);
    return received;
}

class TunnelReplay : public TunnelFixture {
  protected:
    // The salt is selected too, so a row written again with another salt differs even where role
    // and level are the same.
    Rows users() { return query("SELECT username, role, access_level, salt FROM users"); }
    Rows files() { return query("SELECT id, stored_name FROM files"); }
};

TEST_F(TunnelReplay, ARecordedAdministratorSessionReplayedChangesNothing) {
    addUser("root", "pw", "admin", 10);
    addUser("bob", "pw", "viewer", 5);
    const std::string content = patterned(1000);
    RecordingRelay relay("127.0.0.1:" + std::to_string(port));
    {
        TunnelClient admin(relay.port(), sessionKey);
        ASSERT_EQ(admin.exchange(loginRequest("root", "pw")), R"({"role":"admin","status":"ok"})");
        ASSERT_EQ(admin.exchange(deleteUserRequest("bob")), kOk);
        ASSERT_EQ(admin.exchange(uploadFileRequest("once.txt", 1000, 5)), kReady);
        admin.send(chunkMessage(bytesOf(content)));
        ASSERT_EQ(admin.exchange(statusMessage(status::kEof)), kOk);
    }
    relay.join();
    const std::string& recording = relay.clientToServer();
    // Shows that the 1000-byte upload was recorded, and covers the reads of the first four bytes
    // below. They hold a big-endian length: 00 00 00 50 would mean a body of 80 bytes, so
    // substr(84) would drop the login frame.
    ASSERT_GT(recording.size(), 1000u);

    addUser("bob", "pw", "viewer", 5);  // re-added after the recording
    const Rows usersBefore = users();
    const Rows filesBefore = files();
    const std::vector<std::string> storedBefore = storedFiles();
    ASSERT_EQ(filesBefore.size(), 1u);

    EXPECT_EQ(replay(port, recording), "");  // no reply: it ended at the login frame
    EXPECT_EQ(users(), usersBefore);
    EXPECT_EQ(files(), filesBefore);
    EXPECT_EQ(storedFiles(), storedBefore);

    // Without its login frame the rest of the recording runs anonymously and is refused too.
    const std::size_t loginFrame = 4 + (std::size_t(std::uint8_t(recording[0])) << 24 |
                                        std::size_t(std::uint8_t(recording[1])) << 16 |
                                        std::size_t(std::uint8_t(recording[2])) << 8 |
                                        std::size_t(std::uint8_t(recording[3])));
    (void)replay(port, recording.substr(loginFrame));
    EXPECT_EQ(users(), usersBefore);
    EXPECT_EQ(files(), filesBefore);
    EXPECT_EQ(storedFiles(), storedBefore);

    // A login as bob shows that the account outlived both replays and that the server still takes
    // new connections.
    auto honest = connect();
    EXPECT_EQ(honest->exchange(loginRequest("bob", "pw")), R"({"role":"viewer","status":"ok"})");
}

// Bytes repeated by someone on the path inside one connection: the second copy of any frame ends
// the session, and nothing of an upload is stored.
TEST_F(TunnelReplay, AFrameResentOnTheSameConnectionEndsTheSession) {
    addUser("root", "pw", "admin", 10);
    // Returns the finished frame, so that exactly the same bytes can go out twice through sendRaw.
    const auto sealed = [&](std::string_view message) {
        auto gcm = AesGcm::create(sessionKey);
        return sealFrame(*gcm, message).value();
    };

    {
        SCOPED_TRACE("a request");
        auto client = connect();
        ASSERT_EQ(client->exchange(loginRequest("root", "pw")),
                  R"({"role":"admin","status":"ok"})");
        const Bytes addition = sealed(addUserRequest("mallory", "pw", "admin", 10));
        client->sendRaw(addition);
        ASSERT_EQ(client->receive(), kOk);
        // The row is removed behind the server's back: if the second copy were carried out,
        // mallory would be there again.
        query("DELETE FROM users WHERE username = 'mallory'");
        client->sendRaw(addition);
        EXPECT_TRUE(client->closedByServer());
        EXPECT_EQ(query("SELECT 1 FROM users WHERE username = 'mallory'"), Rows{});
    }
    {
        SCOPED_TRACE("a chunk of an upload");
        auto client = connect();
        ASSERT_EQ(client->exchange(loginRequest("root", "pw")),
                  R"({"role":"admin","status":"ok"})");
        ASSERT_EQ(client->exchange(uploadFileRequest("twice.bin", 2000, 5)), kReady);
        // The upload announces 2000 bytes and the chunk holds 1000, so two accepted copies would
        // add up to the right size; the length alone could not give the repeat away.
        const Bytes chunk = sealed(chunkMessage(bytesOf(patterned(1000))));
        client->sendRaw(chunk);
        client->sendRaw(chunk);
        (void)client->trySend(statusMessage(status::kEof));
        // Unlike the repeated request above, a repeated chunk is answered with an error status
        // before the connection closes.
        const auto reply = decodeReply(client->receive());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Status, status::kError);
        EXPECT_TRUE(client->closedByServer());
        EXPECT_EQ(files(), Rows{});
        EXPECT_EQ(storedFiles(), std::vector<std::string>{});
    }
}

// The frames of a recorded byte stream, each with its length field, in the order they came.
std::vector<Bytes> framesOf(const std::string& stream) {
    std::vector<Bytes> frames;
    std::size_t at = 0;
    while (at + 4 <= stream.size()) {
        std::size_t length = 0;
        for (int i = 0; i < 4; ++i) length = length << 8 | std::uint8_t(stream[at + i]);
        EXPECT_LE(at + 4 + length, stream.size()) << "a frame cut short";
        const auto begin = stream.begin() + static_cast<std::ptrdiff_t>(at);
        const auto end =
            begin + static_cast<std::ptrdiff_t>(std::min(4 + length, stream.size() - at));
        frames.emplace_back(begin, end);
        at += 4 + length;
    }
    return frames;
}

constexpr std::size_t kChunk = 65536;
constexpr auto kPatience = std::chrono::minutes(1);
constexpr std::int64_t kUploadSize = 4 * kChunk;

// What the server sent to another user in a download, as someone on the path recorded it: the
// header, the chunks and the end message, one frame each.
struct Recorded {
    Bytes header;
    std::vector<Bytes> chunks;
    Bytes end;
};

// A frame the server sent, played back to it, and the replies the victim reads before the
// server closes the connection.
struct Reflection {
    const char* name;
    std::function<void(TunnelClient& victim, const Recorded& recorded)> play;
    std::size_t errorReplies;  // an upload in progress is answered with its error
    friend void PrintTo(const Reflection& c, std::ostream* out) { *out << c.name; }
};

void startUpload(TunnelClient& victim, int chunks) {
    ASSERT_EQ(victim.exchange(uploadFileRequest("cut.bin", kUploadSize, 5)), kReady);
    for (int i = 0; i < chunks; ++i) victim.send(chunkMessage(bytesOf(patterned(kChunk))));
}

class TunnelReflection : public TunnelReplay, public ::testing::WithParamInterface<Reflection> {
  protected:
    void SetUp() override {
        TunnelReplay::SetUp();
        addUser("alice", "pw", "viewer", 5);
        addUser("bob", "pw", "viewer", 5);
        reportId = storeFile("report.bin", patterned(3 * kChunk + 100), 1);

        RecordingRelay relay("127.0.0.1:" + std::to_string(port));
        {
            TunnelClient alice(relay.port(), sessionKey);
            ASSERT_EQ(alice.exchange(loginRequest("alice", "pw")),
                      R"({"role":"viewer","status":"ok"})");
            alice.send(getFileRequest(reportId));
            for (int frame = 0; frame < 6; ++frame) (void)alice.receive();
        }
        relay.join();
        const std::vector<Bytes> frames = framesOf(relay.serverToClient());
        ASSERT_EQ(frames.size(), 7u) << "login reply, header, 4 chunks, end";
        recorded = {frames[1], {frames.begin() + 2, frames.begin() + 6}, frames[6]};
    }

    std::unique_ptr<TunnelClient> loggedIn(const std::string& name) {
        auto client = connect();
        EXPECT_EQ(client->exchange(loginRequest(name, "pw")), R"({"role":"viewer","status":"ok"})");
        return client;
    }

    std::int64_t reportId = 0;
    Recorded recorded;
};

// A download's end message put after the second chunk of another user's upload once left a file
// cut to half in the catalogue, answered "ok". Now the session ends, nothing of the upload stays,
// and the server serves the others as before.
TEST_P(TunnelReflection, EndsTheSessionAndKeepsNothingOfIt) {
    auto bystander = loggedIn("alice");
    const Rows filesBefore = files();
    const std::vector<std::string> storedBefore = storedFiles();

    auto victim = loggedIn("bob");
    GetParam().play(*victim, recorded);
    for (std::size_t i = 0; i < GetParam().errorReplies; ++i) {
        const auto reply = victim->tryReceive(std::chrono::steady_clock::now() + kPatience);
        ASSERT_TRUE(reply) << "no error reply: " << reply.error().message;
        const auto decoded = decodeReply(*reply);
        ASSERT_TRUE(decoded) << *reply;
        EXPECT_EQ(decoded->Status, status::kError) << *reply;
    }
    EXPECT_TRUE(victim->closedByServer());
    EXPECT_EQ(files(), filesBefore);
    EXPECT_EQ(storedFiles(), storedBefore);

    const auto listed = decodeFileList(bystander->exchange(listFilesRequest()));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().OriginalName, "report.bin");
    auto again = loggedIn("bob");
    startUpload(*again, 1);
    EXPECT_EQ(again->exchange(statusMessage(status::kEof)), kOk);
    EXPECT_EQ(files().size(), filesBefore.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, TunnelReflection,
    ::testing::Values(Reflection{"DownloadEndAfterTheSecondChunkOfAnUpload",
                                 [](TunnelClient& victim, const Recorded& recorded) {
                                     startUpload(victim, 2);
                                     victim.sendRaw(recorded.end);
                                 },
                                 1},
                      Reflection{"DownloadChunkInsideAnUpload",
                                 [](TunnelClient& victim, const Recorded& recorded) {
                                     startUpload(victim, 1);
                                     victim.sendRaw(recorded.chunks[1]);
                                 },
                                 1},
                      Reflection{"DownloadHeaderAsARequest",
                                 [](TunnelClient& victim, const Recorded& recorded) {
                                     victim.sendRaw(recorded.header);
                                 },
                                 0},
                      Reflection{"ReplyOnItsOwnConnection",
                                 [](TunnelClient& victim, const Recorded&) {
                                     const std::string reply = victim.exchange(listFilesRequest());
                                     victim.sendRaw(victim.lastFrame(reply));
                                 },
                                 0}),
    [](const auto& info) { return info.param.name; });

// The prefix that marks the server's frames is drawn anew by every run, so that no one can know
// it beforehand, and differs from the one this process's server draws under.
TEST_F(TunnelReplay, EachRunOfTheServerMarksItsFramesWithAPrefixOfItsOwn) {
    std::vector<Bytes> prefixes;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ChildServer child(dir.path(), *keys->masterKey(), 1024);
        TunnelClient client(child.port(), child.sessionKey());
        std::vector<Bytes> seen;
        for (int reply = 0; reply < 2; ++reply) {
            ASSERT_EQ(client.exchange(listFilesRequest()), "null");
            const Bytes frame = client.lastFrame("null");
            seen.emplace_back(frame.begin() + 4, frame.begin() + 4 + SentNonces::kPrefixSize);
        }
        EXPECT_EQ(seen[0], seen[1]) << "one prefix for the whole run";
        prefixes.push_back(seen[0]);
    }
    EXPECT_NE(prefixes[0], prefixes[1]);
    const auto& ours = sentNonces(TunnelEnd::Server).prefix();
    for (const Bytes& prefix : prefixes) EXPECT_NE(prefix, Bytes(ours.begin(), ours.end()));
}

}  // namespace
}  // namespace ark::testing
