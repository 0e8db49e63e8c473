/*
 * Builds and takes apart tunnel frames in memory. Sealing sizes the buffer, writes the length and
 * nonce, then encrypts into the rest. Opening takes two steps, since a reader needs the length
 * from frameBodyLength before it can fetch the body for openFrameBodyInto. Binary chunks use the
 * same length field with its top bit set and are not encrypted here, so where they are agreed on,
 * isBinaryChunkField has to be asked first.
 */
#include "protocol/frame.h"

#include <algorithm>
#include <array>
#include <limits>

namespace ark {

namespace {
// isBadFrame recognises length errors by this beginning, so a change of wording must keep it.
// kHttpAnswer starts with it too and therefore also counts as a bad frame.
constexpr std::string_view kLengthError = "protocol error: frame length ";
constexpr std::size_t kLargestMessage =
    std::numeric_limits<std::uint32_t>::max() - kNonceSize - kTagSize;

// Big-endian: the bytes 00 01 55 80 give 87,424.
std::uint32_t readField(std::span<const std::uint8_t, kFrameLengthSize> field) {
    std::uint32_t value = 0;
    for (const std::uint8_t byte : field) value = value << 8 | byte;
    return value;
}

void writeField(std::uint32_t value, std::span<std::uint8_t, kFrameLengthSize> field) {
    for (std::size_t i = 0; i < kFrameLengthSize; ++i) {
        field[i] = static_cast<std::uint8_t>(value >> (8 * (kFrameLengthSize - 1 - i)));
    }
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
// Sizes frame for a message of messageSize bytes and writes its length field and the nonce.
template <class Buffer>
Status startFrame(FrameNonce nonce, std::size_t messageSize, Buffer& frame) {
    // Tested before frameBodySize, whose cast to 32 bits would silently wrap for a larger message.
    if (messageSize > kLargestMessage) return fail("message too large for a frame");
    const std::uint32_t bodyLength = frameBodySize(messageSize);
    frame.resize(kFrameLengthSize + bodyLength);
    writeField(bodyLength,
               std::span<std::uint8_t, kFrameLengthSize>(frame.data(), kFrameLengthSize));
    std::copy(nonce.begin(), nonce.end(), frame.begin() + kFrameLengthSize);
    return {};
}

template <class Buffer>
FrameNonce nonceOf(const Buffer& frame) {
    return FrameNonce(frame.data() + kFrameLengthSize, kNonceSize);
}

template <class Buffer>
Status sealInto(AesGcm& gcm, FrameNonce nonce, std::string_view message, Buffer& frame) {
    if (auto started = startFrame(nonce, message.size(), frame); !started) return started;
    auto sealed = std::span(frame).subspan(kFrameLengthSize + kNonceSize);
    return gcm.seal(nonceOf(frame), bytesOf(message), sealed);
}

}  // namespace

Result<Bytes> sealFrame(AesGcm& gcm, std::string_view message) {
    std::array<std::uint8_t, kNonceSize> nonce;
    GenerateRandomBytes(nonce);
    Bytes frame;
    if (auto ok = sealInto(gcm, nonce, message, frame); !ok) return std::unexpected(ok.error());
    return frame;
}

// The caller must supply a fresh nonce for each frame under the same key; AES-GCM loses its
// protection when one repeats.
Status sealFrameInto(AesGcm& gcm, FrameNonce nonce, std::string_view message, SecretBytes& frame) {
    return sealInto(gcm, nonce, message, frame);
}

Status sealFrameInPlace(AesGcm& gcm, FrameNonce nonce, std::size_t messageSize,
                        const std::function<void(std::span<std::uint8_t>)>& write,
                        SecretBytes& frame) {
    if (auto started = startFrame(nonce, messageSize, frame); !started) return started;
    auto sealed = std::span(frame).subspan(kFrameLengthSize + kNonceSize);
    // The message lies at the front of the sealed area, with the tag's room behind it. For 100
    // bytes L is 128: the message fills frame bytes 16 to 115 and the tag 116 to 131.
    const auto message = sealed.first(messageSize);
    // write must fill the whole span, because anything it leaves untouched is sealed and sent as
    // well.
    write(message);
    return gcm.seal(nonceOf(frame), message, sealed);
}

Result<std::uint32_t> frameBodyLength(std::span<const std::uint8_t, kFrameLengthSize> lengthField,
                                      std::uint32_t limit) {
    const std::uint32_t length = readField(lengthField);
    if (length < kMinFrameBody || length > limit) {
        // "HTTP" read as a number is 1,213,486,160, above both the server and the client limit, so
        // looking for it among refused lengths is enough.
        if (std::ranges::equal(lengthField, bytesOf("HTTP"))) return fail(std::string(kHttpAnswer));
        return fail(std::string(kLengthError) + std::to_string(length) + " out of range");
    }
    return length;
}

Result<SecretText> openFrameBody(AesGcm& gcm, std::span<const std::uint8_t> body) {
    SecretText message;
    if (auto ok = openFrameBodyInto(gcm, body, message); !ok) return std::unexpected(ok.error());
    return message;
}

Status openFrameBodyInto(AesGcm& gcm, std::span<const std::uint8_t> body, SecretText& message) {
    // Bodies of 12 to 27 bytes pass frameBodyLength and stop here; otherwise the size computed
    // below would wrap around.
    if (body.size() < kNonceSize + kTagSize) return fail(std::string(kAuthFailed));
    const std::span<const std::uint8_t, kNonceSize> nonce(body.data(), kNonceSize);
    const auto out = message.writableBytes(body.size() - kNonceSize - kTagSize);
    return gcm.open(nonce, body.subspan(kNonceSize), out);
}

bool isBinaryChunkField(std::span<const std::uint8_t, kFrameLengthSize> lengthField) {
    return (readField(lengthField) & kBinaryChunkFlag) != 0;
}

Result<std::uint32_t> binaryChunkLength(
    std::span<const std::uint8_t, kFrameLengthSize> lengthField) {
    // With the flag removed, 0x80000400 gives 1,024.
    const std::uint32_t length = readField(lengthField) & ~kBinaryChunkFlag;
    if (length == 0 || length > kChunkSize) {
        return fail(std::string(kLengthError) + std::to_string(length) +
                    " out of range for a binary chunk");
    }
    return length;
}

void writeBinaryChunkField(std::size_t n, std::span<std::uint8_t, kFrameLengthSize> lengthField) {
    writeField(kBinaryChunkFlag | static_cast<std::uint32_t>(n), lengthField);
}

std::span<std::uint8_t> binaryChunkRoom(SecretBytes& frame) {
    frame.resize(kFrameLengthSize + kChunkSize);
    return std::span(frame).subspan(kFrameLengthSize);
}

void finishBinaryChunk(std::size_t n, SecretBytes& frame) {
    // Shrinking keeps the bytes already read into the room. With n = 1,000 the frame becomes 1,004
    // bytes and its field 0x800003E8.
    frame.resize(kFrameLengthSize + n);
    writeBinaryChunkField(
        n, std::span<std::uint8_t, kFrameLengthSize>(frame.data(), kFrameLengthSize));
}

bool isBadFrame(const Error& error) {
    return error.message == kAuthFailed || error.message.starts_with(kLengthError);
}

}  // namespace ark
