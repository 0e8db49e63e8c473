// Frames over TLS keep the guarantees of frames over the bare socket: deadlines that hold inside
// a record and never wait for bytes that are already decrypted, and a shutdown from another
// thread that ends a blocked read.
#include "protocol/tls_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <asio.hpp>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "../core/vault_fixture.h"
#include "core/crypto/crypto.h"
#include "protocol/frame.h"
#include "protocol/frame_stream.h"
#include "protocol/tcp_connect.h"
#include "server/certificate.h"
#include "server/tunnel_channels.h"

namespace ark {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ark::testing::TempDir;

// One TLS connection on 127.0.0.1: the client's end as a frame stream, the server's as the bare
// channel, so that a test can write exactly the bytes it wants.
class TlsPair : public ::testing::Test {
  protected:
    void SetUp() override {
        ensureCert(dir.path());
        auto tls = loadTunnelTls(dir.path());
        ASSERT_TRUE(tls) << tls.error().message;
        asio::io_context io;
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
        auto accepted = std::async(std::launch::async, [&]() -> std::unique_ptr<TlsChannel> {
            const int fd = acceptor.accept().release();
            auto channel = TlsChannel::accept(fd, tls->context, Clock::now() + 1min);
            EXPECT_TRUE(channel) << channel.error().message;
            return channel ? std::move(*channel) : nullptr;
        });
        auto fd = connectTcp("127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()), 5s);
        ASSERT_TRUE(fd) << fd.error().message;
        auto channel = TlsChannel::connect(*fd, "", Clock::now() + 1min);
        ASSERT_TRUE(channel) << channel.error().message;
        server = accepted.get();
        ASSERT_TRUE(server);
        auto stream =
            FrameStream::create(std::move(*channel), key, kClientFrameLimit, TunnelEnd::Client);
        ASSERT_TRUE(stream) << stream.error().message;
        client.emplace(std::move(*stream));
    }

    Bytes frame(std::string_view message) {
        auto sealed = sealFrame(*gcm, message);
        EXPECT_TRUE(sealed);
        return sealed.value_or(Bytes{});
    }

    TempDir dir;
    SecretBytes key = GenerateSecretBytes(kKeySize);
    Result<AesGcm> gcm = AesGcm::create(key);
    std::unique_ptr<TlsChannel> server;
    std::optional<FrameStream> client;
};

// Two frames in one record: once the first is read, the second waits decrypted inside OpenSSL
// with nothing left on the socket, so even a deadline that has passed must not keep it back.
TEST_F(TlsPair, DecryptedBytesAreReadBeforeTheSocketIsWaitedOn) {
    Bytes both = frame(R"({"first":1})");
    const Bytes second = frame(R"({"second":2})");
    both.insert(both.end(), second.begin(), second.end());
    ASSERT_TRUE(server->writeAll(both));
    auto first = client->receive(Clock::now() + 1min);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->view(), R"({"first":1})");
    auto next = client->receive(Clock::now());
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(next->view(), R"({"second":2})");
}

// A record cut short on the wire: the read gives up at its deadline instead of waiting for the
// rest of the record.
TEST_F(TlsPair, ADeadlineHoldsInsideARecord) {
    const std::uint8_t partialRecord[] = {0x17, 0x03, 0x03, 0x00, 0x64, 1, 2, 3, 4, 5};
    ASSERT_TRUE(writeAll(server->fd(), partialRecord));
    auto reply = client->receive(Clock::now() + 100ms);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, kReadTimedOut);
}

TEST_F(TlsPair, AShutdownFromAnotherThreadEndsABlockedRead) {
    auto blocked = std::async(std::launch::async, [this] { return client->receive(); });
    ASSERT_EQ(blocked.wait_for(50ms), std::future_status::timeout);  // it does wait for a frame
    ::shutdown(client->fd(), SHUT_RDWR);
    auto reply = blocked.get();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "EOF");
}

TEST_F(TlsPair, ThePeerClosingEndsTheStreamAsOnABareSocket) {
    ASSERT_TRUE(server->writeAll(frame(R"({"last":1})")));
    server.reset();
    EXPECT_EQ(client->receive()->view(), R"({"last":1})");
    auto end = client->receive();
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().message, "EOF");
}

}  // namespace
}  // namespace ark
