#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/crypto/crypto.h"
#include "core/crypto/secret_bytes.h"
#include "core/crypto/secret_text.h"
#include "core/error.h"
#include "protocol/chunk_message.h"

namespace ark {

// A frame on the wire: L (4 bytes, big-endian), then L bytes: a 12-byte nonce and the AES-GCM
// sealed message (ciphertext and 16-byte tag). These functions touch no socket, so that every
// hostile byte sequence can be fed to them directly.

inline constexpr std::size_t kFrameLengthSize = 4;
// Smallest L that holds the nonce; 12 to 27 then fail authentication like any damaged frame.
inline constexpr std::uint32_t kMinFrameBody = kNonceSize;

// L of a frame holding a message of messageSize bytes.
[[nodiscard]] constexpr std::uint32_t frameBodySize(std::size_t messageSize) {
    return static_cast<std::uint32_t>(kNonceSize + messageSize + kTagSize);
}

// The server reads requests and upload chunks. The largest a conforming client sends is a chunk
// message with a whole chunk of file data (L = 87,424), so nothing longer is ever buffered.
inline constexpr std::uint32_t kServerFrameLimit = frameBodySize(kFullChunkMessageSize);
// Until a session has logged in it is held to less: its requests are short.
inline constexpr std::uint32_t kPreLoginFrameLimit = 64u << 10;

// Catalogue and user lists arrive whole in one frame. A catalogue record is about 190 bytes of
// JSON plus its name (a file name is at most 255 bytes, a little more once escaped), so 256 MiB
// admits well over half a million entries, far more than the vault's catalogue is built for,
// while the lengths up to 4 GiB that a damaged frame can claim are still refused.
inline constexpr std::uint32_t kClientFrameLimit = 256u << 20;

using FrameNonce = std::span<const std::uint8_t, kNonceSize>;

// A binary chunk frame, sent only where ChunkFrames::Binary was agreed: a length field with its
// top bit set over n, from 1 to 65,536, then the n bytes of the file as they are. A sealed frame
// never sets that bit (its L is below 2^31), so the field alone tells the two apart.
inline constexpr std::uint32_t kBinaryChunkFlag = 0x80000000u;

[[nodiscard]] bool isBinaryChunkField(std::span<const std::uint8_t, kFrameLengthSize> lengthField);
// n from a binary chunk's length field, refused outside 1 to kChunkSize like a length out of range.
[[nodiscard]] Result<std::uint32_t> binaryChunkLength(
    std::span<const std::uint8_t, kFrameLengthSize> lengthField);
// The length field of a binary chunk of n bytes (1 to kChunkSize).
void writeBinaryChunkField(std::size_t n, std::span<std::uint8_t, kFrameLengthSize> lengthField);
// Sizes frame (its storage reused) for a whole chunk and returns the room of its bytes, so that
// they can be read straight into it; finishBinaryChunk then writes the field for the n bytes put
// there (1 to kChunkSize) and cuts the frame to them.
[[nodiscard]] std::span<std::uint8_t> binaryChunkRoom(SecretBytes& frame);
void finishBinaryChunk(std::size_t n, SecretBytes& frame);

// The whole frame, length field included, ready for one write, under a nonce of 12 random bytes.
[[nodiscard]] Result<Bytes> sealFrame(AesGcm& gcm, std::string_view message);
// The same under nonce into frame, whose storage is reused from one frame to the next.
[[nodiscard]] Status sealFrameInto(AesGcm& gcm, FrameNonce nonce, std::string_view message,
                                   SecretBytes& frame);
// The same for a message of messageSize bytes that write puts straight into the frame, where it
// is then sealed in place: a large message is never built anywhere else first.
[[nodiscard]] Status sealFrameInPlace(AesGcm& gcm, FrameNonce nonce, std::size_t messageSize,
                                      const std::function<void(std::span<std::uint8_t>)>& write,
                                      SecretBytes& frame);

// The error of a length field that reads "HTTP": the peer answers as a web server does.
inline constexpr std::string_view kHttpAnswer = "protocol error: frame length field reads \"HTTP\"";

// L from the length field, refused when below kMinFrameBody or above limit.
[[nodiscard]] Result<std::uint32_t> frameBodyLength(
    std::span<const std::uint8_t, kFrameLengthSize> lengthField, std::uint32_t limit);

// Opens the L bytes after the length field; fails with kAuthFailed on a bad tag.
[[nodiscard]] Result<SecretText> openFrameBody(AesGcm& gcm, std::span<const std::uint8_t> body);
// The same into message, whose storage is reused.
[[nodiscard]] Status openFrameBodyInto(AesGcm& gcm, std::span<const std::uint8_t> body,
                                       SecretText& message);

// Whether a failed receive was the peer's frame (a length out of range, a bad tag) rather than
// the connection (an end of stream, a read error).
[[nodiscard]] bool isBadFrame(const Error& error);

}  // namespace ark
