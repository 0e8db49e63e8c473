#include "server/tunnel_channels.h"

#include <sys/socket.h>

#include <cerrno>

#include "protocol/certificate_fingerprint.h"
#include "protocol/socket_channel.h"
#include "protocol/tls_channel.h"
#include "server/certificate.h"
#include "server/console_log.h"

namespace ark {

namespace {

using Clock = std::chrono::steady_clock;

// The first byte, left in the socket for whoever reads next; none at the end of the stream.
std::optional<std::uint8_t> peekFirstByte(int fd) {
    std::uint8_t byte = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK);
        if (n == 1) return byte;
        if (n == 0 || errno != EINTR) return std::nullopt;
    }
}

}  // namespace

Result<TunnelTls> loadTunnelTls(const std::filesystem::path& dir) {
    auto pair = loadCertificatePair(dir);
    if (!pair) return std::unexpected(pair.error());
    auto context = tunnelServerTlsContext(pair->certificate.get(), pair->key.get());
    if (!context) return std::unexpected(context.error());
    return TunnelTls{std::move(*context), certificateFingerprint(pair->certificate.get())};
}

TunnelChannels::TunnelChannels(std::shared_ptr<asio::ssl::context> tls, bool tlsOnly,
                               std::chrono::milliseconds handshakeTimeout)
    : tls_(std::move(tls)), tlsOnly_(tlsOnly), handshakeTimeout_(handshakeTimeout) {}

std::unique_ptr<ByteChannel> TunnelChannels::open(int socketFd) {
    makeBlocking(socketFd);
    // A TLS client sends its hello at once; a plain one only when its user logs in, so only a
    // server that takes TLS alone can give up on a silent connection.
    if (tlsOnly_ && waitReadable(socketFd, Clock::now() + handshakeTimeout_) != 0) return nullptr;
    const auto first = peekFirstByte(socketFd);
    if (first == kTlsHandshakeRecord) return openTls(socketFd);
    if (first != kPlainFrameStart) return nullptr;
    if (tlsOnly_) {
        refusePlain();
        return nullptr;
    }
    return std::make_unique<SocketChannel>(socketFd);
}

std::unique_ptr<ByteChannel> TunnelChannels::openTls(int socketFd) {
    if (!tls_) return nullptr;
    auto channel = TlsChannel::accept(socketFd, tls_, Clock::now() + handshakeTimeout_);
    if (!channel) return nullptr;
    refusingPlain_ = false;
    return std::move(*channel);
}

void TunnelChannels::refusePlain() {
    if (!refusingPlain_.exchange(true)) {
        logMsg("TCP: plain connections are refused and closed (-tunnel-tls-only)");
    }
}

}  // namespace ark
