#include "server/tunnel_listener.h"

namespace ark {

TunnelListener::TunnelListener(std::unique_ptr<asio::io_context> io,
                               asio::ip::tcp::acceptor acceptor)
    : io_(std::move(io)),
      acceptor_(std::move(acceptor)),
      port_(acceptor_.local_endpoint().port()) {}

Result<std::shared_ptr<TunnelListener>> TunnelListener::listen(std::uint16_t port) {
    auto io = std::make_unique<asio::io_context>();
    asio::ip::tcp::acceptor acceptor(*io);
    asio::error_code ec;
    const asio::ip::tcp::endpoint endpoint(asio::ip::tcp::v4(), port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
        return std::shared_ptr<TunnelListener>(
            new TunnelListener(std::move(io), std::move(acceptor)));
    }
    return fail("listen tcp :" + std::to_string(port) + ": " + ec.message());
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
