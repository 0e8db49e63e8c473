/*
 * Checks the tunnel's sealed frames, a four-byte length L, a 12-byte nonce, the ciphertext and a
 * 16-byte tag, first through the plain functions and then through FrameStream over socket pairs.
 * One table of damaged frames runs through both layers, so both must refuse the same inputs.
 * Further stream tests write raw bytes at the peer's end to try cuts, replays, frames sent back to
 * their sender and changes of the read limit. Binary chunk fields, marked by the top bit of the
 * length, are checked on their own.
 */
#include "protocol/frame.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/frame_stream.h"
#include "protocol/replies.h"

namespace ark {
namespace {

const Bytes kKey(32, 0x21);
const Bytes kOtherKey(32, 0x22);

AesGcm gcmFor(const Bytes& key) {
    auto gcm = AesGcm::create(key);
    EXPECT_TRUE(gcm);
    return std::move(*gcm);
}

// Most significant byte first, as on the wire: 30 becomes 00 00 00 1e.
Bytes lengthField(std::uint32_t length) {
    return {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
            std::uint8_t(length)};
}

std::uint32_t lengthOf(const Bytes& frame) {
    auto length = frameBodyLength(std::span<const std::uint8_t, 4>(frame.data(), 4), ~0u);
    EXPECT_TRUE(length);
    return length.value_or(0);
}

// L counts what follows it: 12 bytes of nonce, 2 of message and 16 of tag make 30, and the length
// field itself brings the frame to 34.
TEST(Frame, EmptyObjectFrameHasLengthThirty) {
    AesGcm gcm = gcmFor(kKey);
    auto frame = sealFrame(gcm, "{}");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), 34u);
    EXPECT_EQ(lengthOf(*frame), 30u);
}

// Base64 turns 65536 bytes into 4 * 21846 = 87384 characters and {"chunk":""} adds 12, giving
// 87396. Nonce and tag add 28 for L = 87424, exactly the server's limit, so a change to the chunk
// size or the message layout must move that limit too.
TEST(Frame, FullChunkMessageIsTheLargestClientFrame) {
    const std::string message = std::string(chunkMessage(Bytes(65536, 0xff)));
    EXPECT_EQ(message.size(), 87396u);
    AesGcm gcm = gcmFor(kKey);
    auto frame = sealFrame(gcm, message);
    ASSERT_TRUE(frame);
    EXPECT_EQ(lengthOf(*frame), 87424u);
    EXPECT_EQ(frame->size(), 87428u);
    EXPECT_EQ(kServerFrameLimit, 87424u);
}

TEST(Frame, OpensWhatWasSealedUnderAFreshNonce) {
    AesGcm gcm = gcmFor(kKey);
    auto first = sealFrame(gcm, R"({"cmd":"list_files"})");
    auto second = sealFrame(gcm, R"({"cmd":"list_files"})");
    ASSERT_TRUE(first && second);
    // Bytes 4 to 15 are the nonce. Two seals of one message with one cipher must differ there,
    // since AES-GCM loses its protection when a nonce repeats under a key.
    EXPECT_NE(Bytes(first->begin() + 4, first->begin() + 16),
              Bytes(second->begin() + 4, second->begin() + 16));
    AesGcm reader = gcmFor(kKey);
    auto opened = openFrameBody(reader, std::span(*first).subspan(4));
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(*opened, R"({"cmd":"list_files"})");
}

// One table of hostile frames, each given as the bytes a peer would send.
struct HostileFrame {
    const char* name;
    Bytes bytes;
    bool lengthRefused;  // refused from the length field alone, before anything is read or kept
};

Bytes validFrame(std::string_view message, const Bytes& key = kKey) {
    AesGcm gcm = gcmFor(key);
    return sealFrame(gcm, message).value();
}

// Takes the frame by value, so the caller's copy stays whole. One changed bit is enough to make
// the tag check fail.
Bytes flipped(Bytes frame, std::size_t at) {
    frame[at] ^= 0x01;
    return frame;
}

std::vector<HostileFrame> hostileFrames() {
    const Bytes good = validFrame(R"({"cmd":"list_files"})");
    // Twelve of the 20 bytes go to the nonce and leave 8, too few for a 16-byte tag. The length
    // check lets this pass, so it is openFrameBody that has to refuse it.
    Bytes shortBody = lengthField(20);
    shortBody.resize(24, 0x33);
    // Nonce and tag alone make 28, so this is a legal length for an empty message and only the tag
    // is wrong.
    Bytes noMessage = lengthField(28);
    noMessage.resize(32, 0x44);
    // Offsets into the good frame: 4 is the first nonce byte, 16 the first ciphertext byte, size -
    // 1 the last tag byte.
    return {
        {"L = 0", lengthField(0), true},
        {"L = 3",
         [] {
             Bytes b = lengthField(3);
             b.resize(7, 0x55);
             return b;
         }(),
         true},
        {"L = 11",
         [] {
             Bytes b = lengthField(11);
             b.resize(15, 0x55);
             return b;
         }(),
         true},
        {"L = 4,294,967,295", lengthField(0xffffffffu), true},
        {"L one above the server's limit", lengthField(kServerFrameLimit + 1), true},
        {"L = 20: a nonce and no room for a tag", shortBody, false},
        {"L = 28: an empty message with a forged tag", noMessage, false},
        {"flipped nonce byte", flipped(good, 4), false},
        {"flipped ciphertext byte", flipped(good, 16), false},
        {"flipped tag byte", flipped(good, good.size() - 1), false},
        {"sealed under another key", validFrame(R"({"cmd":"list_files"})", kOtherKey), false},
    };
}

TEST(HostileFrames, AreRefusedByTheFrameFunctions) {
    for (const HostileFrame& frame : hostileFrames()) {
        SCOPED_TRACE(frame.name);
        auto length = frameBodyLength(std::span<const std::uint8_t, 4>(frame.bytes.data(), 4),
                                      kServerFrameLimit);
        EXPECT_EQ(!length, frame.lengthRefused);
        if (!length) continue;
        // Holds the table to whole frames, so a refusal below comes from the contents and not from
        // missing bytes.
        ASSERT_EQ(frame.bytes.size(), 4 + *length);
        AesGcm gcm = gcmFor(kKey);
        auto opened = openFrameBody(gcm, std::span(frame.bytes).subspan(4));
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message, kAuthFailed);
    }
}

// A web server's answer where a frame should be: refused like any length out of range, and named.
TEST(HostileFrames, AnHttpAnswerIsToldApart) {
    // "HTTP" read as a length is 0x48545450, or 1,213,486,160, which is how a web server's answer
    // ends up in the length check.
    const std::string answer = "HTTP/1.1 400 Bad Request\r\n";
    const Bytes bytes(answer.begin(), answer.end());
    auto length =
        frameBodyLength(std::span<const std::uint8_t, 4>(bytes.data(), 4), kClientFrameLimit);
    ASSERT_FALSE(length);
    EXPECT_EQ(length.error().message, kHttpAnswer);
    EXPECT_TRUE(isBadFrame(length.error()));
    // Only these four letters: "http" is just a length out of range.
    const Bytes lower{'h', 't', 't', 'p'};
    auto other =
        frameBodyLength(std::span<const std::uint8_t, 4>(lower.data(), 4), kClientFrameLimit);
    ASSERT_FALSE(other);
    EXPECT_NE(other.error().message.find("out of range"), std::string::npos);
}

// A connected pair of sockets: one end read through a FrameStream, the other written raw.
struct SocketPair {
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        auto made = FrameStream::create(fds[0], kKey, kServerFrameLimit, TunnelEnd::Server);
        EXPECT_TRUE(made);
        stream.emplace(std::move(*made));
        peer = fds[1];
    }
    ~SocketPair() { closePeer(); }
    // ASSERT_TRUE leaves only this method, so a failed write is recorded but the calling test goes
    // on.
    void write(const Bytes& bytes) { ASSERT_TRUE(writeAll(peer, bytes)); }
    void closePeer() {
        if (peer >= 0) ::close(peer);
        // Marks the end as closed, so the destructor does not close the same number again after a
        // test has closed it early.
        peer = -1;
    }
    std::optional<FrameStream> stream;
    int peer = -1;
};

TEST(HostileFrames, AreRefusedByTheStream) {
    for (const HostileFrame& frame : hostileFrames()) {
        SCOPED_TRACE(frame.name);
        SocketPair pair;
        pair.write(frame.bytes);
        // What was written stays readable after the close, and a stream that waits for more gets
        // the end instead of blocking the test.
        pair.closePeer();
        auto received = pair.stream->receive();
        ASSERT_FALSE(received);
        // The rows with L = 0 or a too large L send only the four length bytes. An out-of-range
        // error instead of an unexpected EOF shows that the stream refuses before it waits for a
        // body.
        if (frame.lengthRefused) {
            EXPECT_NE(received.error().message.find("out of range"), std::string::npos);
        } else {
            EXPECT_EQ(received.error().message, kAuthFailed);
        }
    }
}

// A binary chunk's length field: its top bit tells it from every sealed frame's, and n must lie
// from 1 to a whole chunk.
struct BinaryField {
    const char* name;
    std::uint32_t field;
    bool binary;
    std::optional<std::uint32_t> length;  // none: refused
};

void PrintTo(const BinaryField& c, std::ostream* out) {
    *out << c.name;
}

class BinaryChunkField : public ::testing::TestWithParam<BinaryField> {};

TEST_P(BinaryChunkField, IsToldApartAndBounded) {
    const BinaryField& c = GetParam();
    const std::array<std::uint8_t, kFrameLengthSize> field{
        std::uint8_t(c.field >> 24), std::uint8_t(c.field >> 16), std::uint8_t(c.field >> 8),
        std::uint8_t(c.field)};
    EXPECT_EQ(isBinaryChunkField(field), c.binary);
    if (!c.binary) return;
    auto length = binaryChunkLength(field);
    ASSERT_EQ(length.has_value(), c.length.has_value());
    if (length) {
        EXPECT_EQ(*length, *c.length);
        // Writing the length back must give the same four bytes: 65536 is 0x00010000 and becomes
        // 0x80010000 with the top bit set.
        std::array<std::uint8_t, kFrameLengthSize> written{};
        writeBinaryChunkField(*length, written);
        EXPECT_EQ(written, field);
    } else {
        EXPECT_TRUE(isBadFrame(length.error())) << length.error().message;
    }
}

// Without the top bit, 0x80010001 is 65537, one more than a chunk, and 0xffffffff is
// 2,147,483,647; both are refused, as is 0. In the last two rows the empty length is not looked
// at.
INSTANTIATE_TEST_SUITE_P(
    Fields, BinaryChunkField,
    ::testing::Values(BinaryField{"OneByte", 0x80000001u, true, 1},
                      BinaryField{"WholeChunk", 0x80010000u, true, 65536},
                      BinaryField{"Empty", 0x80000000u, true, std::nullopt},
                      BinaryField{"OneAboveAChunk", 0x80010001u, true, std::nullopt},
                      BinaryField{"Largest", 0xffffffffu, true, std::nullopt},
                      BinaryField{"LargestSealedFrameTheClientReads", kClientFrameLimit, false, {}},
                      BinaryField{"LargestSealedLength", 0x7fffffffu, false, {}}),
    [](const auto& info) { return info.param.name; });

TEST(FrameStream, NamesAnHttpAnswer) {
    SocketPair pair;
    const std::string answer = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
    // The peer stays open, so a stream that took the letters for a length would wait for over a
    // gigabyte and never return.
    pair.write(Bytes(answer.begin(), answer.end()));
    auto received = pair.stream->receive();
    ASSERT_FALSE(received);
    EXPECT_EQ(received.error().message, kHttpAnswer);
}

TEST(FrameStream, ReadsTheFrameAfterOneWhoseTagFails) {
    SocketPair pair;
    // Byte 20 is in the ciphertext, which fills bytes 16 to 22 for this seven-byte message. The
    // length field is intact, so receive() can take the whole bad frame off the socket and the
    // next call starts at a frame boundary.
    pair.write(flipped(validFrame(R"({"a":1})"), 20));
    pair.write(validFrame(R"({"b":2})"));
    EXPECT_FALSE(pair.stream->receive());
    auto next = pair.stream->receive();
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(*next, R"({"b":2})");
}

TEST(FrameStream, TellsACleanEndFromACutFrame) {
    const Bytes frame = validFrame(R"({"status":"ok"})");
    // An end before the first byte of a frame is a plain "EOF". The other cuts fall inside the
    // length field, right after it and one byte before the end of the tag.
    const std::pair<std::size_t, const char*> cuts[] = {{0, "EOF"},
                                                        {2, "unexpected EOF"},
                                                        {4, "unexpected EOF"},
                                                        {frame.size() - 1, "unexpected EOF"}};
    for (const auto& [keep, error] : cuts) {
        SCOPED_TRACE(keep);
        SocketPair pair;
        pair.write(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(keep)));
        pair.closePeer();
        auto received = pair.stream->receive();
        ASSERT_FALSE(received);
        EXPECT_EQ(received.error().message, error);
    }
}

TEST(FrameStream, ALargeClaimedLengthWithLittleDataEndsAtTheCut) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto stream = FrameStream::create(fds[0], kKey, kClientFrameLimit, TunnelEnd::Client);
    ASSERT_TRUE(stream);
    // The largest length allowed passes the check, but only 96 bytes of body follow the field's
    // four.
    Bytes claim = lengthField(kClientFrameLimit);
    claim.resize(100, 0x11);
    ASSERT_TRUE(writeAll(fds[1], claim));
    ::close(fds[1]);
    auto received = stream->receive();
    ASSERT_FALSE(received);
    EXPECT_EQ(received.error().message, "unexpected EOF");
}

TEST(FrameStream, SendsWhatThePeerReceives) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // The two ends must differ: a reader created as the same end as the writer would refuse the
    // frames as its own coming back.
    auto writer = FrameStream::create(fds[0], kKey, kServerFrameLimit, TunnelEnd::Client);
    auto reader = FrameStream::create(fds[1], kKey, kServerFrameLimit, TunnelEnd::Server);
    ASSERT_TRUE(writer && reader);
    ASSERT_TRUE(writer->send(R"({"status":"ready"})"));
    // An empty message is valid and makes a frame with L = 28. The "?" below is a text neither
    // frame carries, so a failed receive cannot pass for one.
    ASSERT_TRUE(writer->send(""));
    EXPECT_EQ(reader->receive().value_or(SecretText("?")), R"({"status":"ready"})");
    EXPECT_EQ(reader->receive().value_or(SecretText("?")), "");
}

TEST(FrameStream, KnowsTheNonceOfTheLastFrameItOpened) {
    SocketPair pair;
    const Bytes first = validFrame(R"({"a":1})");
    pair.write(first);
    pair.write(flipped(validFrame(R"({"b":2})"), 20));
    ASSERT_TRUE(pair.stream->receive());
    const Bytes nonce(first.begin() + 4, first.begin() + 4 + kNonceSize);
    EXPECT_EQ(Bytes(pair.stream->lastNonce().begin(), pair.stream->lastNonce().end()), nonce);
    EXPECT_FALSE(pair.stream->receive());  // a frame that does not open leaves it as it was
    EXPECT_EQ(Bytes(pair.stream->lastNonce().begin(), pair.stream->lastNonce().end()), nonce);
}

TEST(FrameStream, RefusesAFrameItReceivedBefore) {
    SocketPair pair;
    const Bytes first = validFrame(R"({"a":1})");
    pair.write(first);
    pair.write(first);
    ASSERT_TRUE(pair.stream->receive());
    // The second copy is intact and its tag correct, so it is the repeated nonce that gets it
    // refused.
    auto again = pair.stream->receive();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, kFrameReplayed);
    pair.write(validFrame(R"({"a":1})"));  // the same message under another nonce is new
    auto next = pair.stream->receive();
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(*next, R"({"a":1})");
}

// Frames sent by one end and written back to it as someone on the path can: the end that sent
// them refuses them, on the connection they came from and on any other; the other end of the
// same process takes them.
struct Ends {
    const char* name;
    TunnelEnd sender;
    TunnelEnd other;
    friend void PrintTo(const Ends& c, std::ostream* out) { *out << c.name; }
};

class SentFrame : public ::testing::TestWithParam<Ends> {};

TEST_P(SentFrame, ComingBackIsRefusedByTheEndThatSentIt) {
    const TunnelEnd end = GetParam().sender;
    const TunnelEnd other = GetParam().other;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto sender = FrameStream::create(fds[0], kKey, kClientFrameLimit, end);
    ASSERT_TRUE(sender);
    ASSERT_TRUE(sender->send(R"({"status":"eof"})"));
    Bytes sent(4 + 12 + 16 + 16);  // L, nonce, the message and its tag
    // The 16 characters of {"status":"eof"} make L = 44 and a frame of 48 bytes; MSG_WAITALL makes
    // recv wait for all of them.
    ASSERT_EQ(::recv(fds[1], sent.data(), sent.size(), MSG_WAITALL), ssize_t(sent.size()));
    ASSERT_TRUE(writeAll(fds[1], sent));
    auto back = sender->receive();
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().message, kFrameReflected);

    for (const TunnelEnd receiver : {end, other}) {
        SCOPED_TRACE(receiver == end ? "another stream of the same end" : "the other end");
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        // This stream has sent nothing, so a refusal cannot rest on a record of its own sent
        // frames. Only the end it is created as differs between the two turns.
        auto stream = FrameStream::create(ends[0], kKey, kClientFrameLimit, receiver);
        ASSERT_TRUE(stream);
        ASSERT_TRUE(writeAll(ends[1], sent));
        auto received = stream->receive();
        if (receiver == end) {
            ASSERT_FALSE(received);
            EXPECT_EQ(received.error().message, kFrameReflected);
        } else {
            ASSERT_TRUE(received) << received.error().message;
            EXPECT_EQ(*received, R"({"status":"eof"})");
        }
        ::close(ends[1]);
    }
    ::close(fds[1]);
}

INSTANTIATE_TEST_SUITE_P(Senders, SentFrame,
                         ::testing::Values(Ends{"Server", TunnelEnd::Server, TunnelEnd::Client},
                                           Ends{"Client", TunnelEnd::Client, TunnelEnd::Server}),
                         [](const auto& info) { return info.param.name; });

TEST(FrameStream, ReadLimitCanBeLoweredAndRaised) {
    const Bytes frame = validFrame(std::string(1000, 'x'));
    const std::uint32_t length = lengthOf(frame);
    SocketPair pair;
    // 1000 characters with nonce and tag give L = 1028, and a limit equal to L still lets the
    // frame in.
    pair.stream->setReadLimit(length);
    pair.write(frame);
    EXPECT_TRUE(pair.stream->receive());
    pair.stream->setReadLimit(length - 1);
    // The same bytes again would also be a replay, but the error names the length: the limit, now
    // 1027, is judged first.
    pair.write(frame);
    auto refused = pair.stream->receive();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("out of range"), std::string::npos);
}

TEST(FrameStream, RefusesAKeyOfTheWrongSize) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // With five bytes in place of the 32 used elsewhere, create() itself reports the failure,
    // before any frame is sent or read.
    EXPECT_FALSE(FrameStream::create(fds[0], Bytes(5, 1), kServerFrameLimit, TunnelEnd::Server));
    ::close(fds[1]);
}

}  // namespace
}  // namespace ark
