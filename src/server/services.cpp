/*
 * Holds the settings and published service objects that the server mode's threads share, and stops
 * whichever services are present.
 */
#include "server/services.h"

#include <httplib.h>
#include <sys/resource.h>

#include "server/disk_reserve.h"
#include "server/tunnel_listener.h"

namespace ark {

std::atomic<int> httpPort{8443};
std::atomic<int> tcpPort{9000};
std::atomic<bool> tunnelTlsOnly{false};
std::atomic<std::uint64_t> uploadDiskReserve{kDefaultDiskReserve};
std::atomic<bool> isOstrelRunning{false};
Published<httplib::SSLServer> server;
Published<TunnelListener> tcpListener;

void raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    // An unprivileged process may raise its soft limit, but only as far as the hard one.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

void stopServices() {
    // The local shared_ptr keeps the server alive through stop() even if another thread replaces
    // the published one meanwhile.
    if (auto https = server.load()) https->stop();
    if (auto listener = tcpListener.load()) listener->close();
}

}  // namespace ark
