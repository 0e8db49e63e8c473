#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/error.h"
#include "protocol/byte_channel.h"

namespace asio::ssl {
class context;
}

namespace ark {

// The first byte a connection sends tells its channel: a TLS handshake record, or the high byte
// of a plain frame's length (every frame the server accepts is shorter than 16 MiB).
inline constexpr std::uint8_t kTlsHandshakeRecord = 0x16;
inline constexpr std::uint8_t kPlainFrameStart = 0x00;

// How long a TLS handshake may take from its first byte before the connection is closed.
inline constexpr std::chrono::seconds kTlsHandshakeTimeout{30};

// The tunnel's TLS side: the context serving the vault folder's certificate and key, and the
// certificate's fingerprint for the console.
struct TunnelTls {
    std::shared_ptr<asio::ssl::context> context;
    std::string fingerprint;
};

// Loads "cert.pem" and "key.pem" of dir into a TLS 1.3 server context.
[[nodiscard]] Result<TunnelTls> loadTunnelTls(const std::filesystem::path& dir);

// Chooses each connection's channel, shared by the sessions of one start of the tunnel.
class TunnelChannels {
  public:
    // tls null: plain connections only. tlsOnly: plain connections are refused.
    TunnelChannels(std::shared_ptr<asio::ssl::context> tls, bool tlsOnly,
                   std::chrono::milliseconds handshakeTimeout);

    // The channel of an accepted socket, chosen by its first byte on the session's own thread:
    // TLS after a completed handshake, or the bare socket. Null when the connection is to be
    // closed (the caller still owns the socket then): a first byte of neither kind, a plain
    // connection under tlsOnly, a TLS one without a certificate, a handshake that fails or
    // outlasts its bound, or the end of the connection before its first byte.
    [[nodiscard]] std::unique_ptr<ByteChannel> open(int socketFd);

  private:
    [[nodiscard]] std::unique_ptr<ByteChannel> openTls(int socketFd);
    void refusePlain();

    std::shared_ptr<asio::ssl::context> tls_;
    bool tlsOnly_;
    std::chrono::milliseconds handshakeTimeout_;
    std::atomic<bool> refusingPlain_{false};  // one console line per run of refusals
};

}  // namespace ark
