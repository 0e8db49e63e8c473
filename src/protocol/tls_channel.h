#pragma once

#include <openssl/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "protocol/byte_channel.h"

namespace asio::ssl {
class context;
}

namespace ark {

// The ALPN name under which our own ends agree on ChunkFrames::Binary. A client that offers no
// ALPN, or a server that selects none, keeps the sealed chunk messages.
inline constexpr std::string_view kBinaryChunksProtocol = "arkwell-tunnel-bin/1";

// TLS 1.3 on a connected socket, through Asio's SSL stream over the bare descriptor. Both ends
// allow TLS 1.3 alone, key exchange on elliptic curves alone, and neither tickets, a session
// cache nor early data; decrypted records are wiped once read.
class TlsChannel final : public ByteChannel {
  public:
    struct Failure {
        enum class Kind {
            PeerClosed,          // the connection ended or was reset during the handshake
            TimedOut,            // the handshake had not ended by its deadline
            CertificateRefused,  // the client refused the server's certificate
            Failed,              // anything else: an alert, a protocol error
        };
        Kind kind = Kind::Failed;
        std::string message;
        std::string offeredFingerprint;  // the server's certificate, once the client had seen it
    };
    template <class T>
    using Handshake = std::expected<T, Failure>;

    // The server's end: the handshake on the accepted socket, bounded by deadline. Takes the
    // socket only on success; on failure the caller still owns it.
    [[nodiscard]] static Handshake<std::unique_ptr<TlsChannel>> accept(
        int socketFd, std::shared_ptr<asio::ssl::context> context,
        std::chrono::steady_clock::time_point deadline);
    // The client's end: the server's certificate is taken when pinnedFingerprint is empty or
    // equal to its fingerprint (letter case aside); else the handshake is ended before the
    // client's Finished. No chain or date is checked: trust comes from the fingerprint. Takes the
    // socket only on success. offer Binary puts kBinaryChunksProtocol in the hello; the server
    // decides.
    [[nodiscard]] static Handshake<std::unique_ptr<TlsChannel>> connect(
        int socketFd, std::string_view pinnedFingerprint,
        std::chrono::steady_clock::time_point deadline, ChunkFrames offer = ChunkFrames::Sealed);

    ~TlsChannel() override;

    [[nodiscard]] Result<std::size_t> readSome(std::span<std::uint8_t> out,
                                               ReadDeadline deadline) override;
    [[nodiscard]] Status writeAll(std::span<const std::uint8_t> data) override;
    [[nodiscard]] int fd() const override { return fd_; }
    [[nodiscard]] ChunkFrames chunkFrames() const override { return chunkFrames_; }
    // The peer's certificate fingerprint (certificateFingerprint's form); empty when the peer
    // showed none, as a client does.
    [[nodiscard]] const std::string& peerFingerprint() const { return peerFingerprint_; }

  private:
    struct Engine;
    TlsChannel(int fd, std::unique_ptr<Engine> engine);

    int fd_;
    std::unique_ptr<Engine> engine_;
    std::string peerFingerprint_;
    ChunkFrames chunkFrames_ = ChunkFrames::Sealed;
};

// The server's settings for the tunnel's TLS channel, serving certificate with key (the
// context holds its own references to both). It selects kBinaryChunksProtocol when a client
// offers it, and no ALPN name otherwise.
[[nodiscard]] Result<std::shared_ptr<asio::ssl::context>> tunnelServerTlsContext(X509* certificate,
                                                                                 EVP_PKEY* key);

}  // namespace ark
