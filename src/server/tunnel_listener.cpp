#include "server/tunnel_listener.h"

#include <chrono>
#include <string>

#include "server/console_log.h"

namespace ark {

TunnelListener::TunnelListener(std::unique_ptr<asio::io_context> io,
                               asio::ip::tcp::acceptor acceptor)
    : io_(std::move(io)),
      acceptor_(std::move(acceptor)),
      pause_(*io_),
      port_(acceptor_.local_endpoint().port()) {}

namespace {

constexpr std::chrono::milliseconds kAcceptPause{100};

// Errors that say nothing about the listening socket: descriptors, buffers or memory are short
// for now, or one connection went away before it was taken.
bool passes(const asio::error_code& error) {
    return error == asio::error::no_descriptors ||  // EMFILE
           error == asio::error_code(ENFILE, asio::system_category()) ||
           error == asio::error::no_buffer_space || error == asio::error::no_memory ||
           error == asio::error::connection_aborted || error == asio::error::interrupted;
}

asio::error_code openAndListen(asio::ip::tcp::acceptor& acceptor,
                               const asio::ip::tcp::endpoint& endpoint) {
    asio::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    // One socket for IPv4 and IPv6 where the system has IPv6, as ":port" means every interface.
    if (!ec && endpoint.protocol() == asio::ip::tcp::v6()) {
        acceptor.set_option(asio::ip::v6_only(false), ec);
    }
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        asio::error_code ignored;
        acceptor.close(ignored);
    }
    return ec;
}

}  // namespace

Result<std::shared_ptr<TunnelListener>> TunnelListener::listen(std::uint16_t port) {
    auto io = std::make_unique<asio::io_context>();
    asio::ip::tcp::acceptor acceptor(*io);
    asio::error_code ec = openAndListen(acceptor, {asio::ip::tcp::v6(), port});
    // No IPv6 on this system: IPv4 alone. Any other failure (port taken, no permission) stands.
    if (ec == asio::error::address_family_not_supported) {
        ec = openAndListen(acceptor, {asio::ip::tcp::v4(), port});
    }
    if (ec) return fail("listen tcp :" + std::to_string(port) + ": " + ec.message());
    return std::shared_ptr<TunnelListener>(new TunnelListener(std::move(io), std::move(acceptor)));
}

void TunnelListener::run(const AcceptHandler& onAccept) {
    acceptNext(onAccept);
    io_->run();
    // The port is free again once the loop has ended, however it ended.
    asio::error_code ignored;
    acceptor_.close(ignored);
}

void TunnelListener::acceptNext(const AcceptHandler& onAccept) {
    acceptor_.async_accept([this, &onAccept](asio::error_code ec, asio::ip::tcp::socket socket) {
        if (ec && passes(ec) && acceptor_.is_open()) return retryAfterPause(onAccept, ec);
        if (ec) return;  // closed, or an error of the socket itself: the loop ends quietly
        inBurst_ = false;
        onAccept(std::move(socket));
        acceptNext(onAccept);
    });
}

void TunnelListener::retryAfterPause(const AcceptHandler& onAccept, const asio::error_code& error) {
    if (!inBurst_) logMsg("TCP Accept Error: " + error.message() + " (retrying)");
    inBurst_ = true;
    pause_.expires_after(kAcceptPause);
    pause_.async_wait([this, &onAccept](asio::error_code ec) {
        if (!ec && acceptor_.is_open()) acceptNext(onAccept);
    });
}

void TunnelListener::close() {
    asio::post(*io_, [this] {
        asio::error_code ignored;
        acceptor_.close(ignored);
        pause_.cancel();
    });
}

}  // namespace ark
