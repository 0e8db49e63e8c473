// Binary chunk frames: which connections carry them, the bytes a peer that never heard of them
// still sees, and how the server bounds the ones it is sent.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "tunnel_fixture.h"

namespace ark::testing {
namespace {

// A client of the documented frames alone that seals its own frames and reads the server's
// as they come off the channel, so they can be compared byte for byte.
class RawFrameClient {
  public:
    RawFrameClient(std::uint16_t port, const SecretBytes& key, Carriage carriage)
        : gcm_(AesGcm::create(key)) {
        auto fd = connectTcp("127.0.0.1:" + std::to_string(port), std::chrono::seconds(5));
        EXPECT_TRUE(fd) << fd.error().message;
        if (fd) channel_ = channelOver(*fd, carriage);
    }

    [[nodiscard]] bool connected() const { return channel_ && gcm_; }
    [[nodiscard]] ChunkFrames chunkFrames() const { return channel_->chunkFrames(); }

    void send(std::string_view message) {
        auto frame = sealFrame(*gcm_, message);
        ASSERT_TRUE(frame) << frame.error().message;
        ASSERT_TRUE(channel_->writeAll(*frame));
    }

    // The next frame whole, length field included, as the server wrote it.
    Bytes receiveRaw() {
        Bytes frame(kFrameLengthSize);
        if (!readExactly(frame)) return {};
        const std::uint32_t length = std::uint32_t{frame[0]} << 24 | std::uint32_t{frame[1]} << 16 |
                                     std::uint32_t{frame[2]} << 8 | frame[3];
        EXPECT_LE(length, kClientFrameLimit);
        if (length > kClientFrameLimit) return {};
        frame.resize(kFrameLengthSize + length);
        if (!readExactly(std::span(frame).subspan(kFrameLengthSize))) return {};
        return frame;
    }

    // Whether frame is exactly the sealed frame of message that today's protocol sends: the
    // same length field, and the same ciphertext and tag under the nonce the frame carries.
    bool isSealedFrameOf(const Bytes& frame, std::string_view message) {
        if (frame.size() < kFrameLengthSize + kNonceSize) return false;
        const FrameNonce nonce(frame.data() + kFrameLengthSize, kNonceSize);
        SecretBytes expected;
        if (!sealFrameInto(*gcm_, nonce, message, expected)) return false;
        return std::ranges::equal(frame, expected);
    }

  private:
    bool readExactly(std::span<std::uint8_t> out) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (std::size_t done = 0; done < out.size();) {
            auto n = channel_->readSome(out.subspan(done), deadline);
            EXPECT_TRUE(n && *n > 0)
                << (n ? "the server closed the connection" : n.error().message);
            if (!n || *n == 0) return false;
            done += *n;
        }
        return true;
    }

    Result<AesGcm> gcm_;
    std::unique_ptr<ByteChannel> channel_;
};

class OriginalPeer : public TunnelFixture, public ::testing::WithParamInterface<Carriage> {};

// A client that offers no ALPN name, on TLS or on the bare socket, uploads and downloads a file of
// two chunks: every frame the server sends it is today's sealed frame of today's message.
TEST_P(OriginalPeer, GetsTodaysFramesByteForByte) {
    addUser("alice", "pw", "viewer", 10);
    const std::string content = patterned(70000);
    RawFrameClient client(port, sessionKey, GetParam());
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.chunkFrames(), ChunkFrames::Sealed);
    const auto expectFrames = [&](const std::vector<std::string>& messages) {
        for (const std::string& message : messages) {
            EXPECT_TRUE(client.isSealedFrameOf(client.receiveRaw(), message)) << message;
        }
    };

    client.send(loginRequest("alice", "pw"));
    expectFrames({R"({"role":"viewer","status":"ok"})"});
    client.send(uploadFileRequest("two.bin", 70000, 3));
    expectFrames({std::string(kReady)});
    client.send(chunkMessage(bytesOf(content).first(kChunkSize)));
    client.send(chunkMessage(bytesOf(content).subspan(kChunkSize)));
    client.send(statusMessage(status::kEof));
    expectFrames({std::string(kOk)});

    const std::int64_t id = std::stoll(scalar("SELECT MAX(id) FROM files"));
    client.send(getFileRequest(id));
    expectFrames({fileHeader("two.bin", 70000),
                  std::string(chunkMessage(bytesOf(content).first(kChunkSize)).view()),
                  std::string(chunkMessage(bytesOf(content).subspan(kChunkSize)).view()),
                  statusMessage(status::kEof)});
    // And the session goes on as before.
    client.send(listFilesRequest());
    auto files = db().GetFiles(10, *keys);
    ASSERT_TRUE(files) << files.error().message;
    expectFrames({fileListReply(*files)});
}

INSTANTIATE_TEST_SUITE_P(Channels, OriginalPeer, ::testing::Values(Carriage::Plain, Carriage::Tls),
                         [](const auto& info) { return carriageName(info.param); });

class BinaryChunks : public TunnelFixture {
  protected:
    std::unique_ptr<TunnelClient> loggedIn(Carriage carriage) {
        if (!userAdded_) addUser("up", "pw", "viewer", 10);
        userAdded_ = true;
        auto client = connect(carriage);
        EXPECT_EQ(client->exchange(loginRequest("up", "pw")), R"({"role":"viewer","status":"ok"})");
        return client;
    }

  private:
    bool userAdded_ = false;
};

// Only a TLS client that offers the name gets it; the others keep sealed chunk messages.
TEST_F(BinaryChunks, AreAgreedOnlyWhenATlsClientOffersThem) {
    EXPECT_EQ(connect(Carriage::Plain)->chunkFrames(), ChunkFrames::Sealed);
    EXPECT_EQ(connect(Carriage::Tls)->chunkFrames(), ChunkFrames::Sealed);
    EXPECT_EQ(connect(Carriage::TlsBinary)->chunkFrames(), ChunkFrames::Binary);
}

TEST_F(BinaryChunks, CarryAFileUpAndDownInOneFramePerChunk) {
    const std::string content = patterned(3 * kChunkSize + 5);
    auto client = loggedIn(Carriage::TlsBinary);
    ASSERT_EQ(client->exchange(uploadFileRequest("b.bin", std::int64_t(content.size()), 2)),
              kReady);
    for (std::size_t at = 0; at < content.size(); at += kChunkSize) {
        client->send(
            chunkMessage(bytesOf(content).subspan(at, std::min(kChunkSize, content.size() - at))));
    }
    EXPECT_EQ(client->exchange(statusMessage(status::kEof)), kOk);
    EXPECT_EQ(client->binaryChunks(), 4);

    const std::int64_t id = std::stoll(scalar("SELECT MAX(id) FROM files"));
    EXPECT_EQ(client->exchange(getFileRequest(id)),
              fileHeader("b.bin", std::int64_t(content.size())));
    std::string received;
    for (std::string message = client->receive(); message != statusMessage(status::kEof);
         message = client->receive()) {
        auto reply = decodeReply(message);
        ASSERT_TRUE(reply && reply->Status.empty()) << message;
        auto bytes = fromBase64(reply->Chunk);
        ASSERT_TRUE(bytes);
        received.append(bytes->begin(), bytes->end());
    }
    EXPECT_EQ(received, content);
    EXPECT_EQ(client->binaryChunks(), 8);
    EXPECT_EQ(client->exchange(listFilesRequest()).front(), '[');
}

// A binary chunk's length field, n with the top bit set.
Bytes binaryField(std::uint32_t n) {
    Bytes field(kFrameLengthSize);
    writeBinaryChunkField(
        n, std::span<std::uint8_t, kFrameLengthSize>(field.data(), kFrameLengthSize));
    return field;
}

Bytes binaryChunk(std::size_t n) {
    Bytes frame = binaryField(std::uint32_t(n));
    const std::string bytes = patterned(n);
    frame.insert(frame.end(), bytes.begin(), bytes.end());
    return frame;
}

// Binary frames the server must not take: each ends the session, after the upload's error reply
// when it came inside an upload stream, and nothing of that upload is kept.
struct RefusedBinary {
    const char* name;
    Carriage carriage;
    bool inUploadStream;
    Bytes bytes;
};

void PrintTo(const RefusedBinary& c, std::ostream* out) {
    *out << c.name;
}

class RefusedBinaryFrame : public BinaryChunks,
                           public ::testing::WithParamInterface<RefusedBinary> {};

TEST_P(RefusedBinaryFrame, EndsTheSession) {
    const RefusedBinary& c = GetParam();
    auto client = loggedIn(c.carriage);
    if (c.inUploadStream) {
        ASSERT_EQ(client->exchange(uploadFileRequest("x.bin", 200000, 1)), kReady);
        client->send(chunkMessage(bytesOf(patterned(kChunkSize))));
    }
    client->sendUnframed(c.bytes);
    if (c.inUploadStream) {
        auto reply = decodeReply(client->receive());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Status, status::kError);
        EXPECT_NE(reply->Error.find("upload stream broken"), std::string::npos) << reply->Error;
    }
    EXPECT_TRUE(client->closedByServer());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), "0");
    EXPECT_TRUE(storedFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, RefusedBinaryFrame,
    ::testing::Values(
        // Refused at its length field, before anything of it is buffered.
        RefusedBinary{"OneByteLongerThanAChunk", Carriage::TlsBinary, true,
                      binaryField(kChunkSize + 1)},
        RefusedBinary{"LongestLengthField", Carriage::TlsBinary, true, binaryField(0x7fffffff)},
        RefusedBinary{"Empty", Carriage::TlsBinary, true, binaryField(0)},
        // Only a transfer's chunks travel as binary frames.
        RefusedBinary{"InPlaceOfARequest", Carriage::TlsBinary, false, binaryChunk(16)},
        // Without the agreement the field reads as a sealed frame's length out of range.
        RefusedBinary{"WhereNoneWasAgreed", Carriage::Tls, true, binaryChunk(16)},
        RefusedBinary{"OnAPlainConnection", Carriage::Plain, true, binaryChunk(16)}),
    [](const auto& info) { return info.param.name; });

// A binary stream cut short, or ended with cancel, leaves nothing; a cancelled one keeps the
// session in step.
TEST_F(BinaryChunks, UploadCutOrCancelledStoresNothing) {
    {
        auto client = loggedIn(Carriage::TlsBinary);
        ASSERT_EQ(client->exchange(uploadFileRequest("cut.bin", 200000, 1)), kReady);
        client->send(chunkMessage(bytesOf(patterned(kChunkSize))));
        client->sendUnframed(binaryField(kChunkSize));  // and none of the bytes it announces
        client->finishSending();
        auto reply = decodeReply(client->receive());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Status, status::kError);
        EXPECT_TRUE(client->closedByServer());
    }
    auto client = loggedIn(Carriage::TlsBinary);
    ASSERT_EQ(client->exchange(uploadFileRequest("c.bin", 200000, 1)), kReady);
    client->send(chunkMessage(bytesOf(patterned(kChunkSize))));
    EXPECT_EQ(client->exchange(statusMessage(status::kCancel)),
              R"({"error":"Upload cancelled","status":"error"})");
    EXPECT_EQ(client->exchange(listFilesRequest()), "null");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), "0");
    EXPECT_TRUE(storedFiles().empty());
}

// A peer that dies in the middle of a binary download ends only its own session.
TEST_F(BinaryChunks, PeerDyingMidDownloadEndsOnlyItsSession) {
    const std::string content = patterned(256 * kChunkSize);
    const std::int64_t id = storeFile("large.bin", content, 0);
    const std::string header = fileHeader("large.bin", std::int64_t(content.size()));
    auto client = loggedIn(Carriage::TlsBinary);
    EXPECT_EQ(client->exchange(getFileRequest(id)), header);
    EXPECT_EQ(client->receive(),
              std::string(chunkMessage(bytesOf(content).first(kChunkSize)).view()));
    EXPECT_EQ(client->binaryChunks(), 1);
    client->cut();
    EXPECT_TRUE(tunnelSessions().waitUntilNoneRun(std::chrono::steady_clock::now() +
                                                  std::chrono::minutes(1)))
        << "the session of the peer that died still runs";

    auto next = loggedIn(Carriage::TlsBinary);
    EXPECT_EQ(next->exchange(getFileRequest(id)), header);
    int chunks = 0;
    std::string message = next->receive();
    for (; message.starts_with(R"({"chunk":")"); message = next->receive()) ++chunks;
    EXPECT_EQ(chunks, 256);
    EXPECT_EQ(message, statusMessage(status::kEof));
}

}  // namespace
}  // namespace ark::testing
