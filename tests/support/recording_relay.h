#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <asio.hpp>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "protocol/socket_channel.h"
#include "protocol/tcp_connect.h"

namespace ark::testing {

// A TCP relay on 127.0.0.1 between one client and the server at target, recording every byte
// that passes in each direction, as someone on the network would see them.
class RecordingRelay {
  public:
    explicit RecordingRelay(std::string target)
        : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this, target = std::move(target)] {
            asio::ip::tcp::socket client = acceptor_.accept();
            auto server = connectTcp(target, std::chrono::seconds(5));
            ASSERT_TRUE(server) << server.error().message;
            const int clientFd = client.release();
            std::thread up([&] { pump(clientFd, *server, clientToServer_); });
            pump(*server, clientFd, serverToClient_);
            up.join();
            ::close(clientFd);
            ::close(*server);
        });
    }
    ~RecordingRelay() { join(); }
    RecordingRelay(const RecordingRelay&) = delete;
    RecordingRelay& operator=(const RecordingRelay&) = delete;

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
    // Waits until both ends have closed; the recordings are whole then.
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    const std::string& clientToServer() const { return clientToServer_; }
    const std::string& serverToClient() const { return serverToClient_; }

  private:
    // Copies from one socket to the other until the first ends, then passes the end on.
    static void pump(int from, int to, std::string& recording) {
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            recording.append(buffer, static_cast<std::size_t>(n));
            if (!writeAll(to, {reinterpret_cast<const std::uint8_t*>(buffer),
                               static_cast<std::size_t>(n)})) {
                break;
            }
        }
        ::shutdown(to, SHUT_WR);
    }

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    std::string clientToServer_;
    std::string serverToClient_;
};

}  // namespace ark::testing
