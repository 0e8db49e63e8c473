#include "server/tunnel_sessions.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace ark {
namespace {

using Clock = std::chrono::steady_clock;

// A connected pair of sockets: the session's end and its peer's.
struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~SocketPair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int session() const { return fds[0]; }
    // True when the peer sees the end of the stream.
    bool peerSeesEnd() const {
        char byte;
        return ::recv(fds[1], &byte, 1, 0) == 0;
    }
    int fds[2] = {-1, -1};
};

TEST(TunnelSessions, RefusesBeyondItsBoundAndTakesAgainOnceOneLeaves) {
    TunnelSessions sessions(2);
    SocketPair a, b, c;
    auto first = sessions.enter(a.session());
    auto second = sessions.enter(b.session());
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(sessions.enter(c.session()));
    first->leave();
    EXPECT_TRUE(sessions.enter(c.session()));
}

TEST(TunnelSessions, EndAllShutsEverySessionDownAndWaitsForThemToLeave) {
    TunnelSessions sessions(8);
    SocketPair pairs[3];
    std::vector<std::thread> running;
    for (const SocketPair& pair : pairs) {
        auto slot = sessions.enter(pair.session());
        ASSERT_TRUE(slot);
        // A session blocked in a read, as a tunnel session waiting for its next request.
        running.emplace_back([slot = std::move(*slot)]() mutable {
            char byte;
            while (::recv(slot.fd(), &byte, 1, 0) > 0) {
            }
        });
    }
    sessions.endAll();
    EXPECT_TRUE(sessions.waitUntilNoneRun(Clock::now() + std::chrono::seconds(60)));
    EXPECT_EQ(sessions.running(), 0u);
    for (const SocketPair& pair : pairs) EXPECT_TRUE(pair.peerSeesEnd());
    SocketPair late;
    EXPECT_FALSE(sessions.enter(late.session()));  // the process is ending
    for (std::thread& thread : running) thread.join();
}

TEST(TunnelSessions, WaitGivesUpAtTheDeadline) {
    TunnelSessions sessions(8);
    SocketPair pair;
    auto slot = sessions.enter(pair.session());
    ASSERT_TRUE(slot);
    EXPECT_FALSE(sessions.waitUntilNoneRun(Clock::now()));
    EXPECT_EQ(sessions.running(), 1u);
}

}  // namespace
}  // namespace ark
