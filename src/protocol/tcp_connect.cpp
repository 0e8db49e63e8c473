/*
 * Turns an asynchronous resolve and connect into one blocking call with a time limit. A private
 * io_context runs the lookup, then the connect, beside a timer; whichever side finishes first
 * cancels the other. The outcome is read from two locals once run() has returned, when no handler
 * is left that could change them.
 */
#include "protocol/tcp_connect.h"

#include <asio.hpp>

#include <string>

namespace ark {

namespace {

struct HostPort {
    std::string host;
    std::string port;
};

Result<HostPort> splitAddress(std::string_view address) {
    // The last colon separates the port, so "[::1]:9000" gives "[::1]" and "9000"; the brackets
    // are then stripped.
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos)
        return fail("address " + std::string(address) + ": missing port");
    std::string_view host = address.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

}  // namespace

Result<int> connectTcp(std::string_view address, std::chrono::milliseconds timeout) {
    auto target = splitAddress(address);
    if (!target) return std::unexpected(target.error());

    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    asio::ip::tcp::socket socket(io);
    asio::steady_timer deadline(io, timeout);
    asio::error_code result;
    bool timedOut = false;

    resolver.async_resolve(target->host, target->port, [&](asio::error_code ec, auto endpoints) {
        if (ec) {
            result = ec;
            deadline.cancel();
            return;
        }
        asio::async_connect(socket, endpoints, [&](asio::error_code connectEc, const auto&) {
            result = connectEc;
            deadline.cancel();
        });
    });
    deadline.async_wait([&](asio::error_code ec) {
        if (ec) return;  // cancelled: the connect finished first
        timedOut = true;
        // The timer can fire during the lookup or the connect, so both are ended here; their
        // handlers then finish with an error and run() can return.
        resolver.cancel();
        asio::error_code ignored;
        socket.close(ignored);
    });
    io.run();

    // Tested before result, which by now may hold the error of the operation that the timer
    // aborted.
    if (timedOut) return fail("dial tcp " + std::string(address) + ": i/o timeout");
    if (result == asio::error::connection_refused) {
        return fail("dial tcp " + std::string(address) + ": " + result.message() +
                    ": nothing listens there. The server is not running, or this is not its "
                    "tunnel's port.");
    }
    if (result) return fail("dial tcp " + std::string(address) + ": " + result.message());
    // The caller reads and writes blocking; the asynchronous connect left the socket non-blocking.
    asio::error_code releaseEc;
    socket.native_non_blocking(false, releaseEc);
    // release() gives up ownership, so the destructor of socket leaves the descriptor open for the
    // caller.
    const int fd = releaseEc ? -1 : socket.release(releaseEc);
    if (releaseEc) return fail("dial tcp " + std::string(address) + ": " + releaseEc.message());
    return fd;
}

}  // namespace ark
