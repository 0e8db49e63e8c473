// The watch that notices a server closing the connection while no exchange runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "client_fixture.h"
#include "scripted_peer.h"

namespace ark::testing {
namespace {

using namespace std::chrono_literals;

// An upper bound, not a delay: the wait ends as soon as the watch reports.
constexpr auto kNoticeLimit = 30s;
// The wording for a server that has answered at least once; a close before the first answer is
// reported differently.
constexpr std::string_view kClosedAfterAnswering =
    "the server closed the connection (EOF): it has stopped, or was started again with a new "
    "session key.";

// Returns null after recording a failure, so callers must assert on the pointer before using it.
// ASSERT_TRUE cannot stand here, because it needs a function that returns void.
std::unique_ptr<ark::TunnelClient> connectToPeer(const ScriptedPeer& peer) {
    auto client = connectTunnel(peer.address(), peer.keyHex());
    EXPECT_TRUE(client) << client.error().message;
    return client ? std::move(*client) : nullptr;
}

TEST(IdleClose, ServerClosingBetweenExchangesLosesTheConnectionAndTellsOnce) {
    // Holds the script back after its reply, so that the close falls between exchanges. It is
    // declared before the peer because the peer's thread waits on it and is joined first.
    std::promise<void> closeNow;
    ScriptedPeer peer([&](FrameStream& stream) {
        (void)ScriptedPeer::request(stream);
        // The client reads "null" as an empty list, so this counts as a proper answer.
        ScriptedPeer::reply(stream, "null");
        closeNow.get_future().wait();
        // Returning closes the server's end.
    });
    auto client = connectToPeer(peer);
    ASSERT_TRUE(client);
    std::atomic<int> told{0};
    std::promise<void> noticed;
    client->watchIdleClose([&] {
        // A promise can be set only once. With the guard, a second call raises the count to 2 and
        // fails the final check instead of throwing.
        if (++told == 1) noticed.set_value();
    });
    auto files = client->listFiles();
    ASSERT_TRUE(files) << files.error().message;
    EXPECT_TRUE(client->isOpen());

    closeNow.set_value();
    ASSERT_EQ(noticed.get_future().wait_for(kNoticeLimit), std::future_status::ready)
        << "the closed connection was not noticed within 30 s";
    EXPECT_FALSE(client->isOpen());
    ASSERT_TRUE(client->lostError());
    EXPECT_EQ(client->lostError()->message, kClosedAfterAnswering);
    // A call made after the loss fails with the stored error, word for word.
    auto later = client->listFiles();
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message, kClosedAfterAnswering);
    // Destroying the client joins the watch, so the count can no longer change when it is read.
    client.reset();
    EXPECT_EQ(told.load(), 1);
}

// The exchange meets the close and reports it; the watch, which waited for that exchange to
// end, finds the connection already lost.
TEST(IdleClose, CloseDuringAnExchangeIsThatExchangesError) {
    // The script reads the request and returns without a reply, so the close reaches a client that
    // is still waiting for its answer.
    ScriptedPeer peer([](FrameStream& stream) { (void)ScriptedPeer::request(stream); });
    auto client = connectToPeer(peer);
    ASSERT_TRUE(client);
    std::atomic<int> told{0};
    client->watchIdleClose([&] { ++told; });
    auto files = client->listFiles();
    ASSERT_FALSE(files);
    EXPECT_FALSE(client->isOpen());
    client.reset();  // joins the watch
    EXPECT_EQ(told.load(), 0);
}

class IdleCloseOnServer : public ClientFixture {};

// Replies, transfers and the client's own hang-up all wake nothing: the watch only ever acts on
// the server's close.
TEST_F(IdleCloseOnServer, ExchangesAndHangUpBesideTheWatchRunAsBefore) {
    addUser("watched", "watched-password", "viewer", 5);
    auto opened = connectTunnel(address(), keyHex());
    ASSERT_TRUE(opened) << opened.error().message;
    std::unique_ptr<ark::TunnelClient> client = std::move(*opened);
    std::atomic<int> told{0};
    client->watchIdleClose([&] { ++told; });
    ASSERT_TRUE(client->login("watched", "watched-password"));
    const auto file = dir.path() / "watched.bin";
    // More than three times 65536 bytes, so the content takes several chunks each way while the
    // watch is active.
    writeFile(file, std::string(200000, 'w'));
    // Level 5 equals the user's own level, so the same session can list the file and download it
    // again.
    ASSERT_TRUE(client->uploadFile(file, 5));
    for (int round = 0; round < 20; ++round) {
        auto files = client->listFiles();
        ASSERT_TRUE(files) << files.error().message;
        ASSERT_EQ(files->size(), 1U);
    }
    auto saved = downloadToFolder(*client, client->listFiles()->front().ID, folder("out"));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(readFile(*saved), std::string(200000, 'w'));
    EXPECT_TRUE(client->isOpen());
    // Here the client ends the connection itself, which must not be reported as a close by the
    // server; the count is read after the watch has been joined.
    client->hangUp();
    client.reset();
    EXPECT_EQ(told.load(), 0);
}

}  // namespace
}  // namespace ark::testing
