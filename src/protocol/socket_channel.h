#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "protocol/byte_channel.h"

namespace ark {

// The bare socket: frames travel as they are.
class SocketChannel final : public ByteChannel {
  public:
    // Takes the connected socket and makes it blocking.
    explicit SocketChannel(int socketFd);
    ~SocketChannel() override;

    [[nodiscard]] Result<std::size_t> readSome(std::span<std::uint8_t> out,
                                               ReadDeadline deadline) override;
    [[nodiscard]] Status writeAll(std::span<const std::uint8_t> data) override;
    [[nodiscard]] int fd() const override { return fd_; }

  private:
    int fd_;
};

// Writes all of data to the socket, retrying short writes; never raises SIGPIPE.
[[nodiscard]] Status writeAll(int fd, std::span<const std::uint8_t> data);
// Waits until fd has bytes to read (or its end), at most until the deadline: 0, ETIMEDOUT when it
// passed, or the error of poll.
[[nodiscard]] int waitReadable(int fd, std::chrono::steady_clock::time_point deadline);
// The same as a Status; fails with kReadTimedOut when the deadline passed.
[[nodiscard]] Status awaitReadable(int fd, std::chrono::steady_clock::time_point deadline);
// Reads and writes block; a connect with a time-out may have left the socket non-blocking.
void makeBlocking(int fd);
// The error text of the last failed system call, after what failed.
[[nodiscard]] std::string systemCallError(std::string_view what);

}  // namespace ark
