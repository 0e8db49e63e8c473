#pragma once

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <memory>

#include "core/error.h"

namespace ark {

// The tunnel's listening socket. Accepts on its own io_context in run(); close() may come from
// any thread and ends run() without error.
class TunnelListener {
  public:
    using AcceptHandler = std::function<void(asio::ip::tcp::socket)>;

    // Listens on every local interface; port 0 takes any free port.
    [[nodiscard]] static Result<std::shared_ptr<TunnelListener>> listen(std::uint16_t port);

    [[nodiscard]] std::uint16_t port() const { return port_; }
    // Blocks, handing each accepted connection to onAccept, until close() or an accept error.
    void run(const AcceptHandler& onAccept);
    void close();

  private:
    TunnelListener(std::unique_ptr<asio::io_context> io, asio::ip::tcp::acceptor acceptor);
    void acceptNext(const AcceptHandler& onAccept);

    std::unique_ptr<asio::io_context> io_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_;
};

}  // namespace ark
