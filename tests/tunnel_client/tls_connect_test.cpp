// The client's TLS channel against the real tunnel server: pinning, the fallbacks, and what
// someone on the network sees of a whole session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <algorithm>
#include <cctype>
#include <ostream>

#include "client_fixture.h"
#include "protocol/tunnel_connect.h"
#include "recording_relay.h"
#include "scripted_peer.h"

namespace ark::testing {
namespace {

using ::testing::HasSubstr;
using Kind = TunnelConnectFailure::Kind;

std::string lowerCase(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

class TlsConnect : public ClientFixture {
  protected:
    std::expected<OpenedTunnel, TunnelConnectFailure> open(TunnelChannel channel,
                                                           std::string_view pin,
                                                           const TunnelSettings& settings = {}) {
        return openTunnel(address(), keyHex(), channel, pin, settings);
    }
    // Logs in as the administrator made for the test; the client hangs up at the end.
    ark::TunnelClient& keepLoggedIn(std::expected<OpenedTunnel, TunnelConnectFailure> opened) {
        EXPECT_TRUE(opened) << opened.error().message;
        if (!opened) throw std::runtime_error("no connection");
        ark::TunnelClient& client = keep(std::move(opened->client));
        auto role = client.login("root", "root-password");
        EXPECT_TRUE(role) << role.error().message;
        return client;
    }
    void SetUp() override {
        ClientFixture::SetUp();
        addUser("root", "root-password", "admin", 10);
    }
};

TEST_F(TlsConnect, FirstUseTakesTheCertificateAndReportsItsFingerprint) {
    auto opened = open(TunnelChannel::Tls, "");
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->fingerprint, certificateFingerprint());
    ark::TunnelClient& client = keepLoggedIn(std::move(opened));
    auto files = client.listFiles();
    ASSERT_TRUE(files) << files.error().message;
    EXPECT_TRUE(files->empty());
}

TEST_F(TlsConnect, PlainIsTheOldConnectWithoutAFingerprint) {
    auto opened = open(TunnelChannel::Plain, "ignored for a plain channel");
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->fingerprint, "");
    ark::TunnelClient& client = keepLoggedIn(std::move(opened));
    EXPECT_TRUE(client.listUsers());
}

TEST_F(TlsConnect, ThePinnedCertificateIsTakenInEitherLetterCase) {
    for (const std::string& pin : {certificateFingerprint(), lowerCase(certificateFingerprint())}) {
        SCOPED_TRACE(pin);
        ark::TunnelClient& client = keepLoggedIn(open(TunnelChannel::Tls, pin));
        EXPECT_TRUE(client.listFiles());
    }
}

// The server shows another certificate than the one pinned: nothing goes to it, and the new
// fingerprint comes back for the user to judge.
TEST_F(TlsConnect, AChangedCertificateIsRefusedWithTheOneOffered) {
    TempDir elsewhere;
    ensureCert(elsewhere.path());
    auto pinned = certificateFileFingerprint(elsewhere.path() / kCertFileName);
    ASSERT_TRUE(pinned) << pinned.error().message;
    ASSERT_NE(*pinned, certificateFingerprint());

    auto opened = open(TunnelChannel::Tls, *pinned);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, Kind::CertificateChanged);
    EXPECT_EQ(opened.error().offeredFingerprint, certificateFingerprint());
    EXPECT_THAT(opened.error().message, HasSubstr("certificate"));
    // The refusal left the server as it was: the pinned channel still opens.
    ark::TunnelClient& client = keepLoggedIn(open(TunnelChannel::Tls, certificateFingerprint()));
    EXPECT_TRUE(client.listFiles());
}

TEST_F(TlsConnect, KeyErrorsComeFirstOnEitherChannel) {
    closeListener();  // nothing is reached
    for (const TunnelChannel channel : {TunnelChannel::Tls, TunnelChannel::Plain}) {
        auto opened = openTunnel(address(), "0g", channel, "");
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind, Kind::Failed);
        EXPECT_EQ(opened.error().message, "invalid hex key");
        auto refused = openTunnel(address(), keyHex(), channel, "");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, Kind::Failed);
        EXPECT_THAT(refused.error().message, HasSubstr("refused"));
    }
}

class NoCertificate : public TlsConnect {
  protected:
    NoCertificate() { withCertificate = false; }
};

// Without its pair the server says so and goes on with plain frames.
TEST_F(NoCertificate, TheServerOffersNoPrivateChannelAndServesPlainOnes) {
    EXPECT_THAT(log->text(), HasSubstr("\nTLS Error: open "));
    EXPECT_THAT(log->text(), HasSubstr("; the tunnel serves plain connections only\n"));
    auto opened = open(TunnelChannel::Tls, "");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, Kind::NoPrivateChannel);
    ark::TunnelClient& client = keepLoggedIn(open(TunnelChannel::Plain, ""));
    EXPECT_TRUE(client.listFiles());
}

// A server from before TLS reads the hello's first bytes as an absurd frame length and closes.
TEST(OldServer, OffersNoPrivateChannel) {
    ScriptedPeer peer([](FrameStream& stream) {
        auto frame = stream.receive();
        ASSERT_FALSE(frame);
        EXPECT_THAT(frame.error().message, HasSubstr("out of range"));
    });
    auto opened = openTunnel(peer.address(), peer.keyHex(), TunnelChannel::Tls, "");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, Kind::NoPrivateChannel);
}

TEST(SilentServer, TheHandshakeEndsAtTheConnectTimeOut) {
    ScriptedPeer peer([](FrameStream& stream) {
        char byte;
        while (::recv(stream.fd(), &byte, 1, 0) > 0) {
        }
    });
    TunnelSettings settings;
    settings.connectTimeout = std::chrono::milliseconds(200);
    auto opened = openTunnel(peer.address(), peer.keyHex(), TunnelChannel::Tls, "", settings);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, Kind::Failed);
    EXPECT_THAT(opened.error().message, HasSubstr("timed out"));
}

// Every place in the recording where a frame could start: none opens under the session key.
int framesOpened(const std::string& recording, const SecretBytes& key) {
    auto gcm = AesGcm::create(key);
    EXPECT_TRUE(gcm);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(recording.data());
    int opened = 0;
    for (std::size_t at = 0; at + kFrameLengthSize <= recording.size(); ++at) {
        const std::span<const std::uint8_t, kFrameLengthSize> field(bytes + at, kFrameLengthSize);
        auto length = frameBodyLength(field, kClientFrameLimit);
        const std::size_t body = at + kFrameLengthSize;
        if (!length || *length > recording.size() - body) continue;
        if (openFrameBody(*gcm, {bytes + body, *length})) ++opened;
    }
    return opened;
}

struct RecordedSession {
    TunnelChannel channel;
    bool framesVisible;
    friend void PrintTo(const RecordedSession& c, std::ostream* out) {
        *out << (c.channel == TunnelChannel::Tls ? "Tls" : "Plain");
    }
};

class RecordedOnTheWire : public TlsConnect,
                          public ::testing::WithParamInterface<RecordedSession> {};

// A whole session through a relay that records it. Over TLS the recording yields no frame that
// the session key opens, and replaying what the client sent changes nothing. The plain session
// shows that the same search finds the frames when they are there.
TEST_P(RecordedOnTheWire, ShowsFramesOnlyOnAPlainChannel) {
    const std::string secret = patterned(100000);
    storeFile("secret.bin", secret, 1);
    const auto local = folder("local");
    writeFile(local / "upload.bin", "UPLOADED-CONTENT-" + patterned(70000));

    RecordingRelay relay(address());
    auto opened = openTunnel(relay.address(), keyHex(), GetParam().channel, "");
    ASSERT_TRUE(opened) << opened.error().message;
    {
        ark::TunnelClient& client = *opened->client;
        ASSERT_TRUE(client.login("root", "root-password"));
        auto files = client.listFiles();
        ASSERT_TRUE(files);
        ASSERT_EQ(files->size(), 1u);
        ASSERT_TRUE(client.uploadFile(local / "upload.bin", 5));
        auto downloaded = downloadToFolder(client, (*files)[0].ID, folder("downloads"));
        ASSERT_TRUE(downloaded) << downloaded.error().message;
        EXPECT_EQ(readFile(*downloaded), secret);
        ASSERT_TRUE(client.addUser("carol", "carol-password", "viewer", 5));
        client.hangUp();
    }
    relay.join();

    const bool visible = GetParam().framesVisible;
    EXPECT_EQ(framesOpened(relay.clientToServer(), sessionKey) > 0, visible);
    EXPECT_EQ(framesOpened(relay.serverToClient(), sessionKey) > 0, visible);
    if (visible) return;
    EXPECT_EQ(relay.clientToServer().front(), char(kTlsHandshakeRecord));
    for (const std::string& recording : {relay.clientToServer(), relay.serverToClient()}) {
        EXPECT_EQ(recording.find("carol-password"), std::string::npos);
        EXPECT_EQ(recording.find("UPLOADED-CONTENT"), std::string::npos);
    }

    const Rows files = query("SELECT * FROM files");
    const Rows users = query("SELECT * FROM users");
    auto fd = connectTcp(address(), std::chrono::seconds(5));
    ASSERT_TRUE(fd) << fd.error().message;
    SocketChannel replay(*fd);
    (void)replay.writeAll({reinterpret_cast<const std::uint8_t*>(relay.clientToServer().data()),
                           relay.clientToServer().size()});
    // The server ends the connection at the first record that its fresh handshake cannot take.
    std::uint8_t buffer[4096];
    while (true) {
        auto n =
            replay.readSome(buffer, std::chrono::steady_clock::now() + std::chrono::minutes(1));
        ASSERT_TRUE(n || n.error().message != kReadTimedOut) << "the replay was not ended";
        if (!n || *n == 0) break;
    }
    EXPECT_EQ(query("SELECT * FROM files"), files);
    EXPECT_EQ(query("SELECT * FROM users"), users);
}

INSTANTIATE_TEST_SUITE_P(Channels, RecordedOnTheWire,
                         ::testing::Values(RecordedSession{TunnelChannel::Tls, false},
                                           RecordedSession{TunnelChannel::Plain, true}),
                         [](const auto& info) {
                             return info.param.channel == TunnelChannel::Tls ? "Tls" : "Plain";
                         });

}  // namespace
}  // namespace ark::testing
