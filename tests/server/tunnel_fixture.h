#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "../core/vault_fixture.h"
#include "core/container/container.h"
#include "core/container/unique_file.h"
#include "core/crypto/crypto.h"
#include "poll_until.h"
#include "protocol/base64.h"
#include "protocol/certificate_fingerprint.h"
#include "protocol/frame.h"
#include "protocol/frame_stream.h"
#include "protocol/replies.h"
#include "protocol/requests.h"
#include "protocol/session_key.h"
#include "protocol/tcp_connect.h"
#include "protocol/tls_channel.h"
#include "protocol/tunnel_connect.h"
#include "server/certificate.h"
#include "server/console_log.h"
#include "server/services.h"
#include "server/tunnel_listener.h"
#include "server/tunnel_server.h"
#include "server/tunnel_sessions.h"

namespace ark::testing {

// Bytes that differ from chunk to chunk, so a chunk sent twice or out of order shows.
inline std::string patterned(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + 7) % 251);
    return content;
}

inline std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The replies of a command that was carried out and of one that was refused, and the server's
// word that it is ready for an upload's data.
inline constexpr std::string_view kOk = R"({"status":"ok"})";
inline constexpr std::string_view kRefused = R"({"status":"error"})";
inline constexpr std::string_view kReady = R"({"status":"ready"})";

// A list_files request with the given JSON text as its payload.
inline std::string listFilesWith(const std::string& payload) {
    return R"({"cmd":"list_files","payload":)" + payload + "}";
}

// Changes a (read-only) file's bytes in place.
inline void rewrite(const std::filesystem::path& path,
                    const std::function<void(std::string&)>& change) {
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    in.close();
    change(bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// How a test peer's connection carries its frames: the bare socket; TLS as a peer that offers no
// ALPN name sees it, with sealed chunk messages; or TLS with the binary chunks our own ends agree
// on.
enum class Carriage { Plain, Tls, TlsBinary };

inline Carriage carriageOf(TunnelChannel channel) {
    return channel == TunnelChannel::Plain ? Carriage::Plain : Carriage::Tls;
}

inline std::string carriageName(Carriage carriage) {
    switch (carriage) {
        case Carriage::Plain:
            return "Plain";
        case Carriage::Tls:
            return "Tls";
        case Carriage::TlsBinary:
            return "TlsBinary";
    }
    return "?";
}

// The channel of a connected socket: the bare socket, or TLS after a handshake that takes any
// certificate. Null (socket closed) when the handshake fails.
inline std::unique_ptr<ByteChannel> channelOver(int fd, Carriage carriage) {
    if (carriage == Carriage::Plain) return std::make_unique<SocketChannel>(fd);
    const ChunkFrames offer =
        carriage == Carriage::TlsBinary ? ChunkFrames::Binary : ChunkFrames::Sealed;
    auto tls = TlsChannel::connect(
        fd, "", std::chrono::steady_clock::now() + std::chrono::seconds(30), offer);
    EXPECT_TRUE(tls) << tls.error().message;
    if (tls) return std::move(*tls);
    ::close(fd);
    return nullptr;
}

inline std::unique_ptr<ByteChannel> channelOver(int fd, TunnelChannel channel) {
    return channelOver(fd, carriageOf(channel));
}

// A message as a test peer reads it off a connection: a binary chunk comes back as the chunk
// message that would have carried the same bytes.
struct CarriedMessage {
    std::string text;
    bool binary = false;
};

inline Result<CarriedMessage> receiveCarried(FrameStream& stream, ReadDeadline deadline = {}) {
    SecretText message;
    SecretBytes chunk;
    auto frame = stream.receiveInStreamInto(message, chunk, deadline);
    if (!frame) return std::unexpected(frame.error());
    if (*frame == FrameStream::Received::Message)
        return CarriedMessage{std::string(message.view())};
    return CarriedMessage{std::string(chunkMessage(chunk).view()), true};
}

// Sends message as the connection carries it: a chunk message as a binary chunk where those were
// agreed, everything else sealed. True when it went as a binary chunk.
inline Result<bool> sendCarried(FrameStream& stream, std::string_view message) {
    const auto chunk =
        stream.chunkFrames() == ChunkFrames::Binary ? compactChunk(message) : std::nullopt;
    SecretBytes bytes;
    if (!chunk || chunk->size == 0 ||
        !decodeCheckedBase64(chunk->base64(message), chunk->size, bytes)) {
        if (auto sent = stream.send(message); !sent) return std::unexpected(sent.error());
        return false;
    }
    SecretBytes frame;
    if (auto built = stream.buildChunkFrame(bytes, frame); !built)
        return std::unexpected(built.error());
    if (auto sent = stream.writeFrame(frame); !sent) return std::unexpected(sent.error());
    return true;
}

// A peer that speaks only the documented frames, over a real socket, plain or inside TLS. Where
// binary chunks were agreed, it sends each chunk message that it is given as a binary chunk and
// hands each binary chunk it receives back as the chunk message that would carry it, so that the
// same scripts run over both ways of carrying chunks.
class TunnelClient {
  public:
    TunnelClient(std::uint16_t port, const SecretBytes& key,
                 TunnelChannel channel = TunnelChannel::Plain)
        : TunnelClient(port, key, carriageOf(channel)) {}
    TunnelClient(std::uint16_t port, const SecretBytes& key, Carriage carriage)
        : plain_(carriage == Carriage::Plain), key_(key) {
        auto fd = connectTcp("127.0.0.1:" + std::to_string(port), std::chrono::seconds(5));
        EXPECT_TRUE(fd) << fd.error().message;
        if (!fd) return;
        auto opened = channelOver(*fd, carriage);
        if (!opened) return;
        auto made =
            FrameStream::create(std::move(opened), key, kClientFrameLimit, TunnelEnd::Client);
        EXPECT_TRUE(made) << made.error().message;
        if (made) stream_.emplace(std::move(*made));
    }
    // Leaves only once the server has closed its end, so the session is over and the vault may
    // go away.
    ~TunnelClient() {
        if (!stream_) return;
        finishSending();
        while (stream_->receive()) {
        }
    }
    TunnelClient(const TunnelClient&) = delete;
    TunnelClient& operator=(const TunnelClient&) = delete;

    void send(std::string_view message) {
        ASSERT_TRUE(stream_);
        auto sent = trySend(message);
        ASSERT_TRUE(sent) << sent.error().message;
    }
    Status trySend(std::string_view message) {
        if (!stream_) return fail("not connected");
        auto sent = sendCarried(*stream_, message);
        if (!sent) return std::unexpected(sent.error());
        binaryChunks_ += *sent ? 1 : 0;
        return {};
    }
    // Bytes as they are through the channel: inside TLS on a TLS connection.
    void sendUnframed(std::span<const std::uint8_t> bytes) {
        ASSERT_TRUE(stream_);
        (void)stream_->writeFrame(bytes);  // the server may close before the last of them
    }
    // Bytes on the bare socket, around the frames.
    void sendRaw(std::span<const std::uint8_t> bytes) {
        ASSERT_TRUE(stream_);
        ASSERT_TRUE(plain_) << "raw bytes inside TLS would only break the record layer";
        ASSERT_TRUE(writeAll(stream_->fd(), bytes));
    }
    // The same for bytes the server may refuse part way: it closes the connection as soon as it
    // has read a length it does not accept, and the rest of the write then fails.
    void sendRawUntilRefused(std::span<const std::uint8_t> bytes) {
        ASSERT_TRUE(stream_);
        ASSERT_TRUE(plain_) << "raw bytes inside TLS would only break the record layer";
        (void)writeAll(stream_->fd(), bytes);
    }
    // No more requests from this side; replies can still be read.
    void finishSending() { ::shutdown(stream_->fd(), SHUT_WR); }
    // Closes this end at once with replies still unread, as a peer that dies does: the server's
    // next write meets a reset.
    void cut() { stream_.reset(); }
    // This end of the connection as the server sees its peer, "127.0.0.1:PORT".
    std::string localAddress() const {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        if (!stream_ ||
            ::getsockname(stream_->fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return "<no connection>";
        }
        return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }

    // Plain text: tests compare and print replies.
    Result<std::string> tryReceive(ReadDeadline deadline = std::nullopt) {
        if (!stream_) return fail("not connected");
        auto message = receiveCarried(*stream_, deadline);
        if (!message) return std::unexpected(message.error());
        binaryChunks_ += message->binary ? 1 : 0;
        return std::move(message->text);
    }
    std::string receive() {
        auto reply = tryReceive();
        EXPECT_TRUE(reply) << reply.error().message;
        return reply.value_or("<no reply>");
    }
    std::string exchange(std::string_view request) {
        send(request);
        return receive();
    }
    // The frame that brought message, the last one received, byte for byte as it came: sealing
    // under the same key and nonce gives the same bytes.
    Bytes lastFrame(std::string_view message) {
        EXPECT_TRUE(stream_);
        auto gcm = AesGcm::create(key_);
        SecretBytes frame;
        EXPECT_TRUE(gcm && stream_ && sealFrameInto(*gcm, stream_->lastNonce(), message, frame));
        return Bytes(frame.begin(), frame.end());
    }
    // True when the server closed the connection without sending anything more (an end of
    // stream, or a reset when it left unread bytes behind) within a minute.
    bool closedByServer() {
        auto reply = tryReceive(std::chrono::steady_clock::now() + std::chrono::minutes(1));
        if (reply) ADD_FAILURE() << "unexpected reply: " << *reply;
        if (!reply && reply.error().message == kReadTimedOut) {
            ADD_FAILURE() << "the server kept the connection open for a minute";
            return false;
        }
        return !reply;
    }

    // Binary chunk frames sent and received so far.
    int binaryChunks() const { return binaryChunks_; }
    ChunkFrames chunkFrames() const {
        return stream_ ? stream_->chunkFrames() : ChunkFrames::Sealed;
    }

  private:
    bool plain_;
    SecretBytes key_;
    std::optional<FrameStream> stream_;
    int binaryChunks_ = 0;
};

// A real vault in a temp folder, with its certificate pair, and the tunnel running on a free port
// of 127.0.0.1. Fixtures that derive set options before SetUp.
class TunnelFixture : public VaultFixture {
  protected:
    void SetUp() override {
        VaultFixture::SetUp();
        ASSERT_TRUE(vault);
        log = resetOstrelLog();
        tcpListener.store(nullptr);
        keys = serverKeys();
        ASSERT_TRUE(keys);
        options.certDir = dir.path();
        if (withCertificate) ensureCert(dir.path());
        tunnel = std::thread([this] { startSecureTunnel(db(), keys, 0, options); });
        ASSERT_TRUE(pollUntil([] { return tcpListener.load() != nullptr; }))
            << "the tunnel is not listening; its log:\n"
            << log->text();
        port = tcpListener.load()->port();
        const std::string text = log->text();
        const auto title = text.find("TCP TUNNEL KEY (COPY THIS):\n");
        ASSERT_NE(title, std::string::npos) << text;
        auto key = parseSessionKey(text.substr(title + 28, 64));
        ASSERT_TRUE(key) << key.error().message;
        sessionKey = std::move(*key);
    }
    // The keys the tunnel serves with; a fixture that needs a vault made otherwise makes it here.
    virtual VaultKeys::Snapshot serverKeys() {
        return MasterKeyOnly(GenerateSecretBytes(kKeySize));
    }
    // Sessions outlive the listener and the vault must outlive them: wait for those still ending.
    void TearDown() override {
        closeListener();
        tcpListener.store(nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        EXPECT_TRUE(tunnelSessions().waitUntilNoneRun(deadline)) << "tunnel sessions still run";
    }
    void closeListener() {
        if (auto listener = tcpListener.load()) listener->close();
        if (tunnel.joinable()) tunnel.join();
    }

    std::unique_ptr<TunnelClient> connect(TunnelChannel channel = TunnelChannel::Plain) {
        return std::make_unique<TunnelClient>(port, sessionKey, channel);
    }
    std::unique_ptr<TunnelClient> connect(Carriage carriage) {
        return std::make_unique<TunnelClient>(port, sessionKey, carriage);
    }

    std::string certificateFingerprint() const {
        auto fingerprint = certificateFileFingerprint(dir.path() / kCertFileName);
        EXPECT_TRUE(fingerprint) << fingerprint.error().message;
        return fingerprint.value_or("");
    }

    // One Argon2id derivation.
    void addUser(const std::string& name, const std::string& password, const std::string& role,
                 std::int64_t level) {
        auto added = db().AddUser(name, password, role, level, *keys);
        ASSERT_TRUE(added) << added.error().message;
    }

    // Seals content into a new container the way the desktop import does; returns the ID.
    std::int64_t storeFile(const std::string& name, const std::string& content,
                           std::int64_t level) {
        const auto clear = dir.path() / "clear.tmp";
        std::ofstream(clear, std::ios::binary) << content;
        auto fileKeys = db().KeysForNewFile(*keys);
        EXPECT_TRUE(fileKeys) << fileKeys.error().message;
        auto sealed = EncryptFileStream(fileKeys->containerKey, clear, storageDir());
        EXPECT_TRUE(sealed) << sealed.error().message;
        std::filesystem::remove(clear);
        auto added = db().AddFileRecord(name, sealed->path.filename().string(), sealed->clearSize,
                                        level, *fileKeys);
        EXPECT_TRUE(added) << added.error().message;
        return std::stoll(scalar("SELECT MAX(id) FROM files"));
    }

    std::string containerOf(std::int64_t id) {
        return scalar("SELECT stored_name FROM files WHERE id=?", {std::to_string(id)});
    }

    // Every file in the storage folder but the database.
    std::vector<std::string> storedFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(storageDir())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(kDatabaseFileName, 0) != 0) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    bool withCertificate = true;  // false: the tunnel finds no pair and serves plain frames only
    TunnelOptions options;
    std::shared_ptr<ConsoleLog> log;
    VaultKeys::Snapshot keys;
    SecretBytes sessionKey;
    std::thread tunnel;
    std::uint16_t port = 0;
};

}  // namespace ark::testing
