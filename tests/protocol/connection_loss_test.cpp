/*
 * Checks the sentence that explains a lost tunnel connection, and the check whether the peer has
 * really gone. The table passes an error and two flags to explainConnectionLoss and looks for the
 * expected phrases in the answer. The socket tests make real loopback connections and leave the
 * server's end silent, talking, closed or reset, to see what peerHasEnded says of each.
 */
#include "protocol/connection_loss.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <asio.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "protocol/frame.h"
#include "protocol/tcp_connect.h"

namespace ark {
namespace {

using ::testing::HasSubstr;

struct Loss {
    const char* name;
    std::string error;
    bool peerEnded;
    bool serverAnswered;
    std::vector<std::string> says;  // empty: the error is kept as it is
    friend void PrintTo(const Loss& c, std::ostream* out) { *out << c.name; }
};

class ConnectionLoss : public ::testing::TestWithParam<Loss> {};

TEST_P(ConnectionLoss, NamesTheLikelyCause) {
    const Loss& loss = GetParam();
    const std::string told =
        explainConnectionLoss({loss.error}, loss.peerEnded, loss.serverAnswered).message;
    if (loss.says.empty()) {
        EXPECT_EQ(told, loss.error);
        return;
    }
    for (const std::string& part : loss.says) EXPECT_THAT(told, HasSubstr(part));
}

const std::string kKeyCause = "the session key does not match this server's current one";

// With the peer gone, serverAnswered picks the cause: false points to the key or the port, true to
// a server stopped or restarted. The HTTP row has the same flags as the first one, so there the
// error text itself decides. With peerEnded false the text comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Causes, ConnectionLoss,
    ::testing::Values(
        Loss{"ClosedAtTheFirstFrame",
             "EOF",
             true,
             false,
             {"the server closed the connection right after our first frame (EOF)", kKeyCause,
              "(the key changes at every start of the server)",
              "or this port is not its tunnel's (the HTTPS port, say)."}},
        Loss{"ResetAtTheFirstFrame",
             "read: Connection reset by peer",
             true,
             false,
             {"right after our first frame (read: Connection reset by peer)", kKeyCause}},
        Loss{"ClosedAfterAnswering",
             "EOF",
             true,
             true,
             {"the server closed the connection (EOF): it has stopped, or was started again with "
              "a new session key."}},
        Loss{"HttpAnswer",
             std::string(kHttpAnswer),
             true,
             false,
             {"answered as an HTTP server (\"HTTP/1.1 ...\")",
              "this is the port of its HTTPS service, not the tunnel's",
              "\"TCP TUNNEL Listening on :PORT\""}},
        // Our own doing, or the peer still there: nothing to add.
        Loss{"NoReplyInTime",
             "no reply from the server within 30 seconds: it stopped answering; the connection "
             "has been closed",
             false,
             true,
             {}},
        Loss{"LengthOutOfRange", "protocol error: frame length 5 out of range", false, false, {}}),
    [](const auto& info) { return info.param.name; });

// A connection over 127.0.0.1: the client's end, and the server's end to close.
struct Connection {
    // Port 0 lets the system choose a free port, which is read back below for the client's
    // address.
    Connection() : acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}) {
        // Connecting before accept() works on one thread because the system completes the
        // handshake for a listening socket and queues the connection.
        auto fd = connectTcp("127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()),
                             std::chrono::seconds(5));
        EXPECT_TRUE(fd) << fd.error().message;
        client = fd.value_or(-1);
        server = acceptor.accept();
    }
    ~Connection() { ::close(client); }
    // Declared first, so it is built before the acceptor and the socket that use it and destroyed
    // after them.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor;
    asio::ip::tcp::socket server{io};
    int client = -1;
};

// Until the client's end has something to read: bytes, or the end of the connection.
bool becomesReadable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    // poll reports a hang-up or an error without being asked for it, so a reset counts too. A
    // timeout gives 0 and a failure -1, and both come out as false.
    return ::poll(&entry, 1, 5000) == 1;
}

TEST(PeerHasEnded, OnlyOnceTheOtherEndClosedOrReset) {
    Connection idle;
    // Nothing was sent, so a check that waited for data would hang here.
    EXPECT_FALSE(peerHasEnded(idle.client));

    Connection talking;
    asio::write(talking.server, asio::buffer(std::string("unread")));
    // Bytes waiting to be read are no end.
    ASSERT_TRUE(becomesReadable(talking.client)) << "no bytes within 5 seconds";
    EXPECT_FALSE(peerHasEnded(talking.client));

    Connection closed;
    closed.server.close();
    // The close may reach the client's end a little later, so the question is put only once it has
    // arrived.
    ASSERT_TRUE(becomesReadable(closed.client)) << "no end of stream within 5 seconds";
    EXPECT_TRUE(peerHasEnded(closed.client));

    Connection reset;
    // Linger with a zero timeout makes close() send a reset instead of the usual orderly end.
    reset.server.set_option(asio::socket_base::linger(true, 0));
    reset.server.close();
    ASSERT_TRUE(becomesReadable(reset.client)) << "no reset within 5 seconds";
    EXPECT_TRUE(peerHasEnded(reset.client));
}

}  // namespace
}  // namespace ark
