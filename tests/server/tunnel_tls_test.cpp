// The tunnel's TLS channel beside the plain one: how a connection's first byte chooses, what the
// TLS side allows, the handshake's bound, -tunnel-tls-only, and the end of sessions inside TLS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <asio.hpp>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "server/tunnel_channels.h"
#include "server/tunnel_session.h"
#include "server/tunnel_sessions.h"
#include "tunnel_fixture.h"

namespace ark::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPlainRefused =
    "TCP: plain connections are refused and closed (-tunnel-tls-only)\n";

using SslCtxPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using SslPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;

// The first flight of a TLS 1.3 client, made on memory buffers: sent alone, it leaves the server
// waiting inside its handshake for the client's Finished.
std::string clientHello() {
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SslPtr ssl(SSL_new(ctx.get()), SSL_free);
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), BIO_new(BIO_s_mem()), out);
    EXPECT_EQ(SSL_connect(ssl.get()), -1);  // wants the server's answer
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    return {data, static_cast<std::size_t>(size)};
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A bare socket to the tunnel, for bytes that are no client's.
class RawPeer {
  public:
    explicit RawPeer(std::uint16_t port) {
        auto fd = connectTcp("127.0.0.1:" + std::to_string(port), 5s);
        EXPECT_TRUE(fd) << fd.error().message;
        if (fd) channel_.emplace(*fd);
    }
    void send(std::string_view bytes) {
        ASSERT_TRUE(channel_);
        ASSERT_TRUE(channel_->writeAll(bytesOf(bytes)));
    }
    // Reads until the server ends the connection; false if it had not within a minute.
    bool closedByServer() {
        if (!channel_) return false;
        std::uint8_t buffer[4096];
        for (;;) {
            auto n = channel_->readSome(buffer, Clock::now() + 1min);
            if (!n) return n.error().message != kReadTimedOut;  // a reset ends it too
            if (*n == 0) return true;
        }
    }
    // Waits for the server's first bytes.
    bool answered() {
        std::uint8_t byte;
        auto n = channel_ ? channel_->readSome({&byte, 1}, Clock::now() + 1min) : fail("none");
        return n && *n == 1;
    }

  private:
    std::optional<SocketChannel> channel_;
};

// A TLS client made straight with OpenSSL, set up by the test.
class OpenSslClient {
  public:
    OpenSslClient(std::uint16_t port, const std::function<void(SSL_CTX*)>& configure)
        : ctx_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free), ssl_(nullptr, SSL_free) {
        configure(ctx_.get());
        auto fd = connectTcp("127.0.0.1:" + std::to_string(port), 5s);
        EXPECT_TRUE(fd) << fd.error().message;
        if (!fd) return;
        channel_ = std::make_unique<SocketChannel>(*fd);
        ssl_.reset(SSL_new(ctx_.get()));
        SSL_set_fd(ssl_.get(), *fd);
        connected_ = SSL_connect(ssl_.get()) == 1;
    }
    bool connected() const { return connected_; }
    SSL* ssl() const { return ssl_.get(); }
    // One request frame and its reply, inside TLS.
    std::string exchange(const SecretBytes& key, std::string_view request) {
        auto gcm = AesGcm::create(key);
        auto frame = sealFrame(*gcm, request);
        EXPECT_EQ(SSL_write(ssl_.get(), frame->data(), static_cast<int>(frame->size())),
                  static_cast<int>(frame->size()));
        std::uint8_t field[kFrameLengthSize];
        if (!readFull(field, sizeof field)) return "<no reply>";
        auto length = frameBodyLength(std::span<const std::uint8_t, kFrameLengthSize>(field),
                                      kClientFrameLimit);
        if (!length) return "<bad length>";
        Bytes body(*length);
        if (!readFull(body.data(), body.size())) return "<cut reply>";
        auto message = openFrameBody(*gcm, body);
        return message ? std::string(message->view()) : "<does not open>";
    }

  private:
    bool readFull(std::uint8_t* out, std::size_t size) {
        for (std::size_t done = 0; done < size;) {
            const int n = SSL_read(ssl_.get(), out + done, static_cast<int>(size - done));
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    SslCtxPtr ctx_;
    SslPtr ssl_;
    std::unique_ptr<SocketChannel> channel_;  // closes the socket last
    bool connected_ = false;
};

class TunnelTls : public TunnelFixture {
  protected:
    void SetUp() override {
        TunnelFixture::SetUp();
        addUser("root", "root-password", "admin", 10);
        storeFile("shared.txt", "for both", 1);
    }
    std::string login() { return R"({"role":"admin","status":"ok"})"; }
};

TEST_F(TunnelTls, TlsAndPlainPeersAreServedSideBySide) {
    auto tls = connect(TunnelChannel::Tls);
    auto plain = connect(TunnelChannel::Plain);
    EXPECT_EQ(tls->exchange(loginRequest("root", "root-password")), login());
    EXPECT_EQ(plain->exchange(loginRequest("root", "root-password")), login());
    for (auto* client : {tls.get(), plain.get()}) {
        auto files = decodeFileList(client->exchange(listFilesRequest()));
        ASSERT_TRUE(files);
        ASSERT_EQ(files->size(), 1u);
        EXPECT_EQ((*files)[0].OriginalName, "shared.txt");
    }
}

struct FirstBytes {
    const char* name;
    std::string bytes;
    friend void PrintTo(const FirstBytes& c, std::ostream* out) { *out << c.name; }
};

class FirstByte : public TunnelTls, public ::testing::WithParamInterface<FirstBytes> {};

// Neither a TLS handshake record nor a plain frame: closed without a word, and the next peer is
// served as before.
TEST_P(FirstByte, OfAnyOtherKindClosesTheConnection) {
    RawPeer peer(port);
    peer.send(GetParam().bytes);
    EXPECT_TRUE(peer.closedByServer());
    EXPECT_EQ(connect()->exchange(loginRequest("root", "root-password")), login());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FirstByte,
    ::testing::Values(FirstBytes{"HttpRequest", "GET / HTTP/1.1\r\n\r\n"},
                      FirstBytes{"FrameOfSixteenMiB", std::string("\x01\x00\x00\x00", 4)},
                      FirstBytes{"TlsAlertRecord", std::string("\x15\x03\x03\x00\x02\x02\x28", 7)},
                      FirstBytes{"TlsApplicationData", std::string("\x17\x03\x03\x00\x01\x00", 6)},
                      FirstBytes{"HighByte", std::string("\xff", 1)}),
    [](const auto& info) { return info.param.name; });

TEST_F(TunnelTls, SpeaksTls13WithEllipticCurvesAndNoResumption) {
    OpenSslClient modern(port, [](SSL_CTX*) {});
    ASSERT_TRUE(modern.connected());
    EXPECT_EQ(SSL_version(modern.ssl()), TLS1_3_VERSION);
    EXPECT_EQ(modern.exchange(sessionKey, loginRequest("root", "root-password")), login());
    // The server's tickets would have come with the reply.
    EXPECT_FALSE(SSL_SESSION_is_resumable(SSL_get0_session(modern.ssl())));

    OpenSslClient tls12(port,
                        [](SSL_CTX* ctx) { SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION); });
    EXPECT_FALSE(tls12.connected());
    OpenSslClient finiteField(port, [](SSL_CTX* ctx) {
        ASSERT_EQ(SSL_CTX_set1_groups_list(ctx, "ffdhe2048:ffdhe3072"), 1);
    });
    EXPECT_FALSE(finiteField.connected());
}

// The frames inside TLS keep the plain channel's rules: a frame that does not open ends the
// session without a reply.
TEST_F(TunnelTls, AForgedFrameInsideTlsEndsTheSession) {
    auto client = connect(TunnelChannel::Tls);
    EXPECT_EQ(client->exchange(loginRequest("root", "root-password")), login());
    SecretBytes otherKey = GenerateSecretBytes(kKeySize);
    TunnelClient forger(port, otherKey, TunnelChannel::Tls);
    forger.send(listFilesRequest());
    EXPECT_TRUE(forger.closedByServer());
    EXPECT_TRUE(decodeFileList(client->exchange(listFilesRequest())));
}

class ShortHandshakeBound : public TunnelTls {
  protected:
    ShortHandshakeBound() { options.handshakeTimeout = 100ms; }
};

TEST_F(ShortHandshakeBound, AStalledHandshakeIsClosed) {
    RawPeer oneByte(port);
    oneByte.send(std::string(1, char(kTlsHandshakeRecord)));
    RawPeer helloOnly(port);
    helloOnly.send(clientHello());
    EXPECT_TRUE(oneByte.closedByServer());
    EXPECT_TRUE(helloOnly.closedByServer());
}

// The bound is the handshake's: a plain client may wait as long as its user takes to log in.
TEST_F(ShortHandshakeBound, DoesNotLimitAPlainPeer) {
    auto client = connect();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(client->exchange(loginRequest("root", "root-password")), login());
}

class TlsOnly : public TunnelTls {
  protected:
    TlsOnly() { options.tlsOnly = true; }
    std::size_t refusalLines() const {
        std::size_t lines = 0;
        const std::string text = log->text();
        for (auto at = text.find(kPlainRefused); at != std::string::npos;
             at = text.find(kPlainRefused, at + 1)) {
            ++lines;
        }
        return lines;
    }
};

TEST_F(TlsOnly, ClosesPlainPeersAtOnceWithOneLinePerRunOfRefusals) {
    for (int peer = 0; peer < 2; ++peer) {
        auto plain = connect();
        plain->send(loginRequest("root", "root-password"));
        EXPECT_TRUE(plain->closedByServer());
    }
    EXPECT_EQ(refusalLines(), 1u);

    auto tls = connect(TunnelChannel::Tls);
    EXPECT_EQ(tls->exchange(loginRequest("root", "root-password")), login());
    auto again = connect();
    again->send(listFilesRequest());
    EXPECT_TRUE(again->closedByServer());
    EXPECT_EQ(refusalLines(), 2u);
    EXPECT_TRUE(decodeFileList(tls->exchange(listFilesRequest())));
}

class TlsOnlyShortBound : public TlsOnly {
  protected:
    TlsOnlyShortBound() { options.handshakeTimeout = 100ms; }
};

// Every client of a TLS-only tunnel opens with its hello, so silence is not waited out.
TEST_F(TlsOnlyShortBound, ClosesASilentConnection) {
    RawPeer silent(port);
    EXPECT_TRUE(silent.closedByServer());
    EXPECT_EQ(refusalLines(), 0u);
}

class TunnelWithoutPair : public VaultFixture {};

TEST_F(TunnelWithoutPair, ServesPlainOnlyOrUnderTlsOnlyDoesNotStart) {
    const auto keys = MasterKeyOnly(GenerateSecretBytes(kKeySize));
    auto log = resetOstrelLog();
    tcpListener.store(nullptr);
    startSecureTunnel(db(), keys, 0, {.certDir = dir.path(), .tlsOnly = true});
    EXPECT_EQ(tcpListener.load(), nullptr);
    const std::string text = log->text();
    const std::string errorLine =
        "\nTCP Error: TLS certificate: open " + (dir.path() / kCertFileName).string() + ": ";
    EXPECT_THAT(text, HasSubstr(errorLine));
    EXPECT_EQ(text.find("TLS CERTIFICATE SHA-256"), std::string::npos);
}

// endAll at exit reaches sessions wherever they wait: inside a handshake, or for the next
// request inside TLS.
class TlsSessionsAtExit : public VaultFixture {};

TEST_F(TlsSessionsAtExit, EndAllEndsSessionsBlockedInsideTls) {
    ensureCert(dir.path());
    auto tls = loadTunnelTls(dir.path());
    ASSERT_TRUE(tls) << tls.error().message;
    auto channels = std::make_shared<TunnelChannels>(tls->context, false, 10min);
    const auto keys = MasterKeyOnly(GenerateSecretBytes(kKeySize));
    const auto sessionKey = std::make_shared<const SecretBytes>(GenerateSecretBytes(kKeySize));
    TunnelSessions sessions(8);

    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    std::vector<std::thread> running;
    const auto serveNext = [&] {
        const int fd = acceptor.accept().release();
        auto slot = sessions.enter(fd);
        ASSERT_TRUE(slot);
        running.emplace_back(handleTunnelConn, std::move(*slot), channels, std::ref(db()), keys,
                             sessionKey, DiskReserve{});
    };

    RawPeer inHandshake(port);
    serveNext();
    inHandshake.send(clientHello());
    ASSERT_TRUE(inHandshake.answered());  // the server's flight: now it waits for ours

    std::optional<TunnelClient> inSession;
    std::thread connecting([&] { inSession.emplace(port, *sessionKey, TunnelChannel::Tls); });
    serveNext();
    connecting.join();
    EXPECT_EQ(inSession->exchange(listFilesRequest()), "null");  // the session waits for more

    sessions.endAll();
    EXPECT_TRUE(sessions.waitUntilNoneRun(Clock::now() + 1min));
    for (std::thread& thread : running) thread.join();
    EXPECT_TRUE(inHandshake.closedByServer());
    EXPECT_TRUE(inSession->closedByServer());
}

}  // namespace
}  // namespace ark::testing
