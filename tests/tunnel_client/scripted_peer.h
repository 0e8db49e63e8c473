#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <openssl/ssl.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "../server/tunnel_fixture.h"
#include "core/crypto/crypto.h"
#include "protocol/frame.h"
#include "protocol/frame_stream.h"
#include "protocol/tls_channel.h"
#include "server/tunnel_channels.h"

namespace ark::testing {

// The TLS side of a scripted server: Carriage::Tls is a server that knows no ALPN name, as the
// documented protocol's servers are, and TlsBinary one that selects binary chunks as ours does.
inline std::shared_ptr<asio::ssl::context> scriptedServerTls(Carriage carriage) {
    static const TempDir certificateDir;
    static const bool made = (ensureCert(certificateDir.path()), true);
    (void)made;
    auto tls = loadTunnelTls(certificateDir.path());
    EXPECT_TRUE(tls) << tls.error().message;
    if (!tls) return nullptr;
    if (carriage == Carriage::Tls) {
        SSL_CTX_set_alpn_select_cb(tls->context->native_handle(), nullptr, nullptr);
    }
    return tls->context;
}

// A server end on 127.0.0.1 that plays a script instead of the real tunnel server, for the
// replies a real server never sends: broken frames, silence, a stream that stops halfway. It
// meets the client on the bare socket or inside TLS, as carriage says.
class ScriptedPeer {
  public:
    using Script = std::function<void(FrameStream& stream)>;

    explicit ScriptedPeer(Script script, Carriage carriage = Carriage::Plain)
        : ScriptedPeer(GenerateSecretBytes(kKeySize), std::move(script), carriage) {}
    // With the session key given, for scripts that seal frames of their own under it.
    ScriptedPeer(SecretBytes key, Script script, Carriage carriage = Carriage::Plain)
        : key_(std::move(key)),
          carriage_(carriage),
          acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        auto tls = carriage == Carriage::Plain ? nullptr : scriptedServerTls(carriage);
        thread_ = std::thread([this, tls = std::move(tls), script = std::move(script)] {
            asio::ip::tcp::socket socket = acceptor_.accept();
            const int fd = socket.release();
            std::unique_ptr<ByteChannel> channel;
            if (!tls) {
                channel = std::make_unique<SocketChannel>(fd);
            } else {
                auto accepted = TlsChannel::accept(
                    fd, tls, std::chrono::steady_clock::now() + std::chrono::minutes(1));
                if (!accepted) ::close(fd);
                ASSERT_TRUE(accepted) << accepted.error().message;
                channel = std::move(*accepted);
            }
            auto stream =
                FrameStream::create(std::move(channel), key_, kServerFrameLimit, TunnelEnd::Server);
            ASSERT_TRUE(stream) << stream.error().message;
            script(*stream);
        });
    }
    ~ScriptedPeer() { join(); }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::string address() const {
        return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    }
    // Waits for the script to end; what it recorded may be read afterwards.
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    std::string keyHex() const { return toHex(key_); }
    Carriage carriage() const { return carriage_; }
    const SecretBytes& key() const { return key_; }

    // Script steps.
    // A chunk message goes as a binary chunk where the connection agreed on those.
    static void reply(FrameStream& stream, std::string_view message) {
        auto sent = sendCarried(stream, message);
        EXPECT_TRUE(sent) << sent.error().message;
    }
    // A frame sealed under another key: it fails authentication at the client.
    static void replyForged(FrameStream& stream, std::string_view message) {
        auto forger = AesGcm::create(GenerateSecretBytes(kKeySize));
        ASSERT_TRUE(forger);
        auto forged = sealFrame(*forger, message);
        ASSERT_TRUE(forged);
        EXPECT_TRUE(stream.writeFrame(*forged));
    }
    // Bytes written as they are: a frame recorded or sealed earlier, say.
    static void replyRaw(FrameStream& stream, std::span<const std::uint8_t> frame) {
        EXPECT_TRUE(stream.writeFrame(frame));
    }
    // The client's next frame as it came, unopened: what someone on the path can send back. On the
    // bare socket only.
    static Bytes requestRaw(FrameStream& stream) {
        Bytes frame(4);
        EXPECT_EQ(::recv(stream.fd(), frame.data(), 4, MSG_WAITALL), 4);
        const std::size_t length = std::size_t{frame[0]} << 24 | std::size_t{frame[1]} << 16 |
                                   std::size_t{frame[2]} << 8 | frame[3];
        frame.resize(4 + length);
        EXPECT_EQ(::recv(stream.fd(), frame.data() + 4, length, MSG_WAITALL), ssize_t(length));
        return frame;
    }
    static std::string request(FrameStream& stream) { return requestCarried(stream).text; }
    // The same, telling whether it came as a binary chunk.
    static CarriedMessage requestCarried(FrameStream& stream) {
        auto message = receiveCarried(stream);
        EXPECT_TRUE(message) << message.error().message;
        return message ? std::move(*message) : CarriedMessage{};
    }
    // Returns once the client has shut its end down.
    static void awaitClose(FrameStream& stream) {
        while (stream.receive()) {
        }
    }

  private:
    SecretBytes key_;
    Carriage carriage_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

}  // namespace ark::testing
