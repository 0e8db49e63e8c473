#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/crypto/crypto.h"
#include "core/crypto/secret_bytes.h"
#include "core/crypto/secret_text.h"
#include "core/error.h"
#include "protocol/byte_channel.h"
#include "protocol/frame.h"
#include "protocol/nonce_set.h"
#include "protocol/sent_nonces.h"
#include "protocol/socket_channel.h"

namespace ark {

// Why a frame that opened was refused: one that this end sent, come back, or one that this
// connection brought before. Only someone tampering with the connection sends either.
inline constexpr std::string_view kFrameReflected =
    "a frame this end sent came back: the connection has been tampered with";
inline constexpr std::string_view kFrameReplayed =
    "a frame arrived twice: the connection has been tampered with";

// One end of a tunnel connection: sends and receives sealed frames over a byte channel (the
// bare socket, or TLS on it), blocking. Owns the channel, and so the socket. One thread at a
// time. Sends under the nonces of its end (sentNonces) and refuses, once it has opened them, the
// frames that carry one of them and those whose nonce it has received before.
class FrameStream {
  public:
    // Frames on the bare socket. Takes the socket in every case; it is closed if the stream
    // cannot be made.
    [[nodiscard]] static Result<FrameStream> create(int socketFd,
                                                    std::span<const std::uint8_t> sessionKey,
                                                    std::uint32_t readLimit, TunnelEnd end);
    // Frames on any channel, which it takes in every case.
    [[nodiscard]] static Result<FrameStream> create(std::unique_ptr<ByteChannel> channel,
                                                    std::span<const std::uint8_t> sessionKey,
                                                    std::uint32_t readLimit, TunnelEnd end);
    FrameStream(FrameStream&& other) noexcept = default;
    FrameStream& operator=(FrameStream&&) = delete;
    ~FrameStream() = default;

    // Seals the message and writes the whole frame in one write (on TLS, one per record).
    [[nodiscard]] Status send(std::string_view message);
    // The two halves of sending a chunk of a transfer, so that the next frame is built while the
    // one before is being written. buildChunkFrame puts the frame that carries bytes in frame (its
    // storage reused): a sealed chunk message, or a binary chunk frame where the channel agreed on
    // them. It may run on one other thread while this stream's own thread only writes frames or
    // receives (sealing and opening have a cipher context each).
    [[nodiscard]] Status buildChunkFrame(std::span<const std::uint8_t> bytes, SecretBytes& frame);
    [[nodiscard]] Status writeFrame(std::span<const std::uint8_t> frame);
    // Reads one frame and opens it. Fails on end of stream, a read error, a length outside
    // [12, readLimit] (nothing more is read), a bad tag, kFrameReflected or kFrameReplayed (the
    // frame has been read whole) or, given a deadline, with kReadTimedOut when the whole frame has
    // not arrived by then (the frame may have been read in part).
    // The message is wiped when freed: it may hold a password or file data.
    [[nodiscard]] Result<SecretText> receive(
        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    // The same into message, whose storage is reused from one frame to the next. After a failure
    // its content means nothing.
    [[nodiscard]] Status receiveInto(
        SecretText& message,
        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

    // Inside a transfer's stream: a sealed message into message, as receiveInto reads it, or, where
    // the channel agreed on binary chunks, a binary chunk's file bytes into chunk (its storage
    // reused). A binary chunk's length is checked before anything of it is read: outside 1 to
    // 65,536 it fails like a length out of range. On any failure neither buffer means anything.
    enum class Received { Message, Chunk };
    [[nodiscard]] Result<Received> receiveInStreamInto(SecretText& message, SecretBytes& chunk,
                                                       ReadDeadline deadline = std::nullopt);

    // How this connection's transfers carry their chunks.
    [[nodiscard]] ChunkFrames chunkFrames() const { return channel_->chunkFrames(); }
    // The nonce of the frame the last successful receive accepted.
    [[nodiscard]] std::span<const std::uint8_t, kNonceSize> lastNonce() const { return lastNonce_; }
    // The largest L that later receives accept.
    void setReadLimit(std::uint32_t readLimit) { readLimit_ = readLimit; }

    // The socket, for a shutdown from another thread, or for writing raw bytes on a bare one.
    [[nodiscard]] int fd() const { return channel_->fd(); }

  private:
    FrameStream(std::unique_ptr<ByteChannel> channel, AesGcm gcm, std::uint32_t readLimit,
                SentNonces& sent);
    using LengthField = std::array<std::uint8_t, kFrameLengthSize>;
    [[nodiscard]] Status readLengthField(LengthField& field, ReadDeadline deadline);
    // The sealed frame whose length field has been read, opened into message.
    [[nodiscard]] Status receiveSealedInto(const LengthField& field, SecretText& message,
                                           ReadDeadline deadline);
    // Whether a frame that opened may be taken, by its nonce; remembers it if so.
    [[nodiscard]] Status accept(std::span<const std::uint8_t, kNonceSize> nonce);

    std::unique_ptr<ByteChannel> channel_;
    AesGcm gcm_;
    std::uint32_t readLimit_;
    SentNonces& sent_;
    // Every nonce accepted on this connection: about 41 bytes each, for as long as it lasts.
    NonceSet<> received_;
    Nonce lastNonce_{};
    // Kept between frames so that a transfer does not allocate per chunk; wiped when freed.
    SecretBytes sendBuffer_;
    SecretBytes receiveBuffer_;
};

}  // namespace ark
