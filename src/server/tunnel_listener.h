#pragma once

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <memory>

#include "core/error.h"

namespace ark {

// The tunnel's listening socket. Accepts on its own io_context in run(); close() may come from
// any thread and ends run() without error. Accept errors that pass (no descriptors or buffers
// left for the moment, a connection aborted before it was taken) are logged once per burst and
// retried after a short pause; any other ends run(). The socket is closed when run() returns.
class TunnelListener {
  public:
    using AcceptHandler = std::function<void(asio::ip::tcp::socket)>;

    // Listens on every local interface; port 0 takes any free port.
    [[nodiscard]] static Result<std::shared_ptr<TunnelListener>> listen(std::uint16_t port);

    [[nodiscard]] std::uint16_t port() const { return port_; }
    // Blocks, handing each accepted connection to onAccept, until close() or an accept error
    // that does not pass.
    void run(const AcceptHandler& onAccept);
    void close();

  private:
    TunnelListener(std::unique_ptr<asio::io_context> io, asio::ip::tcp::acceptor acceptor);
    void acceptNext(const AcceptHandler& onAccept);
    void retryAfterPause(const AcceptHandler& onAccept, const asio::error_code& error);

    std::unique_ptr<asio::io_context> io_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer pause_;
    bool inBurst_ = false;  // an accept error was logged and no accept has succeeded since
    std::uint16_t port_;
};

}  // namespace ark
