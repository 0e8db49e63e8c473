#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// A TCP relay on a free port of 127.0.0.1 in front of a tunnel, relaying every connection both
// ways. It can stand for a server without TLS, for one that stops answering, and for one whose
// connection breaks off in the middle of a reply or a request.
class TunnelRelay {
  public:
    explicit TunnelRelay(std::uint16_t tunnelPort);
    ~TunnelRelay();
    TunnelRelay(const TunnelRelay&) = delete;
    TunnelRelay& operator=(const TunnelRelay&) = delete;

    [[nodiscard]] QString address() const;
    // For connections accepted from now on: one that opens with a TLS handshake record is
    // closed, as an older server closes on a length it cannot take.
    void refuseTls(bool refuse) { refuseTls_.store(refuse); }

    // The faults below hold for the connections open now; a new connection starts without them.
    // From now on the server's bytes are dropped: the client waits for replies that never come.
    void stopAnswering() { mute_.store(true); }
    // After this many more bytes from the server (or from the client), the connection is closed
    // at both ends, in the middle of whatever was under way.
    void cutAfterServerBytes(std::int64_t bytes) { serverBudget_.store(bytes); }
    void cutAfterClientBytes(std::int64_t bytes) { clientBudget_.store(bytes); }
    // After this many more bytes from the client the relay stops reading them, so that the
    // client's writes fill the sockets and block, until releaseClient().
    void holdClientAfter(std::int64_t bytes) { holdBudget_.store(bytes); }
    void releaseClient() { holdBudget_.store(-1); }
    // Closes every relayed connection at both ends, as a server does that dies.
    void dropConnections();

  private:
    void acceptLoop();
    void relay(int client);
    // Copies both ways until either side ends or fails or a fault ends it.
    void pump(int client, int tunnel);
    // Registered sockets are shut down by the destructor, which wakes whatever waits on them.
    [[nodiscard]] bool enlist(int socket);
    void release(int socket);

    const std::uint16_t tunnelPort_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> refuseTls_{false};
    std::atomic<bool> mute_{false};
    // Bytes still let through in each direction; negative for no limit.
    std::atomic<std::int64_t> serverBudget_{-1};
    std::atomic<std::int64_t> clientBudget_{-1};
    std::atomic<std::int64_t> holdBudget_{-1};
    std::mutex mutex_;
    bool stopping_ = false;
    std::set<int> open_;
    std::vector<std::thread> relays_;
    std::thread acceptor_;
};
