#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

namespace ark {

// At most this many tunnel sessions run at once; a connection beyond it is closed at once.
inline constexpr std::size_t kMaxTunnelSessions = 1024;

class TunnelSessions;

// A running session's place in the registry; leaving frees it. Leave before the socket is
// closed, so that a shutdown never reaches a socket number that was given out again.
class SessionSlot {
  public:
    SessionSlot(TunnelSessions& sessions, int fd) : sessions_(&sessions), fd_(fd) {}
    SessionSlot(SessionSlot&& other) noexcept
        : sessions_(std::exchange(other.sessions_, nullptr)), fd_(other.fd_) {}
    SessionSlot& operator=(SessionSlot&&) = delete;
    ~SessionSlot() { leave(); }

    [[nodiscard]] int fd() const { return fd_; }
    void leave();

  private:
    TunnelSessions* sessions_;
    int fd_;
};

// The tunnel sessions of the process, whichever start of the tunnel accepted them.
class TunnelSessions {
  public:
    explicit TunnelSessions(std::size_t limit) : limit_(limit) {}

    // A slot for the accepted socket fd, or none when the bound is reached or the sessions are
    // being ended.
    [[nodiscard]] std::optional<SessionSlot> enter(int fd);
    // Shuts every session's socket down, so that each ends at its next read or write, and
    // refuses new ones from then on.
    void endAll();
    // True once no session runs any more; false when the time ran out first.
    [[nodiscard]] bool waitUntilNoneRun(std::chrono::steady_clock::time_point deadline);
    [[nodiscard]] std::size_t running() const;

  private:
    friend class SessionSlot;
    void leave(int fd);

    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable left_;
    std::unordered_set<int> fds_;
    bool ending_ = false;
};

// The process-wide registry; never destroyed, since sessions may outlive main().
[[nodiscard]] TunnelSessions& tunnelSessions();

}  // namespace ark
