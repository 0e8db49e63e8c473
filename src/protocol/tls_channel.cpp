/*
 * Runs TLS 1.3 over a blocking socket. An Engine joins Asio's SSL stream to a SocketLayer, which
 * makes the recv and send calls beneath it and applies the deadline last set on it. accept and
 * connect build an Engine, run the handshake and wrap the Engine in a TlsChannel on success, which
 * from then on owns the descriptor. The client judges the server by certificate fingerprint, and
 * ALPN settles which chunk form both ends use. Written records gather in the layer and leave
 * together when writeAll flushes it.
 */
#include "protocol/tls_channel.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>
#include <utility>

#include "core/crypto/crypto.h"
#include "protocol/certificate_fingerprint.h"
#include "protocol/socket_channel.h"

namespace ark {

namespace {

// Asio's SSL stream wants an executor for its asynchronous operations, which the tunnel never
// uses: they all share one that never runs.
asio::io_context& idleContext() {
    // Allocated once and not deleted, so a channel destroyed late in the process's exit still
    // finds it.
    static auto* context = new asio::io_context;
    return *context;
}

// A partial read or write may serve one buffer of a sequence, so the first with room is enough.
// Empty ones are skipped because serving them would look like no progress; a sequence of empty
// buffers gives an empty buffer, for which read and write return 0.
template <class Buffer, class Buffers>
Buffer firstNonEmpty(const Buffers& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
        const Buffer buffer(*it);
        if (buffer.size() != 0) return buffer;
    }
    return Buffer();
}

asio::error_code lastSystemError() {
    return {errno, asio::system_category()};
}

}  // namespace

// The SSL stream's lower layer: the bare socket, read and written blocking. Reads give up at the
// deadline, so that a handshake or a reply that stalls inside a record still ends on time. While
// writes are held they gather in one buffer that flush() sends, so that the records of one frame
// leave in one write. Not in the anonymous namespace: TlsChannel::Engine, declared in the
// header, holds one.
class SocketLayer {
  public:
    using executor_type = asio::io_context::executor_type;
    using lowest_layer_type = SocketLayer;

    // Borrows the descriptor and does not close it, which lets a failed handshake leave the socket
    // with the caller.
    explicit SocketLayer(int fd) : fd_(fd) {}

    // Asio's SSL stream asks the layer below for an executor and a lowest layer; this class serves
    // as its own lowest layer.
    executor_type get_executor() { return idleContext().get_executor(); }
    lowest_layer_type& lowest_layer() { return *this; }
    const lowest_layer_type& lowest_layer() const { return *this; }
    void setDeadline(ReadDeadline deadline) { deadline_ = deadline; }
    void hold() { holding_ = true; }
    [[nodiscard]] Status flush() {
        // Holding ends and the buffer is emptied even when the send fails, so a later flush does
        // not repeat old records.
        holding_ = false;
        Status sent = ark::writeAll(fd_, held_);
        held_.clear();
        // clear() keeps the capacity; the swap with an empty temporary frees it. A buffer grown to
        // 5 MiB is given back, one of 300 KiB stays for the next frame.
        if (held_.capacity() > kHeldKept) Bytes().swap(held_);
        return sent;
    }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, asio::error_code& ec) {
        return read(firstNonEmpty<asio::mutable_buffer>(buffers), ec);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, asio::error_code& ec) {
        return write(firstNonEmpty<asio::const_buffer>(buffers), ec);
    }

  private:
    std::size_t read(asio::mutable_buffer buffer, asio::error_code& ec) {
        ec = {};
        if (buffer.size() == 0) return 0;
        for (;;) {
            if (deadline_) {
                // The wait comes before every recv, and the deadline is a point in time, so a
                // retry after a signal gets no extra time. Without a deadline recv itself blocks.
                if (const int waited = waitReadable(fd_, *deadline_); waited != 0) {
                    ec = waited == ETIMEDOUT ? asio::error_code(asio::error::timed_out)
                                             : asio::error_code(waited, asio::system_category());
                    return 0;
                }
            }
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (n > 0) return static_cast<std::size_t>(n);
            // With room in the buffer, 0 from recv means that the peer has ended its stream. The
            // size check at the top keeps an empty request from being taken for that.
            if (n == 0) {
                ec = asio::error::eof;
                return 0;
            }
            if (errno != EINTR) {
                ec = lastSystemError();
                return 0;
            }
        }
    }

    std::size_t write(asio::const_buffer buffer, asio::error_code& ec) {
        ec = {};
        if (buffer.size() == 0) return 0;
        // Reports the whole buffer as written so that the SSL stream goes on to its next record. A
        // failure of the socket then shows in the Status of flush(), not here.
        if (holding_) {
            const auto* bytes = static_cast<const std::uint8_t*>(buffer.data());
            held_.insert(held_.end(), bytes, bytes + buffer.size());
            return buffer.size();
        }
        for (;;) {
            // MSG_NOSIGNAL turns a write to a departed peer into an EPIPE error instead of a
            // signal that would end the process. A short count is passed up, and Asio's write loop
            // sends the rest.
            const ssize_t n = ::send(fd_, buffer.data(), buffer.size(), MSG_NOSIGNAL);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) {
                ec = lastSystemError();
                return 0;
            }
        }
    }

    // A buffer grown past this by one large frame (a long list) is given back afterwards.
    static constexpr std::size_t kHeldKept = 1u << 20;

    int fd_;
    // Empty means no limit. It stays in force until replaced, so each handshake and read sets its
    // own.
    ReadDeadline deadline_;
    bool holding_ = false;
    Bytes held_;  // records only: ciphertext
};

namespace {

// The same on both ends.
Status restrictToTls13(SSL_CTX* context) {
    const bool set = SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) == 1 &&
                     SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) == 1 &&
                     // Elliptic-curve key exchange only: no finite-field groups.
                     SSL_CTX_set1_groups_list(context, "X25519:P-256:X448:P-384:P-521") == 1 &&
                     SSL_CTX_set_num_tickets(context, 0) == 1 &&
                     SSL_CTX_set_max_early_data(context, 0) == 1;
    if (!set) return fail("TLS settings could not be applied");
    // In TLS 1.3 SSL_OP_NO_TICKET alone would still let a server send stateful tickets; the ticket
    // count of 0 set above stops those as well.
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET | SSL_OP_CLEANSE_PLAINTEXT);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    return {};
}

// Asio's context constructor throws on failure; the catch turns that into a Result, so callers
// handle one kind of error.
Result<std::shared_ptr<asio::ssl::context>> makeContext(asio::ssl::context::method method) {
    try {
        auto context = std::make_shared<asio::ssl::context>(method);
        if (auto restricted = restrictToTls13(context->native_handle()); !restricted)
            return std::unexpected(restricted.error());
        return context;
    } catch (const std::exception& e) {
        return fail(std::string("TLS context: ") + e.what());
    }
}

// ALPN's wire form of the one name offered or selected: its length, then its bytes.
const std::string& binaryChunksAlpn() {
    // The name has 20 characters, so this is the byte 20 followed by the name, 21 bytes in all.
    // Static because selectBinaryChunks may hand OpenSSL a pointer into it, which must outlive the
    // callback.
    static const std::string wire =
        static_cast<char>(kBinaryChunksProtocol.size()) + std::string(kBinaryChunksProtocol);
    return wire;
}

// OpenSSL calls this on the server during a handshake in which the client offers ALPN names.
int selectBinaryChunks(SSL*, const unsigned char** out, unsigned char* outLength,
                       const unsigned char* offered, unsigned int offeredLength, void*) {
    const std::string& ours = binaryChunksAlpn();
    unsigned char* chosen = nullptr;
    const int found = SSL_select_next_proto(
        &chosen, outLength, reinterpret_cast<const unsigned char*>(ours.data()),
        static_cast<unsigned int>(ours.size()), offered, offeredLength);
    // SSL_select_next_proto fills chosen with a fallback even when nothing matches, so the return
    // code has to decide. NOACK lets the handshake go on without ALPN, and such a client gets the
    // sealed form.
    if (found != OPENSSL_NPN_NEGOTIATED) return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

ChunkFrames agreedChunkFrames(SSL* ssl) {
    const unsigned char* selected = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(ssl, &selected, &length);
    // Without an agreed name selected stays null; the empty view then matches nothing and the
    // answer is Sealed.
    const std::string_view name(reinterpret_cast<const char*>(selected), selected ? length : 0);
    return name == kBinaryChunksProtocol ? ChunkFrames::Binary : ChunkFrames::Sealed;
}

std::string upperCase(std::string_view text) {
    std::string out(text);
    // The parameter is unsigned char because toupper is undefined for the negative values that a
    // plain char can hold.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

// An empty fingerprint is refused even when nothing is pinned. An empty pin accepts whatever
// certificate has a fingerprint. Only the pin is raised to upper case, so "ab12" matches "AB12",
// and fingerprint must come in upper case already.
bool refusedCertificate(const std::string& fingerprint, std::string_view pinned) {
    return fingerprint.empty() || (!pinned.empty() && fingerprint != upperCase(pinned));
}

TlsChannel::Failure handshakeFailure(const asio::error_code& ec) {
    using Kind = TlsChannel::Failure::Kind;
    if (ec == asio::error::timed_out) return {Kind::TimedOut, "TLS handshake: timed out", {}};
    // One closed connection can show up in four ways: recv met the end, the TLS stream was cut
    // short, the peer reset it, or a send found the peer gone.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
        ec == asio::error::connection_reset || ec == asio::error::broken_pipe) {
        return {Kind::PeerClosed, "TLS handshake: the connection was closed by the other end", {}};
    }
    return {Kind::Failed, "TLS handshake: " + ec.message(), {}};
}

}  // namespace

struct TlsChannel::Engine {
    // context must stay declared before stream: members are initialised in that order, and stream
    // is built from *context.
    Engine(int fd, std::shared_ptr<asio::ssl::context> sharedContext)
        : context(std::move(sharedContext)), stream(fd, *context) {}

    // The stream's SSL object holds the context too; this keeps Asio's wrapper alive with it.
    std::shared_ptr<asio::ssl::context> context;
    asio::ssl::stream<SocketLayer> stream;
    // The client's view of the server's certificate, as the handshake showed it.
    std::string offeredFingerprint;
    // Set by the verify callback, because the handshake's own error does not tell a refused
    // fingerprint from another verification failure.
    bool refused = false;
};

TlsChannel::TlsChannel(int fd, std::unique_ptr<Engine> engine)
    : fd_(fd), engine_(std::move(engine)) {
    // The handshake's deadline is dropped here so that it cannot cut later traffic. This
    // constructor needs a finished handshake: the certificate and the ALPN choice are read from
    // the SSL object next.
    engine_->stream.next_layer().setDeadline(std::nullopt);
    peerFingerprint_ =
        certificateFingerprint(SSL_get0_peer_certificate(engine_->stream.native_handle()));
    chunkFrames_ = agreedChunkFrames(engine_->stream.native_handle());
}

TlsChannel::~TlsChannel() {
    // The engine goes first, while its descriptor number is still ours; once closed, the number
    // may be reused by another thread. No TLS goodbye is sent, so the peer meets a bare end of
    // stream.
    engine_.reset();
    ::close(fd_);
}

// The failure paths destroy the Engine but leave the descriptor open, which is how the caller
// keeps the socket. It is left in blocking mode, though, whatever the outcome.
TlsChannel::Handshake<std::unique_ptr<TlsChannel>> TlsChannel::accept(
    int socketFd, std::shared_ptr<asio::ssl::context> context,
    std::chrono::steady_clock::time_point deadline) {
    makeBlocking(socketFd);
    std::unique_ptr<Engine> engine;
    try {
        engine = std::make_unique<Engine>(socketFd, std::move(context));
    } catch (const std::exception& e) {
        return std::unexpected(Failure{Failure::Kind::Failed, e.what(), {}});
    }
    engine->stream.next_layer().setDeadline(deadline);
    asio::error_code ec;
    engine->stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return std::unexpected(handshakeFailure(ec));
    return std::unique_ptr<TlsChannel>(new TlsChannel(socketFd, std::move(engine)));
}

TlsChannel::Handshake<std::unique_ptr<TlsChannel>> TlsChannel::connect(
    int socketFd, std::string_view pinnedFingerprint,
    std::chrono::steady_clock::time_point deadline, ChunkFrames offer) {
    makeBlocking(socketFd);
    auto context = makeContext(asio::ssl::context::tls_client);
    if (!context)
        return std::unexpected(Failure{Failure::Kind::Failed, context.error().message, {}});
    std::unique_ptr<Engine> engine;
    try {
        engine = std::make_unique<Engine>(socketFd, std::move(*context));
    } catch (const std::exception& e) {
        return std::unexpected(Failure{Failure::Kind::Failed, e.what(), {}});
    }

    // Only the server's own certificate (depth 0) decides; the chain above it, its dates and
    // names do not matter, since the fingerprint is what the user trusts.
    Engine* state = engine.get();
    asio::error_code ec;
    engine->stream.set_verify_mode(asio::ssl::verify_peer, ec);
    if (!ec) {
        // The callback stays with the stream after this call returns, so it owns a copy of the
        // pin. state points at the heap object, which keeps its address when the unique_ptr moves
        // into the TlsChannel.
        engine->stream.set_verify_callback(
            [state, pinned = std::string(pinnedFingerprint)](bool,
                                                             asio::ssl::verify_context& verify) {
                X509_STORE_CTX* store = verify.native_handle();
                // Returning true overrides OpenSSL's own verdict on an issuer's certificate. The
                // result for depth 0 overrides it too, so a self-signed certificate with the right
                // fingerprint passes.
                if (X509_STORE_CTX_get_error_depth(store) != 0) return true;
                state->offeredFingerprint =
                    certificateFingerprint(X509_STORE_CTX_get_current_cert(store));
                state->refused = refusedCertificate(state->offeredFingerprint, pinned);
                return !state->refused;
            },
            ec);
    }
    if (ec) return std::unexpected(handshakeFailure(ec));
    // Has to precede the handshake, whose first message carries the offer.
    if (offer == ChunkFrames::Binary) {
        const std::string& alpn = binaryChunksAlpn();
        // 0 is success here.
        if (SSL_set_alpn_protos(engine->stream.native_handle(),
                                reinterpret_cast<const unsigned char*>(alpn.data()),
                                static_cast<unsigned int>(alpn.size())) != 0) {
            return std::unexpected(
                Failure{Failure::Kind::Failed, "TLS: ALPN cannot be offered", {}});
        }
    }

    engine->stream.next_layer().setDeadline(deadline);
    engine->stream.handshake(asio::ssl::stream_base::client, ec);
    // Checked again on the certificate the handshake ended with, whatever the callback saw.
    const std::string shown =
        ec ? state->offeredFingerprint
           : certificateFingerprint(SSL_get0_peer_certificate(engine->stream.native_handle()));
    // Tested before ec: a refusal in the callback also makes the handshake fail, and would
    // otherwise be reported as a plain Failed.
    if (state->refused || (!ec && refusedCertificate(shown, pinnedFingerprint))) {
        return std::unexpected(Failure{Failure::Kind::CertificateRefused,
                                       "TLS handshake: the server's certificate is not the one "
                                       "pinned for it",
                                       shown});
    }
    if (ec) {
        Failure failure = handshakeFailure(ec);
        // A handshake that fails after the certificate arrived, by a time-out for instance, still
        // tells which one was shown.
        failure.offeredFingerprint = shown;
        return std::unexpected(std::move(failure));
    }
    return std::unique_ptr<TlsChannel>(new TlsChannel(socketFd, std::move(engine)));
}

Result<std::size_t> TlsChannel::readSome(std::span<std::uint8_t> out, ReadDeadline deadline) {
    // Set on each call, since the previous read's deadline would otherwise still apply. It matters
    // when the SSL stream needs more bytes from the socket; data already decrypted is returned
    // without waiting.
    engine_->stream.next_layer().setDeadline(deadline);
    asio::error_code ec;
    const std::size_t n = engine_->stream.read_some(asio::buffer(out.data(), out.size()), ec);
    if (!ec) return n;
    // A peer that closes without TLS's own goodbye ends the stream as a bare socket's end does.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return 0;
    if (ec == asio::error::timed_out) return fail(std::string(kReadTimedOut));
    return fail("read: " + ec.message());
}

Status TlsChannel::writeAll(std::span<const std::uint8_t> data) {
    SocketLayer& socket = engine_->stream.next_layer();
    // A TLS record carries at most 16384 bytes of plaintext, so 40000 bytes need at least three;
    // holding them back lets them leave in one writeAll on the socket.
    socket.hold();
    asio::error_code ec;
    asio::write(engine_->stream, asio::buffer(data.data(), data.size()), ec);
    // Runs even when the TLS write failed: otherwise the layer would go on holding, and later
    // output would pile up unsent. The TLS error is reported ahead of the socket's.
    Status sent = socket.flush();
    if (ec) return fail("write: " + ec.message());
    return sent;
}

Result<std::shared_ptr<asio::ssl::context>> tunnelServerTlsContext(X509* certificate,
                                                                   EVP_PKEY* key) {
    auto context = makeContext(asio::ssl::context::tls_server);
    if (!context) return context;
    SSL_CTX* native = (*context)->native_handle();
    // The last check compares the key with the certificate, so a mismatched pair fails here and
    // not at a client's handshake.
    if (SSL_CTX_use_certificate(native, certificate) != 1 ||
        SSL_CTX_use_PrivateKey(native, key) != 1 || SSL_CTX_check_private_key(native) != 1) {
        return fail("the certificate and key cannot serve TLS");
    }
    // Clients are not asked for a certificate, which is why peerFingerprint() is empty on the
    // server's side.
    SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_alpn_select_cb(native, selectBinaryChunks, nullptr);
    return context;
}

}  // namespace ark
