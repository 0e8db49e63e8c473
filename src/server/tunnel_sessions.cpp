/*
 * Keeps the socket numbers of the running sessions in one set under one mutex: enter adds a number
 * while there is room, a slot's leave takes it out and wakes waitUntilNoneRun, and endAll shuts
 * down those still in it.
 */
#include "server/tunnel_sessions.h"

#include <sys/socket.h>

namespace ark {

void SessionSlot::leave() {
    // The pointer is cleared first, so a second call, such as the destructor's after an explicit
    // leave, does nothing.
    if (auto* sessions = std::exchange(sessions_, nullptr)) sessions->leave(fd_);
}

std::optional<SessionSlot> TunnelSessions::enter(int fd) {
    std::lock_guard lock(mutex_);
    if (ending_ || fds_.size() >= limit_) return std::nullopt;
    fds_.insert(fd);
    return SessionSlot(*this, fd);
}

void TunnelSessions::leave(int fd) {
    std::lock_guard lock(mutex_);
    fds_.erase(fd);
    left_.notify_all();
}

void TunnelSessions::endAll() {
    std::lock_guard lock(mutex_);
    // Set under the lock that enter takes for its check, so no session can join after the loop
    // below.
    ending_ = true;
    for (const int fd : fds_) ::shutdown(fd, SHUT_RDWR);
}

bool TunnelSessions::waitUntilNoneRun(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return left_.wait_until(lock, deadline, [this] { return fds_.empty(); });
}

std::size_t TunnelSessions::running() const {
    std::lock_guard lock(mutex_);
    return fds_.size();
}

TunnelSessions& tunnelSessions() {
    static auto* sessions = new TunnelSessions(kMaxTunnelSessions);
    return *sessions;
}

}  // namespace ark
