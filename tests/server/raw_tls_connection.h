#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace ark {

// A bare TLS connection, to hold a request half-way: with "Expect: 100-continue" the server
// answers "100 Continue" from inside the request, before the handler runs.
class RawTlsConnection {
  public:
    explicit RawTlsConnection(int port) {
        // OpenSSL writes to the socket with write(): a server that closes first must end the
        // write, not the test process.
        std::signal(SIGPIPE, SIG_IGN);
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        connected_ = connected_ && SSL_connect(ssl_) == 1;
    }
    ~RawTlsConnection() {
        SSL_free(ssl_);
        ::close(fd_);
        SSL_CTX_free(ctx_);
    }
    bool connected() const { return connected_; }
    bool send(const std::string& text) {
        return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) ==
               static_cast<int>(text.size());
    }
    // Reads until text has arrived, or to the end of the stream.
    std::string readUntil(std::string_view text) {
        char buffer[4096];
        while (received_.find(text) == std::string::npos) {
            const int got = SSL_read(ssl_, buffer, sizeof buffer);
            if (got <= 0) break;
            received_.append(buffer, static_cast<std::size_t>(got));
        }
        return std::exchange(received_, {});
    }

  private:
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    bool connected_ = false;
    std::string received_;
};

// An HTTPS request that never ends: after one request answered (so the connection is known to
// be served), a second one sends a header line every second until this goes or the server cuts
// the connection.
class NeverEndingRequest {
  public:
    explicit NeverEndingRequest(int port) : connection_(port) {
        served_ = connection_.connected() &&
                  connection_.send("GET /api/v1/files HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") &&
                  connection_.readUntil("Unauthorized\n").starts_with("HTTP/1.1 401") &&
                  connection_.send("GET /api/v1/files HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        if (!served_) return;
        trickle_ = std::async(std::launch::async, [this] {
            for (int line = 0;
                 !done_ && connection_.send("X-Line-" + std::to_string(line) + ": x\r\n"); ++line) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        });
    }
    ~NeverEndingRequest() {
        done_ = true;
        if (trickle_.valid()) trickle_.get();
    }
    // False when the server did not take the first request.
    [[nodiscard]] bool served() const { return served_; }

  private:
    RawTlsConnection connection_;
    bool served_ = false;
    std::atomic<bool> done_ = false;
    std::future<void> trickle_;
};

}  // namespace ark
