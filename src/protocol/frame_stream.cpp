/*
 * Carries messages over a byte channel as frames. Sending draws a nonce, seals the message into a
 * reused buffer and writes it in one call; a transfer's chunk is instead built by one call and
 * written by another. Receiving reads the length field, then the body, opens it, and only then
 * holds its nonce against those this end has drawn and those already accepted. Binary chunks skip
 * both sealing and nonce checks. A failure at any step goes straight back to the caller.
 */
#include "protocol/frame_stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "protocol/frame.h"
#include "protocol/replies.h"

namespace ark {

namespace {

// A frame's buffer grows with the bytes that actually arrive, so a peer that claims a large L
// and sends little costs little memory.
constexpr std::size_t kReadGrowth = 1u << 20;
// A buffer grown past this by one large frame (a long list) is given back afterwards.
constexpr std::size_t kBufferKept = 1u << 20;

// Resizing would keep the capacity. Swapping with an empty temporary hands the storage over, and
// it is freed when the statement ends.
void releaseIfLarge(SecretBytes& buffer) {
    if (buffer.capacity() > kBufferKept) SecretBytes().swap(buffer);
}

// Reads exactly out.size() bytes. atStart says whether a clean end of stream here is "EOF".
Status readExactly(ByteChannel& channel, std::span<std::uint8_t> out, bool atStart,
                   ReadDeadline deadline) {
    std::size_t done = 0;
    while (done < out.size()) {
        auto n = channel.readSome(out.subspan(done), deadline);
        if (!n) return std::unexpected(n.error());
        // Zero bytes means the stream has ended. Ending before the first byte of a length field is
        // "EOF"; ending after 2 bytes of it, or anywhere in a body, is "unexpected EOF".
        if (*n == 0) return fail(done == 0 && atStart ? "EOF" : "unexpected EOF");
        // A read may bring less than was asked for. The deadline is a fixed point in time, so
        // further rounds do not extend it.
        done += *n;
    }
    return {};
}

}  // namespace

Result<FrameStream> FrameStream::create(int socketFd, std::span<const std::uint8_t> sessionKey,
                                        std::uint32_t readLimit, TunnelEnd end) {
    // The channel owns the socket before the key is looked at, so a refused key still closes it.
    return create(std::make_unique<SocketChannel>(socketFd), sessionKey, readLimit, end);
}

Result<FrameStream> FrameStream::create(std::unique_ptr<ByteChannel> channel,
                                        std::span<const std::uint8_t> sessionKey,
                                        std::uint32_t readLimit, TunnelEnd end) {
    auto gcm = AesGcm::create(sessionKey);
    if (!gcm) return std::unexpected(gcm.error());
    return FrameStream(std::move(channel), std::move(*gcm), readLimit, sentNonces(end));
}

FrameStream::FrameStream(std::unique_ptr<ByteChannel> channel, AesGcm gcm, std::uint32_t readLimit,
                         SentNonces& sent)
    : channel_(std::move(channel)), gcm_(std::move(gcm)), readLimit_(readLimit), sent_(sent) {}

Status FrameStream::send(std::string_view message) {
    Nonce nonce;
    sent_.draw(nonce);
    Status sent = sealFrameInto(gcm_, nonce, message, sendBuffer_);
    if (sent) sent = channel_->writeAll(sendBuffer_);
    // Reached after a failed seal or write too, so a large buffer is not kept on those paths
    // either.
    releaseIfLarge(sendBuffer_);
    return sent;
}

Status FrameStream::buildChunkFrame(std::span<const std::uint8_t> bytes, SecretBytes& frame) {
    if (chunkFrames() == ChunkFrames::Binary) {
        // Must come before the copy, since memcpy checks no bounds.
        if (bytes.empty() || bytes.size() > kChunkSize) return fail("no binary chunk of that size");
        // The field and the bytes in one buffer: one write, and TLS seals them together. Not
        // std::copy, which compiles to a byte loop between these two kinds of iterator.
        std::memcpy(binaryChunkRoom(frame).data(), bytes.data(), bytes.size());
        finishBinaryChunk(bytes.size(), frame);
        return {};
    }
    Nonce nonce;
    sent_.draw(nonce);
    // The chunk message is written straight into the frame's own message area and sealed there, so
    // the Base64 text needs no second buffer.
    return sealFrameInPlace(
        gcm_, nonce, chunkMessageSize(bytes.size()),
        [bytes](std::span<std::uint8_t> message) { writeChunkMessage(bytes, message); }, frame);
}

Status FrameStream::writeFrame(std::span<const std::uint8_t> frame) {
    return channel_->writeAll(frame);
}

Result<SecretText> FrameStream::receive(ReadDeadline deadline) {
    SecretText message;
    if (auto ok = receiveInto(message, deadline); !ok) return std::unexpected(ok.error());
    return message;
}

Status FrameStream::receiveInto(SecretText& message, ReadDeadline deadline) {
    LengthField field{};
    if (auto ok = readLengthField(field, deadline); !ok) return ok;
    return receiveSealedInto(field, message, deadline);
}

Result<FrameStream::Received> FrameStream::receiveInStreamInto(SecretText& message,
                                                               SecretBytes& chunk,
                                                               ReadDeadline deadline) {
    LengthField field{};
    if (auto ok = readLengthField(field, deadline); !ok) return std::unexpected(ok.error());
    // Without the agreement, a field that looks like a binary chunk's is still read as an ordinary
    // length and must pass the read limit.
    if (chunkFrames() != ChunkFrames::Binary || !isBinaryChunkField(field)) {
        if (auto ok = receiveSealedInto(field, message, deadline); !ok)
            return std::unexpected(ok.error());
        return Received::Message;
    }
    auto length = binaryChunkLength(field);
    if (!length) return std::unexpected(length.error());
    // TLS decrypts straight into the chunk's own storage.
    chunk.resize(*length);
    // This path never reaches accept(), so lastNonce() still names the last sealed frame.
    if (auto ok = readExactly(*channel_, chunk, false, deadline); !ok)
        return std::unexpected(ok.error());
    return Received::Chunk;
}

Status FrameStream::readLengthField(LengthField& field, ReadDeadline deadline) {
    return readExactly(*channel_, field, true, deadline);
}

Status FrameStream::receiveSealedInto(const LengthField& field, SecretText& message,
                                      ReadDeadline deadline) {
    auto length = frameBodyLength(field, readLimit_);
    if (!length) return std::unexpected(length.error());

    SecretBytes& body = receiveBuffer_;
    std::size_t received = 0;
    while (received < *length) {
        // Each step is asked for only once the one before has fully arrived. A length of 2,500,000
        // is read up to 1,048,576, then 2,097,152, then 2,500,000.
        const std::size_t upTo = std::min<std::size_t>(*length, received + kReadGrowth);
        // Only ever grows here: a longer frame before this one may have left the buffer larger
        // than needed.
        if (body.size() < upTo) body.resize(upTo);
        if (auto ok = readExactly(*channel_, std::span(body).subspan(received, upTo - received),
                                  false, deadline);
            !ok) {
            releaseIfLarge(body);
            return std::unexpected(ok.error());
        }
        received = upTo;
    }
    // Cut to this frame's length, as bytes of an earlier, longer frame may follow it in the
    // buffer.
    auto opened = openFrameBodyInto(gcm_, std::span(body).first(*length), message);
    // Only a frame that opened gets its nonce remembered, so forged ones cannot fill the set. The
    // nonce is read from the body, so the buffer may be released only after this.
    if (opened) opened = accept(std::span<const std::uint8_t, kNonceSize>(body.data(), kNonceSize));
    releaseIfLarge(body);
    return opened;
}

Status FrameStream::accept(std::span<const std::uint8_t, kNonceSize> nonce) {
    // Both directions share the session key, and every connection of this run too.
    if (sent_.drew(nonce)) return fail(std::string(kFrameReflected));
    // Looks up and adds in one step; a nonce already present changes nothing.
    if (!received_.insert(nonce)) return fail(std::string(kFrameReplayed));
    // Set after both checks, so a refused frame leaves the previous value in place.
    std::copy(nonce.begin(), nonce.end(), lastNonce_.begin());
    return {};
}

}  // namespace ark
