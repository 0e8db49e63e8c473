#include "protocol/frame_stream.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "protocol/frame.h"

namespace ark {

namespace {

// A frame's buffer grows with the bytes that actually arrive, so a peer that claims a large L
// and sends little costs little memory.
constexpr std::size_t kReadGrowth = 1u << 20;
// A buffer grown past this by one large frame (a long list) is given back afterwards.
constexpr std::size_t kBufferKept = 1u << 20;

void releaseIfLarge(SecretBytes& buffer) {
    if (buffer.capacity() > kBufferKept) SecretBytes().swap(buffer);
}

Status errnoError(std::string_view what) {
    return fail(std::string(what) + ": " + std::strerror(errno));
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Waits until fd has bytes to read (or its end), at most until the deadline.
Status awaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail(std::string(kReadTimedOut));
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1,
                                 static_cast<int>(std::min<std::int64_t>(
                                     left.count(), std::numeric_limits<int>::max())));
        if (ready > 0) return {};
        if (ready < 0 && errno != EINTR) return errnoError("poll");
    }
}

// Reads exactly out.size() bytes. atStart says whether a clean end of stream here is "EOF".
Status readExactly(int fd, std::span<std::uint8_t> out, bool atStart, Deadline deadline) {
    std::size_t done = 0;
    while (done < out.size()) {
        if (deadline) {
            if (auto ready = awaitReadable(fd, *deadline); !ready) return ready;
        }
        const ssize_t n = ::recv(fd, out.data() + done, out.size() - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return fail(done == 0 && atStart ? "EOF" : "unexpected EOF");
        } else if (errno != EINTR) {
            return errnoError("read");
        }
    }
    return {};
}

// Reads and writes here block; a connect with a time-out may have left the socket non-blocking.
void makeBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace

Status writeAll(int fd, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            return errnoError("write");
        }
    }
    return {};
}

Result<FrameStream> FrameStream::create(int socketFd, std::span<const std::uint8_t> sessionKey,
                                        std::uint32_t readLimit) {
    auto gcm = AesGcm::create(sessionKey);
    if (!gcm) {
        ::close(socketFd);
        return std::unexpected(gcm.error());
    }
    makeBlocking(socketFd);
    // Every frame goes out in one write: waiting to coalesce it with the next only adds delay.
    const int on = 1;
    ::setsockopt(socketFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // fails on non-TCP sockets
    return FrameStream(socketFd, std::move(*gcm), readLimit);
}

FrameStream::FrameStream(int fd, AesGcm gcm, std::uint32_t readLimit)
    : fd_(fd), gcm_(std::move(gcm)), readLimit_(readLimit) {}

FrameStream::FrameStream(FrameStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      gcm_(std::move(other.gcm_)),
      readLimit_(other.readLimit_),
      lastNonce_(other.lastNonce_),
      sendBuffer_(std::move(other.sendBuffer_)),
      receiveBuffer_(std::move(other.receiveBuffer_)) {}

FrameStream::~FrameStream() {
    if (fd_ >= 0) ::close(fd_);
}

Status FrameStream::send(std::string_view message) {
    Status sent = sealFrameInto(gcm_, message, sendBuffer_);
    if (sent) sent = writeAll(fd_, sendBuffer_);
    releaseIfLarge(sendBuffer_);
    return sent;
}

Result<SecretText> FrameStream::receive(Deadline deadline) {
    std::array<std::uint8_t, kFrameLengthSize> lengthField{};
    if (auto ok = readExactly(fd_, lengthField, true, deadline); !ok)
        return std::unexpected(ok.error());
    auto length = frameBodyLength(lengthField, readLimit_);
    if (!length) return std::unexpected(length.error());

    SecretBytes& body = receiveBuffer_;
    std::size_t received = 0;
    while (received < *length) {
        const std::size_t upTo = std::min<std::size_t>(*length, received + kReadGrowth);
        if (body.size() < upTo) body.resize(upTo);
        if (auto ok = readExactly(fd_, std::span(body).subspan(received, upTo - received), false,
                                  deadline);
            !ok) {
            releaseIfLarge(body);
            return std::unexpected(ok.error());
        }
        received = upTo;
    }
    auto message = openFrameBody(gcm_, std::span(body).first(*length));
    if (message) std::copy_n(body.begin(), kNonceSize, lastNonce_.begin());
    releaseIfLarge(body);
    return message;
}

}  // namespace ark
