#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/tunnel_client.h"

namespace ark {

enum class TunnelChannel { Tls, Plain };

struct TunnelConnectFailure {
    enum class Kind { Failed, NoPrivateChannel, CertificateChanged };
    Kind kind = Kind::Failed;
    std::string message;             // for the user
    std::string offeredFingerprint;  // CertificateChanged: what the server showed
};

struct OpenedTunnel {
    std::unique_ptr<TunnelClient> client;
    std::string fingerprint;  // the server certificate's SHA-256, as the console shows it;
                              // empty for a plain channel
};

// Opens the tunnel to address with the session key, as connectTunnel does, on the chosen channel.
// Tls: a TLS 1.3 handshake, bounded by settings.connectTimeout; the certificate is accepted when
// pinnedFingerprint is empty (first use) or equal to it, else CertificateChanged (the connection
// is closed and no frame sent). It offers binary chunk frames; a server that does not select them
// gets sealed chunk messages. A server that does not speak TLS (the handshake meets a closed or
// reset connection): NoPrivateChannel. Plain: as connectTunnel. Key errors as connectTunnel
// ("invalid hex key"); every other failure is Failed with the network or TLS error.
[[nodiscard]] std::expected<OpenedTunnel, TunnelConnectFailure> openTunnel(
    std::string_view address, std::string_view keyHex, TunnelChannel channel,
    std::string_view pinnedFingerprint, const TunnelSettings& settings = {});

}  // namespace ark
