// What the client does with replies that the real server never sends, played by a scripted peer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <functional>
#include <future>
#include <ostream>
#include <thread>
#include <tuple>

#include "../core/vault_fixture.h"
#include "client_fixture.h"
#include "protocol/base64.h"
#include "protocol/replies.h"
#include "protocol/tunnel_connect.h"
#include "scripted_peer.h"

namespace ark::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Our client, on the peer's kind of connection; over TLS it offers binary chunks, which only a
// TlsBinary peer takes.
std::unique_ptr<ark::TunnelClient> connectTo(const ScriptedPeer& peer,
                                             const TunnelSettings& settings = {}) {
    if (peer.carriage() == Carriage::Plain) {
        auto client = connectTunnel(peer.address(), peer.keyHex(), settings);
        EXPECT_TRUE(client) << client.error().message;
        return client ? std::move(*client) : nullptr;
    }
    auto opened = openTunnel(peer.address(), peer.keyHex(), TunnelChannel::Tls, "", settings);
    EXPECT_TRUE(opened) << opened.error().message;
    return opened ? std::move(opened->client) : nullptr;
}

const auto kEveryCarriage = ::testing::Values(Carriage::Plain, Carriage::Tls, Carriage::TlsBinary);

// A case's name, then the carriage it ran over.
template <class Info>
std::string caseOver(const Info& info) {
    return std::string(std::get<0>(info.param).name) + "Over" +
           carriageName(std::get<1>(info.param));
}

// The length is what the peer writes on the wire; the limit is what the client is configured to
// accept.
struct BadLength {
    const char* name;
    std::uint32_t length;
    std::uint32_t limit;
    friend void PrintTo(const BadLength& c, std::ostream* out) { *out << c.name; }
};

class FrameLength : public ::testing::TestWithParam<BadLength> {};

// Refused from the length field alone: nothing follows it, so a client that went on reading
// would wait for bytes that never come.
TEST_P(FrameLength, OutOfRangeIsAProtocolErrorThatEndsTheConnection) {
    const std::uint32_t length = GetParam().length;
    ScriptedPeer peer([length](FrameStream& stream) {
        (void)ScriptedPeer::request(stream);
        // The length goes out with its highest byte first: 1025 is 0x00000401, sent as 0, 0, 4, 1.
        // It is written straight to the socket because stream.send would put a correct length in
        // front of its own message.
        const std::array<std::uint8_t, 4> field{std::uint8_t(length >> 24),
                                                std::uint8_t(length >> 16),
                                                std::uint8_t(length >> 8), std::uint8_t(length)};
        EXPECT_TRUE(writeAll(stream.fd(), field));
        // Keeps the peer's end open, so the client's error comes from the length it read and not
        // from the end of the stream.
        ScriptedPeer::awaitClose(stream);
    });
    TunnelSettings settings;
    settings.frameLimit = GetParam().limit;
    auto client = connectTo(peer, settings);
    ASSERT_TRUE(client);
    auto files = client->listFiles();
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().message,
              "protocol error: frame length " + std::to_string(length) + " out of range");
    EXPECT_FALSE(client->isOpen());
    // The first error is kept: a different command on the dead connection reports the frame length
    // again.
    auto later = client->login("a", "b");
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message, files.error().message);
}

// Zero and Eleven are too short for a frame, and OverTheLimit is one byte past a limit of 1024.
// Largest is reported as 4294967295, so the length has to be handled as unsigned all the way into
// the message.
INSTANTIATE_TEST_SUITE_P(Lengths, FrameLength,
                         ::testing::Values(BadLength{"Zero", 0, kClientFrameLimit},
                                           BadLength{"Eleven", 11, kClientFrameLimit},
                                           BadLength{"Largest", 0xffffffffu, kClientFrameLimit},
                                           BadLength{"OverTheLimit", 1025, 1024}),
                         [](const auto& info) { return info.param.name; });

// A peer that answers some requests, then ends the connection its own way; the next call, and
// every one after it, names the likely cause.
struct PeerEnding {
    const char* name;
    int answered;  // requests answered before the end
    std::function<void(FrameStream&)> end;
    std::string told;
    friend void PrintTo(const PeerEnding& c, std::ostream* out) { *out << c.name; }
};

class LostConnection : public ::testing::TestWithParam<PeerEnding> {};

TEST_P(LostConnection, NamesTheLikelyCause) {
    ScriptedPeer peer([](FrameStream& stream) {
        for (int i = 0; i < GetParam().answered; ++i) {
            (void)ScriptedPeer::request(stream);
            ScriptedPeer::reply(stream, "null");
        }
        (void)ScriptedPeer::request(stream);
        GetParam().end(stream);
    });  // the stream goes with the script: the peer's end closes
    auto client = connectTo(peer);
    ASSERT_TRUE(client);
    for (int i = 0; i < GetParam().answered; ++i) {
        auto files = client->listFiles();
        ASSERT_TRUE(files) << files.error().message;
    }
    auto lost = client->listFiles();
    ASSERT_FALSE(lost);
    EXPECT_THAT(lost.error().message, HasSubstr(GetParam().told));
    EXPECT_EQ(client->hasAnswered(), GetParam().answered > 0);
    EXPECT_FALSE(client->isOpen());
    auto later = client->login("a", "b");
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message, lost.error().message);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, LostConnection,
    ::testing::Values(
        // The HTTPS service, given our first frame: it reads a request line and answers 400.
        PeerEnding{"HttpAnswer", 0,
                   [](FrameStream& stream) {
                       const std::string answer =
                           "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
                       EXPECT_TRUE(writeAll(stream.fd(), bytesOf(answer)));
                   },
                   "this is the port of its HTTPS service, not the tunnel's"},
        // As the tunnel does with a frame it cannot open.
        PeerEnding{"ClosedAtTheFirstFrame", 0, [](FrameStream&) {},
                   "right after our first frame (EOF). Either the session key does not match "
                   "this server's current one"},
        PeerEnding{"ClosedAfterAnswering", 2, [](FrameStream&) {},
                   "the server closed the connection (EOF): it has stopped"}),
    [](const auto& info) { return info.param.name; });

// Both replies carry the same text and differ only in the key that sealed them. The forged frame
// has a valid length, so the client can read past its body and find the next frame where it
// starts. The first listing fails alone, and the second, on the same connection, takes "null" as
// an empty list.
TEST(ScriptedServer, FrameThatFailsAuthenticationIsSkippedWhole) {
    ScriptedPeer peer([](FrameStream& stream) {
        (void)ScriptedPeer::request(stream);
        ScriptedPeer::replyForged(stream, "null");
        (void)ScriptedPeer::request(stream);
        ScriptedPeer::reply(stream, "null");
        ScriptedPeer::awaitClose(stream);
    });
    auto client = connectTo(peer);
    ASSERT_TRUE(client);
    auto forged = client->listFiles();
    ASSERT_FALSE(forged);
    EXPECT_EQ(forged.error().message, kAuthFailed);
    auto next = client->listFiles();
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_THAT(*next, IsEmpty());
}

class NoReplyInTime : public ::testing::TestWithParam<Carriage> {};

TEST_P(NoReplyInTime, ShutsTheConnectionDown) {
    ScriptedPeer peer(
        [](FrameStream& stream) {
            (void)ScriptedPeer::request(stream);
            // Returns only because the client shuts its end down.
            ScriptedPeer::awaitClose(stream);
        },
        GetParam());
    TunnelSettings settings;
    settings.replyTimeout = 200ms;
    auto client = connectTo(peer, settings);
    ASSERT_TRUE(client);
    auto files = client->listFiles();
    ASSERT_FALSE(files);
    EXPECT_THAT(files.error().message,
                StartsWith("no reply from the server within 200 milliseconds: it stopped "
                           "answering"));
    EXPECT_FALSE(client->isOpen());
    auto later = client->deleteUser("x");
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message, files.error().message);
}

INSTANTIATE_TEST_SUITE_P(Channels, NoReplyInTime, kEveryCarriage,
                         [](const auto& info) { return carriageName(info.param); });

// Chunk messages that another server writes in another JSON form go the general way, each decoded
// into the storage of the one before, shorter ones after longer: the file holds exactly what was
// sent, and the next exchange is answered. Sealed chunk messages are taken on every carriage,
// binary chunks agreed or not.
class AnyJsonChunks : public ::testing::TestWithParam<Carriage> {};

TEST_P(AnyJsonChunks, MakeTheSameFile) {
    const std::string first(65536, 'a');
    const std::string second(1000, 'b');
    const std::string third = "cd";
    const auto base64Of = [](const std::string& text) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        return std::string(toBase64({bytes, text.size()}).view());
    };
    ScriptedPeer peer(
        [&](FrameStream& stream) {
            (void)ScriptedPeer::request(stream);
            const auto size =
                static_cast<std::int64_t>(first.size() + second.size() + third.size());
            ScriptedPeer::reply(stream, fileHeader("other.bin", size));
            ScriptedPeer::reply(stream, R"({ "chunk" : ")" + base64Of(first) + R"(" })");
            ScriptedPeer::reply(stream, R"({"Chunk":")" + base64Of(second) + R"(","status":""})");
            ScriptedPeer::reply(stream, R"({"status":"","chunk":")" + base64Of(third) + R"("})");
            ScriptedPeer::reply(stream, statusMessage(status::kEof));
            (void)ScriptedPeer::request(stream);
            ScriptedPeer::reply(stream, "null");
            ScriptedPeer::awaitClose(stream);
        },
        GetParam());
    auto client = connectTo(peer);
    ASSERT_TRUE(client);
    TempDir target;
    auto saved = downloadToFolder(*client, 1, target.path());
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(readFile(*saved), first + second + third);
    auto next = client->listFiles();
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_THAT(*next, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Channels, AnyJsonChunks, kEveryCarriage,
                         [](const auto& info) { return carriageName(info.param); });

// A download stalls after its first chunk: a short exchange from another thread gives up
// waiting without harming it, and close() ends it.
TEST(ScriptedServer, RunningTransferKeepsTheConnectionUntilClosed) {
    std::promise<void> chunkSent;
    ScriptedPeer peer([&](FrameStream& stream) {
        (void)ScriptedPeer::request(stream);
        // The header promises 20 bytes and only 10 follow, which leaves the download waiting in
        // mid-file.
        ScriptedPeer::reply(stream, fileHeader("stalled.bin", 20));
        ScriptedPeer::reply(stream, chunkMessage(Bytes(10, 'x')));
        chunkSent.set_value();
        ScriptedPeer::awaitClose(stream);
    });
    TunnelSettings settings;
    settings.replyTimeout = 200ms;
    auto client = connectTo(peer, settings);
    ASSERT_TRUE(client);
    TempDir target;
    std::promise<std::int64_t> firstChunk;
    // Written by the download thread and read only after the join. The initial error is there
    // because a Result must hold something, and it would show if the download never stored its
    // outcome.
    Result<std::filesystem::path> saved = fail("not run");
    std::thread download([&] {
        saved = downloadToFolder(*client, 1, target.path(), [&](std::int64_t done, std::int64_t) {
            // A promise can be set once only; this holds because a single chunk arrives.
            firstChunk.set_value(done);
        });
    });
    chunkSent.get_future().wait();
    // Blocks until the client has reported the first 10 bytes, so the transfer is certainly under
    // way when busy() is checked.
    EXPECT_EQ(firstChunk.get_future().get(), 10);
    EXPECT_TRUE(client->busy());

    // This call waits for its turn on the connection, not for a reply, so running out of time
    // leaves the connection open. The download outlasts that 200 millisecond wait too.
    auto waiting = client->listFiles();
    ASSERT_FALSE(waiting);
    EXPECT_THAT(waiting.error().message, HasSubstr("busy"));
    EXPECT_TRUE(client->isOpen());

    // Must come before the join: the peer sends nothing more, so the download thread would
    // otherwise go on waiting. The download then reports the local close, not an EOF, and the 10
    // bytes already received leave no file behind.
    client->close();
    download.join();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "connection closed");
    EXPECT_THAT(filesIn(target.path()), IsEmpty());
    EXPECT_FALSE(client->isOpen());
}

// Download streams whose rest cannot be told apart from the next reply: the connection ends and
// nothing is left in the folder.
struct BrokenStream {
    const char* name;
    std::function<void(FrameStream&)> frames;  // after the request
    std::string error;
    friend void PrintTo(const BrokenStream& c, std::ostream* out) { *out << c.name; }
};

class DownloadStream : public ::testing::TestWithParam<std::tuple<BrokenStream, Carriage>> {};

TEST_P(DownloadStream, ThatCannotBeFollowedEndsTheConnection) {
    const BrokenStream& broken = std::get<0>(GetParam());
    ScriptedPeer peer(
        [&](FrameStream& stream) {
            (void)ScriptedPeer::request(stream);
            broken.frames(stream);
            ScriptedPeer::awaitClose(stream);
        },
        std::get<1>(GetParam()));
    auto client = connectTo(peer);
    ASSERT_TRUE(client);
    TempDir target;
    auto saved = downloadToFolder(*client, 1, target.path());
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error().message, HasSubstr(broken.error));
    EXPECT_FALSE(client->isOpen());
    EXPECT_THAT(filesIn(target.path()), IsEmpty());
}

// The client may have shut the connection down before these are written.
void sendRest(FrameStream& stream) {
    (void)stream.send(chunkMessage(Bytes(3, 'x')));
    (void)stream.send(statusMessage(status::kEof));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DownloadStream,
    ::testing::Combine(
        ::testing::Values(
            // Whether chunks follow depends on the header.
            BrokenStream{"ForgedHeader",
                         [](FrameStream& stream) {
                             ScriptedPeer::replyForged(stream, fileHeader("x.bin", 3));
                             sendRest(stream);
                         },
                         std::string(kAuthFailed)},
            // It might have been the end of the file.
            BrokenStream{"ForgedChunk",
                         [](FrameStream& stream) {
                             ScriptedPeer::reply(stream, fileHeader("x.bin", 6));
                             ScriptedPeer::replyForged(stream, statusMessage(status::kEof));
                             sendRest(stream);
                         },
                         std::string(kAuthFailed)},
            // Lost while the chunks before are still being written.
            BrokenStream{"CutAfterTwoChunks",
                         [](FrameStream& stream) {
                             ScriptedPeer::reply(stream, fileHeader("cut.bin", 300000));
                             ScriptedPeer::reply(stream, chunkMessage(Bytes(65536, 'x')));
                             ScriptedPeer::reply(stream, chunkMessage(Bytes(65536, 'y')));
                             ::shutdown(stream.fd(), SHUT_RDWR);
                         },
                         "EOF"},
            BrokenStream{"UnknownStatus",
                         [](FrameStream& stream) {
                             ScriptedPeer::reply(stream, fileHeader("odd.bin", 1));
                             ScriptedPeer::reply(stream, statusMessage("later"));
                         },
                         "unexpected status \"later\""}),
        kEveryCarriage),
    [](const auto& info) { return caseOver(info); });

// A binary chunk longer than a chunk is refused at its length field: the connection ends and
// nothing is left in the folder.
TEST(ScriptedServer, BinaryChunkLongerThanAChunkEndsTheConnection) {
    ScriptedPeer peer(
        [](FrameStream& stream) {
            (void)ScriptedPeer::request(stream);
            ScriptedPeer::reply(stream, fileHeader("long.bin", 200000));
            ScriptedPeer::reply(stream, chunkMessage(Bytes(65536, 'x')));
            std::array<std::uint8_t, kFrameLengthSize> field{};
            writeBinaryChunkField(65537, field);
            ScriptedPeer::replyRaw(stream, field);
            ScriptedPeer::awaitClose(stream);
        },
        Carriage::TlsBinary);
    auto client = connectTo(peer);
    ASSERT_TRUE(client);
    TempDir target;
    auto saved = downloadToFolder(*client, 1, target.path());
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error().message, HasSubstr("65537 out of range for a binary chunk"));
    EXPECT_FALSE(client->isOpen());
    EXPECT_THAT(filesIn(target.path()), IsEmpty());
}

// What the client sends after "ready", and how it takes the final reply.
struct UploadEnd {
    const char* name;
    std::string finalReply;
    bool failReading;  // the local data fails after the first block
    bool cancel;       // a stop is requested after the first block
    std::string endStatus;
    std::string error;  // "" for success
    friend void PrintTo(const UploadEnd& c, std::ostream* out) { *out << c.name; }
};

class UploadEnding : public ::testing::TestWithParam<std::tuple<UploadEnd, Carriage>> {};

// Over every carriage the stream is the same messages; its chunks travel as binary frames only
// where the server selected them, and otherwise as exactly today's chunk messages.
TEST_P(UploadEnding, FollowsTheLocalOutcomeAndExaminesTheReply) {
    const UploadEnd& c = std::get<0>(GetParam());
    const Carriage carriage = std::get<1>(GetParam());
    std::vector<CarriedMessage> received;
    ScriptedPeer peer(
        [&](FrameStream& stream) {
            (void)ScriptedPeer::request(stream);
            ScriptedPeer::reply(stream, statusMessage(status::kReady));
            for (;;) {
                received.push_back(ScriptedPeer::requestCarried(stream));
                if (received.back().text.find("status") != std::string::npos) break;
            }
            ScriptedPeer::reply(stream, c.finalReply);
            ScriptedPeer::awaitClose(stream);
        },
        carriage);
    auto client = connectTo(peer);
    ASSERT_TRUE(client);
    auto uploaded = uploadThreeBlocks(*client, "data.bin", c.failReading, c.cancel);
    client->hangUp();
    peer.join();
    if (c.error.empty()) {
        EXPECT_TRUE(uploaded) << uploaded.error().message;
    } else {
        ASSERT_FALSE(uploaded);
        EXPECT_EQ(uploaded.error().message, c.error);
    }
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().text, statusMessage(c.endStatus));
    EXPECT_FALSE(received.back().binary);
    EXPECT_EQ(received.size() - 1, c.failReading || c.cancel ? 1u : 3u) << "chunk messages";
    const std::string block(chunkMessage(Bytes(65536, 'u')).view());
    for (std::size_t i = 0; i + 1 < received.size(); ++i) {
        EXPECT_EQ(received[i].text, block) << "chunk " << i;
        EXPECT_EQ(received[i].binary, carriage == Carriage::TlsBinary) << "chunk " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, UploadEnding,
    ::testing::Combine(
        ::testing::Values(UploadEnd{"Stored", statusMessage(status::kOk), false, false, "eof", ""},
                          UploadEnd{"FailedWithText", errorMessage("disk full"), false, false,
                                    "eof", "disk full"},
                          UploadEnd{"FailedWithoutText", statusMessage(status::kError), false,
                                    false, "eof", std::string(kRefusedUpload)},
                          UploadEnd{"ReadFails", statusMessage(status::kError), true, false,
                                    "cancel", std::string(kLocalReadError)},
                          UploadEnd{"Cancelled", statusMessage(status::kError), false, true,
                                    "cancel", std::string(kUploadCancelled)}),
        kEveryCarriage),
    [](const auto& info) { return caseOver(info); });

// Frames someone on the path plays to the client in place of the server's reply: one the client
// has had before on this connection, or one it sent itself. It trusts the connection no more:
// the call fails, nothing of a download stays, and every later call fails the same way.
struct PlayedBack {
    const char* name;
    // The script after the connection is made, given the session key.
    std::function<void(FrameStream&, const SecretBytes& key)> frames;
    std::function<Status(ark::TunnelClient&, const std::filesystem::path& folder)> call;
    std::string_view error;
    friend void PrintTo(const PlayedBack& c, std::ostream* out) { *out << c.name; }
};

class PlayedBackFrame : public ::testing::TestWithParam<PlayedBack> {};

TEST_P(PlayedBackFrame, EndsTheConnection) {
    const SecretBytes key = GenerateSecretBytes(kKeySize);
    ScriptedPeer peer(key, [&](FrameStream& stream) {
        GetParam().frames(stream, key);
        ScriptedPeer::awaitClose(stream);
    });
    auto client = connectTunnel(peer.address(), toHex(key));
    ASSERT_TRUE(client) << client.error().message;
    TempDir target;
    const Status called = GetParam().call(**client, target.path());
    ASSERT_FALSE(called);
    EXPECT_EQ(called.error().message, GetParam().error);
    EXPECT_FALSE((*client)->isOpen());
    EXPECT_THAT(filesIn(target.path()), IsEmpty());
    auto later = (*client)->listFiles();
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message, GetParam().error);
}

template <class T>
Status outcomeOf(const Result<T>& result) {
    if (!result) return std::unexpected(result.error());
    return {};
}

Bytes sealedUnder(const SecretBytes& key, std::string_view message) {
    auto gcm = AesGcm::create(key);
    EXPECT_TRUE(gcm);
    return sealFrame(*gcm, message).value();
}

Status listTwice(ark::TunnelClient& client, const std::filesystem::path&) {
    auto first = client.listFiles();
    if (!first) return fail("the first list failed: " + first.error().message);
    return outcomeOf(client.listFiles());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, PlayedBackFrame,
    ::testing::Values(
        PlayedBack{"EarlierReplyAgain",
                   [](FrameStream& stream, const SecretBytes& key) {
                       const Bytes reply = sealedUnder(key, "null");
                       (void)ScriptedPeer::request(stream);
                       ScriptedPeer::replyRaw(stream, reply);
                       (void)ScriptedPeer::request(stream);
                       ScriptedPeer::replyRaw(stream, reply);
                   },
                   listTwice, kFrameReplayed},
        PlayedBack{"RequestSentBack",
                   [](FrameStream& stream, const SecretBytes&) {
                       ScriptedPeer::replyRaw(stream, ScriptedPeer::requestRaw(stream));
                   },
                   [](ark::TunnelClient& client, const std::filesystem::path&) -> Status {
                       return outcomeOf(client.login("alice", "pw"));
                   },
                   kFrameReflected},
        PlayedBack{"DownloadChunkTwice",
                   [](FrameStream& stream, const SecretBytes& key) {
                       const Bytes chunk = sealedUnder(key, chunkMessage(Bytes(10, 'x')).view());
                       (void)ScriptedPeer::request(stream);
                       ScriptedPeer::reply(stream, fileHeader("twice.bin", 20));
                       ScriptedPeer::replyRaw(stream, chunk);
                       ScriptedPeer::replyRaw(stream, chunk);
                       (void)stream.send(statusMessage(status::kEof));
                   },
                   [](ark::TunnelClient& client, const std::filesystem::path& folder) -> Status {
                       return outcomeOf(downloadToFolder(client, 1, folder));
                   },
                   kFrameReplayed},
        PlayedBack{"UploadEndSentBackAsTheReply",
                   [](FrameStream& stream, const SecretBytes&) {
                       (void)ScriptedPeer::request(stream);
                       ScriptedPeer::reply(stream, statusMessage(status::kReady));
                       for (int chunk = 0; chunk < 3; ++chunk) (void)ScriptedPeer::request(stream);
                       ScriptedPeer::replyRaw(stream, ScriptedPeer::requestRaw(stream));
                   },
                   [](ark::TunnelClient& client, const std::filesystem::path&) {
                       return uploadThreeBlocks(client, "data.bin", false, false);
                   },
                   kFrameReflected}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ark::testing
