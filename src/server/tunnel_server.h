#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/catalogue/database.h"
#include "core/crypto/secret_bytes.h"
#include "server/disk_reserve.h"
#include "server/tunnel_channels.h"

namespace ark {

struct TunnelOptions {
    // Where "cert.pem" and "key.pem" of the TLS channel are (the HTTPS service's pair).
    std::filesystem::path certDir = ".";
    // Plain connections are refused: for when every client speaks TLS.
    bool tlsOnly = false;
    std::chrono::milliseconds handshakeTimeout = kTlsHandshakeTimeout;
    DiskReserve diskReserve{};
};

// Runs the encrypted tunnel until its listener is closed (tcpListener->close(), from any thread):
// draws a session key and writes it to the console log, loads the certificate pair once and logs
// its fingerprint ("TLS CERTIFICATE SHA-256: ...") after the key, listens on every interface of
// port (0 takes a free one; read it back from tcpListener), logs "TCP TUNNEL Listening on :PORT
// (...)" with the port it got, and serves each connection on a thread of its own, over TLS or
// plain frames as its first byte says. A pair that cannot be loaded logs "TLS Error: ..." and
// leaves plain connections only, or under tlsOnly logs "TCP Error: ..." and returns, as a failed
// listen does. Sessions outlive the listener; db must outlive them.
void startSecureTunnel(DBManager& db, VaultKeys::Snapshot keys, std::uint16_t port,
                       const TunnelOptions& options = {});

}  // namespace ark
