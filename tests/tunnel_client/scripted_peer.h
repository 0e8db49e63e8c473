#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <asio.hpp>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "core/crypto/crypto.h"
#include "protocol/frame.h"
#include "protocol/frame_stream.h"

namespace ark::testing {

// A server end on 127.0.0.1 that plays a script instead of the real tunnel server, for the
// replies a real server never sends: broken frames, silence, a stream that stops halfway.
class ScriptedPeer {
  public:
    using Script = std::function<void(FrameStream& stream)>;

    explicit ScriptedPeer(Script script)
        : ScriptedPeer(GenerateSecretBytes(kKeySize), std::move(script)) {}
    // With the session key given, for scripts that seal frames of their own under it.
    ScriptedPeer(SecretBytes key, Script script)
        : key_(std::move(key)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this, script = std::move(script)] {
            asio::ip::tcp::socket socket = acceptor_.accept();
            auto stream =
                FrameStream::create(socket.release(), key_, kServerFrameLimit, TunnelEnd::Server);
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
    const SecretBytes& key() const { return key_; }

    // Script steps.
    static void reply(FrameStream& stream, std::string_view message) {
        auto sent = stream.send(message);
        EXPECT_TRUE(sent) << sent.error().message;
    }
    // A frame sealed under another key: it fails authentication at the client.
    static void replyForged(FrameStream& stream, std::string_view message) {
        auto forger = AesGcm::create(GenerateSecretBytes(kKeySize));
        ASSERT_TRUE(forger);
        auto forged = sealFrame(*forger, message);
        ASSERT_TRUE(forged);
        EXPECT_TRUE(writeAll(stream.fd(), *forged));
    }
    // Bytes written as they are: a frame recorded or sealed earlier, say.
    static void replyRaw(FrameStream& stream, std::span<const std::uint8_t> frame) {
        EXPECT_TRUE(writeAll(stream.fd(), frame));
    }
    // The client's next frame as it came, unopened: what someone on the path can send back.
    static Bytes requestRaw(FrameStream& stream) {
        Bytes frame(4);
        EXPECT_EQ(::recv(stream.fd(), frame.data(), 4, MSG_WAITALL), 4);
        const std::size_t length = std::size_t{frame[0]} << 24 | std::size_t{frame[1]} << 16 |
                                   std::size_t{frame[2]} << 8 | frame[3];
        frame.resize(4 + length);
        EXPECT_EQ(::recv(stream.fd(), frame.data() + 4, length, MSG_WAITALL), ssize_t(length));
        return frame;
    }
    static std::string request(FrameStream& stream) {
        auto frame = stream.receive();
        EXPECT_TRUE(frame) << frame.error().message;
        return frame ? std::string(frame->view()) : std::string();
    }
    // Returns once the client has shut its end down.
    static void awaitClose(FrameStream& stream) {
        while (stream.receive()) {
        }
    }

  private:
    SecretBytes key_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

}  // namespace ark::testing
