#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace httplib {
class SSLServer;
}

namespace ark {

class TunnelListener;

// Process-wide values of the server mode, shared by the console, the headless front end and the
// shutdown task.
extern std::atomic<int> httpPort;        // default 8443
extern std::atomic<int> tcpPort;         // default 9000
extern std::atomic<bool> tunnelTlsOnly;  // the tunnel refuses plain connections
// Bytes that tunnel uploads leave free on the storage folder's file system (default 1 GiB).
extern std::atomic<std::uint64_t> uploadDiskReserve;
extern std::atomic<bool> isOstrelRunning;
// A service object published by the thread that starts it and read by the others. A lock rather
// than std::atomic<std::shared_ptr>: libstdc++ 12 guards that with a bit of the pointer word,
// which ThreadSanitizer cannot follow.
template <class T>
class Published {
  public:
    [[nodiscard]] std::shared_ptr<T> load() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void store(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        value_.swap(value);  // the old one is released after the lock, below
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;
};

extern Published<httplib::SSLServer> server;
extern Published<TunnelListener> tcpListener;

// Raises the process's soft limit on open files to its hard limit: every tunnel session and
// HTTPS connection holds a descriptor.
void raiseOpenFileLimit();

// Stops the HTTPS server gracefully (waiting for running requests), then closes the tunnel
// listener; either may be absent. Running tunnel sessions go on.
void stopServices();

}  // namespace ark
