#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/error.h"
#include "core/secret_bytes.h"
#include "core/secret_text.h"

namespace ark {

// The error of a receive whose deadline passed; the frame may have been read in part.
inline constexpr std::string_view kReadTimedOut = "read: timed out";

// One end of a tunnel connection: sends and receives sealed frames over a connected socket,
// blocking. Owns the socket and closes it when destroyed. One thread at a time.
class FrameStream {
  public:
    // Takes the socket in every case; it is closed if the stream cannot be made.
    [[nodiscard]] static Result<FrameStream> create(int socketFd,
                                                    std::span<const std::uint8_t> sessionKey,
                                                    std::uint32_t readLimit);
    FrameStream(FrameStream&& other) noexcept;
    FrameStream& operator=(FrameStream&&) = delete;
    ~FrameStream();

    // Seals the message and writes the whole frame in one write.
    [[nodiscard]] Status send(std::string_view message);
    // Reads one frame and opens it. Fails on end of stream, a read error, a length outside
    // [12, readLimit] (nothing more is read), a bad tag (the frame has been read whole) or, given
    // a deadline, with kReadTimedOut when the whole frame has not arrived by then.
    // The message is wiped when freed: it may hold a password or file data.
    [[nodiscard]] Result<SecretText> receive(
        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

    // The nonce of the frame the last successful receive opened.
    [[nodiscard]] std::span<const std::uint8_t, kNonceSize> lastNonce() const { return lastNonce_; }
    // The largest L that later receives accept.
    void setReadLimit(std::uint32_t readLimit) { readLimit_ = readLimit; }

    // The socket, for shutdown or for writing raw bytes.
    [[nodiscard]] int fd() const { return fd_; }

  private:
    FrameStream(int fd, AesGcm gcm, std::uint32_t readLimit);

    int fd_;
    AesGcm gcm_;
    std::uint32_t readLimit_;
    std::array<std::uint8_t, kNonceSize> lastNonce_{};
    // Kept between frames so that a transfer does not allocate per chunk; wiped when freed.
    SecretBytes sendBuffer_;
    SecretBytes receiveBuffer_;
};

// Writes all of data to the socket, retrying short writes; never raises SIGPIPE.
[[nodiscard]] Status writeAll(int fd, std::span<const std::uint8_t> data);

}  // namespace ark
