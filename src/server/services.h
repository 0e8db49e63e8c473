#pragma once

#include <atomic>
#include <memory>

namespace httplib {
class SSLServer;
}

namespace ark {

class TunnelListener;

// Process-wide values of the server mode, shared by the console, the headless front end and the
// shutdown task.
extern std::atomic<int> httpPort;  // default 8443
extern std::atomic<int> tcpPort;   // default 9000
extern std::atomic<bool> isOstrelRunning;
extern std::atomic<std::shared_ptr<httplib::SSLServer>> server;
extern std::atomic<std::shared_ptr<TunnelListener>> tcpListener;

// Raises the process's soft limit on open files to its hard limit: every tunnel session and
// HTTPS connection holds a descriptor.
void raiseOpenFileLimit();

// Stops the HTTPS server gracefully (waiting for running requests), then closes the tunnel
// listener; either may be absent. Running tunnel sessions go on.
void stopServices();

}  // namespace ark
