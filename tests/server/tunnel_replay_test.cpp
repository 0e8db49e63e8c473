#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "recording_relay.h"
#include "tunnel_fixture.h"

namespace ark::testing {
namespace {

// Sends bytes on a new connection, as a peer without the session key can, and returns whatever
// came back before the server closed it.
std::string replay(std::uint16_t port, const std::string& bytes) {
    auto fd = connectTcp("127.0.0.1:" + std::to_string(port), std::chrono::seconds(5));
    EXPECT_TRUE(fd) << fd.error().message;
    if (!fd) return "<no connection>";
    // The server may close before it has read everything: writes may then fail.
    (void)writeAll(*fd, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ::shutdown(*fd, SHUT_WR);
    std::string received;
    pollfd ready{*fd, POLLIN, 0};
    char buffer[4096];
    ssize_t n = 0;
    while (::poll(&ready, 1, 60000) > 0 && (n = ::recv(*fd, buffer, sizeof buffer, 0)) > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_LE(n, 0) << "the server kept the connection open";
    ::close(*fd);
    return received;
}

class TunnelReplay : public TunnelFixture {
  protected:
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

    auto honest = connect();
    EXPECT_EQ(honest->exchange(loginRequest("bob", "pw")), R"({"role":"viewer","status":"ok"})");
}

// Bytes repeated by someone on the path inside one connection: the second copy of any frame ends
// the session, and nothing of an upload is stored.
TEST_F(TunnelReplay, AFrameResentOnTheSameConnectionEndsTheSession) {
    addUser("root", "pw", "admin", 10);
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
        const Bytes chunk = sealed(chunkMessage(bytesOf(patterned(1000))));
        client->sendRaw(chunk);
        client->sendRaw(chunk);
        (void)client->trySend(statusMessage(status::kEof));
        const auto reply = decodeReply(client->receive());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Status, status::kError);
        EXPECT_TRUE(client->closedByServer());
        EXPECT_EQ(files(), Rows{});
        EXPECT_EQ(storedFiles(), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace ark::testing
