/*
 * Opens a tunnel by parsing the key, connecting over TCP and, unless the channel is plain, running
 * a TLS handshake against the pinned fingerprint. The socket or TLS channel then goes to
 * TunnelClient::open, which owns it from there on. The first step that fails ends the attempt, and
 * only a failed handshake can give a kind other than Failed.
 */
#include "protocol/tunnel_connect.h"

#include <unistd.h>

#include <chrono>

#include "protocol/session_key.h"
#include "protocol/tcp_connect.h"
#include "protocol/tls_channel.h"

namespace ark {

namespace {

std::unexpected<TunnelConnectFailure> failed(std::string message) {
    return std::unexpected(
        TunnelConnectFailure{TunnelConnectFailure::Kind::Failed, std::move(message), {}});
}

TunnelConnectFailure connectFailure(const TlsChannel::Failure& failure) {
    using Kind = TlsChannel::Failure::Kind;
    switch (failure.kind) {
        case Kind::CertificateRefused:
            return {TunnelConnectFailure::Kind::CertificateChanged,
                    "the server's certificate has changed since it was first trusted",
                    failure.offeredFingerprint};
        case Kind::PeerClosed:
            return {TunnelConnectFailure::Kind::NoPrivateChannel,
                    "the server closed the connection during the TLS handshake: it offers no "
                    "private channel",
                    {}};
        case Kind::TimedOut:
        case Kind::Failed:
            break;
    }
    return {TunnelConnectFailure::Kind::Failed, failure.message, {}};
}

}  // namespace

std::expected<OpenedTunnel, TunnelConnectFailure> openTunnel(std::string_view address,
                                                             std::string_view keyHex,
                                                             TunnelChannel channel,
                                                             std::string_view pinnedFingerprint,
                                                             const TunnelSettings& settings) {
    // Parsed before connecting, so a malformed key fails without touching the network.
    auto key = parseTunnelKey(keyHex);
    if (!key) return failed(key.error().message);
    auto fd = connectTcp(address, settings.connectTimeout);
    if (!fd) return failed(fd.error().message);

    if (channel == TunnelChannel::Plain) {
        auto client = TunnelClient::open(*fd, *key, settings);
        if (!client) return failed(client.error().message);
        return OpenedTunnel{std::move(*client), {}};
    }

    // The handshake gets a fresh limit: with the default 5000 ms, connecting and handshake
    // together may take about 10 seconds.
    const auto deadline = std::chrono::steady_clock::now() + settings.connectTimeout;
    auto tls = TlsChannel::connect(*fd, pinnedFingerprint, deadline, ChunkFrames::Binary);
    // After a failed handshake the socket is still ours to close; TunnelClient::open takes what it
    // is given even when it fails, so its error paths must not close anything.
    if (!tls) {
        ::close(*fd);
        return std::unexpected(connectFailure(tls.error()));
    }
    // Copied out first, because the next line moves the channel away.
    std::string fingerprint = (*tls)->peerFingerprint();
    auto client = TunnelClient::open(std::move(*tls), *key, settings);
    if (!client) return failed(client.error().message);
    return OpenedTunnel{std::move(*client), std::move(fingerprint)};
}

}  // namespace ark
