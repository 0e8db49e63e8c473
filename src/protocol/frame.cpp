#include "protocol/frame.h"

#include <limits>

namespace ark {

namespace {
constexpr std::string_view kLengthError = "protocol error: frame length ";
constexpr std::size_t kLargestMessage =
    std::numeric_limits<std::uint32_t>::max() - kNonceSize - kTagSize;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
template <class Buffer>
Status sealInto(AesGcm& gcm, std::string_view message, Buffer& frame) {
    if (message.size() > kLargestMessage) return fail("message too large for a frame");
    const auto bodyLength = static_cast<std::uint32_t>(kNonceSize + message.size() + kTagSize);
    frame.resize(kFrameLengthSize + bodyLength);
    for (std::size_t i = 0; i < kFrameLengthSize; ++i) {
        frame[i] = static_cast<std::uint8_t>(bodyLength >> (8 * (kFrameLengthSize - 1 - i)));
    }
    const std::span<std::uint8_t, kNonceSize> nonce(frame.data() + kFrameLengthSize, kNonceSize);
    GenerateRandomBytes(nonce);
    auto sealed = std::span(frame).subspan(kFrameLengthSize + kNonceSize);
    return gcm.seal(nonce, bytesOf(message), sealed);
}

}  // namespace

Result<Bytes> sealFrame(AesGcm& gcm, std::string_view message) {
    Bytes frame;
    if (auto ok = sealFrameInto(gcm, message, frame); !ok) return std::unexpected(ok.error());
    return frame;
}

Status sealFrameInto(AesGcm& gcm, std::string_view message, Bytes& frame) {
    return sealInto(gcm, message, frame);
}

Status sealFrameInto(AesGcm& gcm, std::string_view message, SecretBytes& frame) {
    return sealInto(gcm, message, frame);
}

Result<std::uint32_t> frameBodyLength(std::span<const std::uint8_t, kFrameLengthSize> lengthField,
                                      std::uint32_t limit) {
    std::uint32_t length = 0;
    for (const std::uint8_t byte : lengthField) length = length << 8 | byte;
    if (length < kMinFrameBody || length > limit) {
        return fail(std::string(kLengthError) + std::to_string(length) + " out of range");
    }
    return length;
}

Result<SecretText> openFrameBody(AesGcm& gcm, std::span<const std::uint8_t> body) {
    if (body.size() < kNonceSize + kTagSize) return fail(std::string(kAuthFailed));
    const std::span<const std::uint8_t, kNonceSize> nonce(body.data(), kNonceSize);
    SecretText message;
    const auto out = message.writableBytes(body.size() - kNonceSize - kTagSize);
    if (auto ok = gcm.open(nonce, body.subspan(kNonceSize), out); !ok) {
        return std::unexpected(ok.error());
    }
    return message;
}

bool isBadFrame(const Error& error) {
    return error.message == kAuthFailed || error.message.starts_with(kLengthError);
}

}  // namespace ark
