#include "protocol/tcp_connect.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <asio.hpp>

#include <string>

namespace ark {
namespace {

using namespace std::chrono_literals;

std::uint16_t localPort(int fd) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size), 0);
    return ntohs(local.sin_port);
}

TEST(ConnectTcp, HandsBackABlockingConnectedSocket) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = std::to_string(acceptor.local_endpoint().port());
    for (const std::string& address : {"127.0.0.1:" + port, "localhost:" + port}) {
        SCOPED_TRACE(address);
        auto fd = connectTcp(address, 5s);
        ASSERT_TRUE(fd) << fd.error().message;
        EXPECT_EQ(::fcntl(*fd, F_GETFL) & O_NONBLOCK, 0);
        asio::ip::tcp::socket accepted = acceptor.accept();
        EXPECT_EQ(accepted.remote_endpoint().port(), localPort(*fd));
        ::close(*fd);
    }
}

TEST(ConnectTcp, ReportsRefusalsAndBadAddresses) {
    asio::io_context io;
    std::uint16_t closedPort = 0;
    {
        asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
        closedPort = probe.local_endpoint().port();
    }
    auto refused = connectTcp("127.0.0.1:" + std::to_string(closedPort), 5s);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("refused"), std::string::npos)
        << refused.error().message;
    EXPECT_FALSE(connectTcp("127.0.0.1", 5s));
    EXPECT_FALSE(connectTcp("no-such-host.invalid:9000", 5s));
}

}  // namespace
}  // namespace ark
