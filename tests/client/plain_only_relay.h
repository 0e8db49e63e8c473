#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// A TCP relay on a free port of 127.0.0.1 in front of a tunnel. While it refuses TLS it stands for
// a server that has none: a connection that opens with a TLS handshake record is closed, as an
// older server closes on a length it cannot take. Every other connection is relayed both ways.
class PlainOnlyRelay {
  public:
    explicit PlainOnlyRelay(std::uint16_t tunnelPort);
    ~PlainOnlyRelay();
    PlainOnlyRelay(const PlainOnlyRelay&) = delete;
    PlainOnlyRelay& operator=(const PlainOnlyRelay&) = delete;

    [[nodiscard]] QString address() const;
    // For connections accepted from now on; refusing is the start.
    void refuseTls(bool refuse) { refuseTls_.store(refuse); }

  private:
    void acceptLoop();
    void relay(int client);
    // Registered sockets are shut down by the destructor, which wakes whatever waits on them.
    [[nodiscard]] bool enlist(int socket);
    void release(int socket);

    const std::uint16_t tunnelPort_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> refuseTls_{true};
    std::mutex mutex_;
    bool stopping_ = false;
    std::set<int> open_;
    std::vector<std::thread> relays_;
    std::thread acceptor_;
};
