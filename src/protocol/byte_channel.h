#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/error.h"

namespace ark {

using ReadDeadline = std::optional<std::chrono::steady_clock::time_point>;

// How a transfer carries its file chunks: as sealed chunk messages, which every peer reads, or as
// binary frames, which only a TLS session whose two ends agreed on them in the handshake carries.
enum class ChunkFrames { Sealed, Binary };

// The error of a read whose deadline passed.
inline constexpr std::string_view kReadTimedOut = "read: timed out";

// What a tunnel connection's frames travel over: the bare socket, or TLS on it. Reads and writes
// block and come from one thread at a time; a shutdown of the socket from any other thread ends a
// blocked read or write at once. Owns the socket and closes it when destroyed.
class ByteChannel {
  public:
    virtual ~ByteChannel() = default;
    ByteChannel() = default;
    ByteChannel(const ByteChannel&) = delete;
    ByteChannel& operator=(const ByteChannel&) = delete;

    // Reads at least one byte and at most out.size(); 0 at the end of the stream. Given a
    // deadline, fails with kReadTimedOut when no byte has arrived by then.
    [[nodiscard]] virtual Result<std::size_t> readSome(std::span<std::uint8_t> out,
                                                       ReadDeadline deadline) = 0;
    // Writes all of data, retrying short writes; never raises SIGPIPE.
    [[nodiscard]] virtual Status writeAll(std::span<const std::uint8_t> data) = 0;
    // The socket, for a shutdown from another thread.
    [[nodiscard]] virtual int fd() const = 0;
    // What the two ends agreed on when the channel was opened.
    [[nodiscard]] virtual ChunkFrames chunkFrames() const { return ChunkFrames::Sealed; }
};

}  // namespace ark
