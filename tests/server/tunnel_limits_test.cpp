#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "child_server.h"
#include "server/upload_slots.h"
#include "tunnel_fixture.h"

namespace ark::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Plain TCP connections that never send a frame.
std::vector<int> idleConnections(std::uint16_t port, std::size_t n) {
    std::vector<int> fds;
    for (std::size_t i = 0; i < n; ++i) {
        auto fd = connectTcp("127.0.0.1:" + std::to_string(port), std::chrono::seconds(5));
        EXPECT_TRUE(fd) << i << ": " << fd.error().message;
        if (fd) fds.push_back(*fd);
    }
    return fds;
}

void closeAll(std::vector<int>& fds) {
    for (const int fd : fds) ::close(fd);
    fds.clear();
}

class TunnelLimits : public TunnelFixture {
  protected:
    void SetUp() override {
        TunnelFixture::SetUp();
        addUser("alice", "pw", "viewer", 10);
        storeFile("kept.txt", "kept", 1);
        // This process holds one end of every connection too.
        raiseOpenFileLimit();
    }

    void expectLoginAndList(TunnelClient& client) {
        EXPECT_EQ(client.exchange(loginRequest("alice", "pw")),
                  R"({"role":"viewer","status":"ok"})");
        auto files = decodeFileList(client.exchange(listFilesRequest()));
        ASSERT_TRUE(files);
        ASSERT_EQ(files->size(), 1u);
        EXPECT_EQ((*files)[0].OriginalName, "kept.txt");
    }
};

TEST_F(TunnelLimits, AcceptingGoesOnAfterTheProcessRanOutOfDescriptors) {
    ChildServer child(dir.path(), *keys->masterKey(), 40);
    const std::uint16_t childPort = child.port();
    const SecretBytes key = child.sessionKey();

    // A session that logged in before the flood and stays idle through it.
    TunnelClient early(childPort, key);
    expectLoginAndList(early);

    // The kernel completes connections the child cannot take: open more than fit. While they stay
    // open the child retries every 100 ms; a second of that is one line, not ten.
    std::vector<int> idle = idleConnections(childPort, 80);
    child.waitFor("TCP Accept Error: ");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(child.count("TCP Accept Error: "), 1u);
    closeAll(idle);

    TunnelClient late(childPort, key);
    expectLoginAndList(late);
    auto files = decodeFileList(early.exchange(listFilesRequest()));
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 1u);
}

// 1024 sessions run at once: the 1024th is served, the 1025th is closed.
TEST_F(TunnelLimits, ConnectionsBeyondTheSessionBoundAreClosedAtOnce) {
    ChildServer child(dir.path(), *keys->masterKey(), 1024 + 200);
    const std::uint16_t childPort = child.port();
    const SecretBytes key = child.sessionKey();

    std::vector<int> idle = idleConnections(childPort, 1023);
    TunnelClient last(childPort, key);
    expectLoginAndList(last);
    TunnelClient extra(childPort, key);
    child.waitFor("TCP: 1024 sessions are running; new connections are closed\n");
    EXPECT_TRUE(extra.closedByServer());
    TunnelClient another(childPort, key);
    EXPECT_TRUE(another.closedByServer());
    EXPECT_EQ(child.count("sessions are running"), 1u);  // one line for the run of refusals

    closeAll(idle);
    // The slots free up as the idle sessions see their peers leave.
    for (auto deadline = Clock::now() + kChildPatience; Clock::now() < deadline;) {
        TunnelClient client(childPort, key);
        if (!client.trySend(listFilesRequest())) continue;
        if (auto reply = client.tryReceive()) {
            EXPECT_EQ(*reply, "null");
            break;
        }
    }
    TunnelClient late(childPort, key);
    expectLoginAndList(late);
}

// At most 32 uploads are received at once, whichever sessions send them: one more is refused in
// place of "ready" and its session goes on; an upload that ends gives its place to the next.
TEST_F(TunnelLimits, UploadsBeyondTheBoundAreRefusedInPlaceOfReady) {
    std::vector<std::unique_ptr<TunnelClient>> clients;
    for (std::size_t i = 0; i <= kMaxUploadsAtOnce; ++i) {
        clients.push_back(connect());
        clients.back()->send(loginRequest("alice", "pw"));  // derived four at a time
    }
    for (auto& client : clients) {
        ASSERT_EQ(client->receive(), R"({"role":"viewer","status":"ok"})");
    }
    TunnelClient& late = *clients.back();
    const std::span holding(clients.data(), kMaxUploadsAtOnce);
    for (auto& client : holding) {
        ASSERT_EQ(client->exchange(uploadFileRequest("held.bin", 4, 1)), kReady);
    }

    EXPECT_EQ(late.exchange(uploadFileRequest("late.bin", 4, 1)),
              R"({"error":"The server is receiving 32 uploads at once, as many as it takes. )"
              R"(Upload again once one of them has finished.","status":"error"})");
    expectLoginAndList(late);

    holding.front()->send(chunkMessage(bytesOf("held")));
    EXPECT_EQ(holding.front()->exchange(statusMessage(status::kEof)), kOk);
    EXPECT_EQ(late.exchange(uploadFileRequest("late.bin", 4, 1)), kReady);
    late.send(chunkMessage(bytesOf("late")));
    EXPECT_EQ(late.exchange(statusMessage(status::kEof)), kOk);
    for (auto& client : holding.subspan(1)) {
        EXPECT_EQ(client->exchange(statusMessage(status::kCancel)),
                  R"({"error":"Upload cancelled","status":"error"})");
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), "3");
}

}  // namespace
}  // namespace ark::testing
