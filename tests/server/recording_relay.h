/*
 * Forwards bytes both ways between one accepted client and a target port on loopback, on a thread
 * that the constructor starts. That thread alone writes the recording while it runs, so there is
 * no lock: recording() joins it first and reads afterwards. With a connection being relayed, the
 * join waits until both directions have ended, so a caller closes its client before asking.
 */
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "protocol/frame_stream.h"
#include "protocol/tcp_connect.h"

namespace ark::testing {

// A plain TCP relay in front of the tunnel that records every byte its one client sends, as
// anyone on the path can. It never holds the session key.
class RecordingRelay {
  public:
    explicit RecordingRelay(std::uint16_t target) : target_(target) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        // Port 0 in the zeroed address let bind() pick a free port; this reads back which one,
        // before the thread starts.
        EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { relayOneConnection(); });
    }
    ~RecordingRelay() {
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    RecordingRelay(const RecordingRelay&) = delete;
    RecordingRelay& operator=(const RecordingRelay&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }

    // Everything the client sent, once both ends have closed.
    [[nodiscard]] const std::string& recording() {
        if (thread_.joinable()) thread_.join();
        return recorded_;
    }

  private:
    void relayOneConnection() {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        auto server = connectTcp("127.0.0.1:" + std::to_string(target_), std::chrono::seconds(5));
        EXPECT_TRUE(client >= 0 && server);
        if (client < 0 || !server) return;
        ::fcntl(*server, F_SETFL, ::fcntl(*server, F_GETFL) & ~O_NONBLOCK);
        std::array<pollfd, 2> ends{pollfd{client, POLLIN, 0}, pollfd{*server, POLLIN, 0}};
        // Index 0 is the client and 1 the server in both arrays, so bytes read from ends[i] go to
        // peerOf[i].
        const std::array<int, 2> peerOf{*server, client};
        int open = 2;
        while (open > 0 && ::poll(ends.data(), ends.size(), -1) > 0) {
            for (std::size_t i = 0; i < ends.size(); ++i) {
                if (ends[i].fd < 0 || ends[i].revents == 0) continue;
                std::array<char, 65536> buffer;
                const ssize_t n = ::recv(ends[i].fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    ::shutdown(peerOf[i], SHUT_WR);
                    // poll() ignores a negative fd, so the ended side no longer wakes the loop
                    // while the other direction goes on.
                    ends[i].fd = -1;
                    --open;
                    continue;
                }
                // Only the client's bytes are kept; the server's replies pass through unrecorded.
                if (i == 0) recorded_.append(buffer.data(), static_cast<std::size_t>(n));
                (void)writeAll(peerOf[i], {reinterpret_cast<const std::uint8_t*>(buffer.data()),
                                           static_cast<std::size_t>(n)});
            }
        }
        ::close(client);
        ::close(*server);
    }

    std::uint16_t target_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Started in the constructor body, when recorded_ below is already built.
    std::thread thread_;
    std::string recorded_;
};

}  // namespace ark::testing
