#include "server/tunnel_listener.h"

namespace ark {

TunnelListener::TunnelListener(std::unique_ptr<asio::io_context> io,
                               asio::ip::tcp::acceptor acceptor)
    : io_(std::move(io)),
      acceptor_(std::move(acceptor)),
      port_(acceptor_.local_endpoint().port()) {}

namespace {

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
}

void TunnelListener::acceptNext(const AcceptHandler& onAccept) {
    acceptor_.async_accept([this, &onAccept](asio::error_code ec, asio::ip::tcp::socket socket) {
        if (ec) return;  // closed, or any other accept failure: the loop ends quietly
        onAccept(std::move(socket));
        acceptNext(onAccept);
    });
}

void TunnelListener::close() {
    asio::post(*io_, [this] {
        asio::error_code ignored;
        acceptor_.close(ignored);
    });
}

}  // namespace ark
