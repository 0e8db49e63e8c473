#include "server/https_server.h"

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "core/crypto/secret_text.h"
#include "protocol/replies.h"
#include "server/basic_auth.h"
#include "server/certificate.h"
#include "server/console_log.h"
#include "server/credential_check.h"
#include "server/peer_address.h"
#include "server/services.h"

namespace ark {

namespace {

// Every interface: one socket for IPv6 and IPv4 where the system has IPv6, as the tunnel does.
constexpr std::string_view kAnyAddress = "::";
constexpr std::string_view kAnyIPv4Address = "0.0.0.0";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kChallenge = "Basic realm=\"Corvane Vault\"";
constexpr std::string_view kAnonymous = "anonymous";
// Folded failures are written about this long after their minute has passed.
constexpr std::chrono::seconds kAuditSweepInterval{5};

// The port of the service while it serves; 0 otherwise.
std::atomic<std::uint16_t> servingPort{0};

std::optional<std::uint16_t> localPort(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::nullopt;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return std::nullopt;
}

std::string systemError(int error) {
    return std::error_code(error, std::system_category()).message();
}

void refuse(httplib::Response& response) {
    response.status = 401;
    response.set_header("WWW-Authenticate", std::string(kChallenge));
    response.set_content("Unauthorized\n", std::string(kPlainText));
}

// The credentials leave cpp-httplib's copy of the headers, which lives on until the connection's
// next request, as soon as they are read. The request object itself is not const.
SecretText takeAuthorization(const httplib::Request& request) {
    auto& headers = const_cast<httplib::Headers&>(request.headers);
    SecretText first;
    for (auto [it, end] = headers.equal_range("Authorization"); it != end; ++it) {
        if (first.empty()) first = SecretText(it->second);
        SecureZero(it->second);
    }
    return first;
}

// Returns who asked, for the audit: the account, the name typed for a failed login, or
// "anonymous".
std::string serveCatalogue(DBManager& db, CredentialCheck& credentialCheck,
                           VaultKeys::Snapshot keys, const httplib::Request& request,
                           httplib::Response& response) {
    const auto credentials = parseBasicAuthorization(takeAuthorization(request));
    if (!credentials) {
        refuse(response);
        return std::string(kAnonymous);
    }
    const std::string_view password(reinterpret_cast<const char*>(credentials->password.data()),
                                    credentials->password.size());
    const auto user = credentialCheck.verify(credentials->username, password);
    if (!user) {
        refuse(response);
        return credentials->username;
    }

    auto files = db.GetFiles(user->AccessLevel, *db.CurrentKeys(keys));
    if (!files) files.emplace();
    response.status = 200;  // the library would set it only after the handler
    response.set_content(fileListReply(*files) + "\n", std::string(kPlainText));
    return user->Username;
}

// Everything but a GET (or its HEAD) of the route is refused before any body is read: left to
// cpp-httplib, other methods would get 404, and a POST without a length 400.
httplib::Server::HandlerResponse refuseOtherRequests(const httplib::Request& request,
                                                     httplib::Response& response) {
    const bool onRoute = request.path == kCatalogueRoute;
    if (onRoute && (request.method == "GET" || request.method == "HEAD"))
        return httplib::Server::HandlerResponse::Unhandled;
    response.status = onRoute ? 405 : 404;
    if (onRoute) response.set_header("Allow", "GET, HEAD");
    // A body may stay unread, so the connection cannot carry another request.
    response.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
}

Result<std::shared_ptr<httplib::SSLServer>> makeServer(DBManager& db, VaultKeys::Snapshot keys,
                                                       const std::filesystem::path& certDir,
                                                       std::shared_ptr<RequestAudit> audit) {
    auto pair = loadCertificatePair(certDir);
    if (!pair) return std::unexpected(pair.error());
    // The server takes its own references to the certificate and the key.
    auto https = std::make_shared<httplib::SSLServer>(pair->certificate.get(), pair->key.get());
    if (!https->is_valid()) return fail("TLS context could not be set up");
    // Decrypted records (the Authorization header among them) are wiped once read.
    SSL_CTX_set_options(https->ssl_context(), SSL_OP_CLEANSE_PLAINTEXT);

    const std::string route(kCatalogueRoute);
    auto credentialCheck = std::make_shared<CredentialCheck>(db);
    https->Get(route, [&db, credentialCheck, keys, audit](const httplib::Request& request,
                                                          httplib::Response& response) {
        const std::string actor = serveCatalogue(db, *credentialCheck, keys, request, response);
        audit->record(actor, response.status, shownAddress(request.remote_addr));
    });
    https->set_pre_routing_handler(refuseOtherRequests);
    // A reply goes out in several writes; with Nagle's algorithm each after the first would wait
    // for the client's delayed acknowledgement, 40 ms per request on a kept connection.
    https->set_tcp_nodelay(true);
    // cpp-httplib's default adds SO_REUSEPORT, which would let a second server share a port that
    // is taken instead of failing.
    https->set_socket_options([](socket_t sock) {
        const int on = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const int off = 0;  // fails harmlessly on an IPv4 socket
        ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    });
    return https;
}

// The bound port, or 0 with errno set.
std::uint16_t bindOn(httplib::SSLServer& https, std::string_view address, std::uint16_t port) {
    const std::string host(address);
    errno = 0;
    if (port != 0) return https.bind_to_port(host, port) ? port : 0;
    const int any = https.bind_to_any_port(host);
    return any > 0 ? static_cast<std::uint16_t>(any) : 0;
}

Result<std::uint16_t> bindPort(httplib::SSLServer& https, std::uint16_t port) {
    std::uint16_t bound = bindOn(https, kAnyAddress, port);
    // No IPv6 on this system: IPv4 alone. Any other failure (port taken, no permission) stands.
    if (bound == 0 && (errno == EAFNOSUPPORT || errno == EADDRNOTAVAIL))
        bound = bindOn(https, kAnyIPv4Address, port);
    if (bound != 0) return bound;
    const std::string reason = errno != 0 ? systemError(errno) : "cannot bind";
    return fail("listen tcp :" + std::to_string(port) + ": " + reason);
}

}  // namespace

// The HTTP library does not hand out the sockets of its connections: they are found among the
// process's descriptors as the connected sockets on the service's port.
void cutHttpsConnections() {
    const std::uint16_t port = servingPort.load();
    if (port == 0) return;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return;
    while (const dirent* entry = ::readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(fds)) continue;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 ||
            listening != 0) {
            continue;  // not a socket, or the listening one
        }
        if (localPort(static_cast<int>(fd)) == port) ::shutdown(static_cast<int>(fd), SHUT_RDWR);
    }
    ::closedir(fds);
}

void startNetworkServer(DBManager& db, VaultKeys::Snapshot keys, std::uint16_t port,
                        const std::filesystem::path& certDir, RequestAudit::Clock auditClock) {
    auto audit = std::make_shared<RequestAudit>(
        db.Audit(), auditClock ? std::move(auditClock) : std::chrono::steady_clock::now);
    auto https = makeServer(db, std::move(keys), certDir, audit);
    auto bound = https ? bindPort(**https, port) : std::unexpected(https.error());
    // Published once its socket exists, so that a stop is ordered after the socket's creation.
    server.store(https ? *https : nullptr);

    // Set before the line is logged, so that whoever reads the line also sees the flag.
    isOstrelRunning = true;
    logMsg("HTTPS Listening on :" + std::to_string(bound ? *bound : port));
    if (!bound) return logMsg("HTTPS Error: " + bound.error().message);

    servingPort = *bound;
    audit->sweepEvery(kAuditSweepInterval);
    // Returns true after a stop, once the requests in progress have been answered.
    const bool stopped = (*https)->listen_after_bind();
    servingPort = 0;
    audit->close();
    if (!stopped) logMsg("HTTPS Error: accept failed");
}

}  // namespace ark
