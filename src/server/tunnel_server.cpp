#include "server/tunnel_server.h"

#include <unistd.h>

#include <string>
#include <system_error>
#include <thread>

#include "protocol/session_key.h"
#include "server/console_log.h"
#include "server/services.h"
#include "server/tunnel_listener.h"
#include "server/tunnel_session.h"
#include "server/tunnel_sessions.h"

namespace ark {

namespace {

// The console's copy button finds the key by the title line, so the block's form is fixed. The
// line about the TLS side goes in the same append, so that no other service's line can come
// between the two.
void logKeyBlock(const std::string& keyHex, const std::string& tlsLine) {
    const std::string rule(48, '-');
    logMsg("\n" + rule + "\nTCP TUNNEL KEY (COPY THIS):\n" + keyHex + "\n" + rule + "\n\n" +
           tlsLine);
}

// The port for client users: the HTTPS service logs its own port too, and a client given that
// one fails at its first frame.
void logListening(std::uint16_t port) {
    logMsg("TCP TUNNEL Listening on :" + std::to_string(port) +
           " (client users connect to this port with the key above)");
}

std::string tlsLine(const Result<TunnelTls>& tls, bool tlsOnly) {
    if (tls) return "TLS CERTIFICATE SHA-256: " + tls->fingerprint;
    if (tlsOnly) return "TCP Error: TLS certificate: " + tls.error().message;
    return "TLS Error: " + tls.error().message + "; the tunnel serves plain connections only";
}

// Starts a session on a thread of its own; false when there was no room for it.
bool startSession(int socketFd, const std::shared_ptr<TunnelChannels>& channels, DBManager& db,
                  VaultKeys::Snapshot keys, std::shared_ptr<const SecretBytes> sessionKey,
                  const DiskReserve& reserve) {
    auto slot = tunnelSessions().enter(socketFd);
    if (!slot) {
        ::close(socketFd);
        return false;
    }
    try {
        std::thread(handleTunnelConn, std::move(*slot), channels, std::ref(db), std::move(keys),
                    std::move(sessionKey), reserve)
            .detach();
    } catch (const std::system_error&) {
        slot->leave();
        ::close(socketFd);  // no thread to serve it: the peer sees the connection end
    }
    return true;
}

}  // namespace

void startSecureTunnel(DBManager& db, VaultKeys::Snapshot keys, std::uint16_t port,
                       const TunnelOptions& options) {
    auto sessionKey = std::make_shared<const SecretBytes>(newSessionKey());
    // The pair is loaded once per start; without it the tunnel serves plain frames only, or
    // under tlsOnly does not start.
    auto tls = loadTunnelTls(options.certDir);
    logKeyBlock(sessionKeyHex(*sessionKey), tlsLine(tls, options.tlsOnly));
    if (!tls && options.tlsOnly) return;
    const auto channels = std::make_shared<TunnelChannels>(
        tls ? tls->context : nullptr, options.tlsOnly, options.handshakeTimeout);

    auto listener = TunnelListener::listen(port);
    if (!listener) {
        logMsg("TCP Error: " + listener.error().message);
        return;
    }
    // Logged before the listener is published, so that whoever waits for it finds the line.
    logListening((*listener)->port());
    tcpListener.store(*listener);
    bool refusing = false;  // one line per run of refused connections
    (*listener)->run([&](asio::ip::tcp::socket socket) {
        // The socket belongs to the listener's io_context, which ends with the listener; the
        // session takes the bare descriptor and outlives both.
        asio::error_code ec;
        const int fd = socket.release(ec);
        if (ec) return;
        const bool started = startSession(fd, channels, db, keys, sessionKey, options.diskReserve);
        if (!started && !refusing) {
            logMsg("TCP: " + std::to_string(kMaxTunnelSessions) +
                   " sessions are running; new connections are closed");
        }
        refusing = !started;
    });
}

}  // namespace ark
