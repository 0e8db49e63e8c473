/*
 * Moves bytes over a blocking socket, with an optional deadline on reads. A read with a deadline
 * first waits in poll and then receives; a write loops until the whole span is sent. Calls
 * interrupted by a signal are repeated, and other failures become error text built from errno.
 */
#include "protocol/socket_channel.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace ark {

// Call it straight after the failure, before another call can change errno.
std::string systemCallError(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
}

int waitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Rounding up keeps a remainder of 0.4 ms as a 1 ms wait instead of a time-out before the
        // deadline. The remainder is worked out afresh on each pass, so interruptions do not
        // stretch the total wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ETIMEDOUT;
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1,
                                 static_cast<int>(std::min<std::int64_t>(
                                     left.count(), std::numeric_limits<int>::max())));
        // Also reached when poll reports an error or hang-up; the read that follows then shows
        // which.
        if (ready > 0) return 0;
        if (ready < 0 && errno != EINTR) return errno;
    }
}

Status awaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    const int error = waitReadable(fd, deadline);
    if (error == 0) return {};
    if (error == ETIMEDOUT) return fail(std::string(kReadTimedOut));
    return fail(std::string("poll: ") + std::strerror(error));
}

void makeBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

Status writeAll(int fd, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // A send may take only part: if 4 of 10 bytes go out, the next pass sends the other 6.
        // With MSG_NOSIGNAL a closed peer gives an EPIPE error instead of a signal.
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            return fail(systemCallError("write"));
        }
    }
    return {};
}

SocketChannel::SocketChannel(int socketFd) : fd_(socketFd) {
    makeBlocking(fd_);
    // Every frame goes out in one write: waiting to coalesce it with the next only adds delay.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // fails on non-TCP sockets
}

SocketChannel::~SocketChannel() {
    ::close(fd_);
}

// A result of 0 for a non-empty out means the peer has ended its side. Without a deadline recv
// itself blocks until something arrives.
Result<std::size_t> SocketChannel::readSome(std::span<std::uint8_t> out, ReadDeadline deadline) {
    for (;;) {
        if (deadline) {
            if (auto ready = awaitReadable(fd_, *deadline); !ready)
                return std::unexpected(ready.error());
        }
        const ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(systemCallError("read"));
    }
}

Status SocketChannel::writeAll(std::span<const std::uint8_t> data) {
    // The ark:: is needed because the member of the same name hides the free function.
    return ark::writeAll(fd_, data);
}

}  // namespace ark
