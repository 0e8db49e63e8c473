/*
 * Passes bytes between clients and the tunnel over loopback, and can stall, mute, cut or refuse
 * them on the way. One thread accepts, and each client gets a thread that connects to the tunnel
 * and pumps both directions until an end closes or a budget is spent. The budgets and the mute are
 * shared by the connections and lifted at each accept, so they must be set after the connection
 * they are meant for. The mutex guards the set of open sockets, through which other threads wake a
 * blocked pump by shutting its sockets down.
 */
#include "tunnel_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QtGlobal>
#include <algorithm>
#include <array>

namespace {

// The first byte of a TLS record that carries a handshake message, a ClientHello included.
constexpr std::uint8_t kTlsHandshake = 0x16;

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool sendAll(int socket, const std::uint8_t* bytes, ssize_t size) {
    while (size > 0) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer
        // an error here instead of a SIGPIPE that would end the test process.
        const ssize_t sent = ::send(socket, bytes, std::size_t(size), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes += sent;
        size -= sent;
    }
    return true;
}

}  // namespace

TunnelRelay::TunnelRelay(std::uint16_t tunnelPort) : tunnelPort_(tunnelPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system choose; getsockname then writes the chosen number back into address.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        qFatal("the relay cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TunnelRelay::~TunnelRelay() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the lock that enlist takes: a socket is either in open_ and shut down here, or
        // refused afterwards, so no thread stays blocked on it.
        stopping_ = true;
        for (int socket : open_) ::shutdown(socket, SHUT_RDWR);
    }
    ::shutdown(listener_, SHUT_RDWR);
    // Joined before relays_ is walked, because the acceptor adds to it.
    acceptor_.join();
    ::close(listener_);
    for (std::thread& relay : relays_) relay.join();
}

QString TunnelRelay::address() const {
    return QStringLiteral("127.0.0.1:%1").arg(port_);
}

void TunnelRelay::acceptLoop() {
    for (;;) {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        mute_.store(false);
        // A negative budget means no limit.
        serverBudget_.store(-1);
        clientBudget_.store(-1);
        holdBudget_.store(-1);
        const std::lock_guard lock(mutex_);
        relays_.emplace_back([this, client] { relay(client); });
    }
}

// On false the caller still owns the socket and must close it itself; on true, release() does.
bool TunnelRelay::enlist(int socket) {
    const std::lock_guard lock(mutex_);
    if (stopping_) return false;
    open_.insert(socket);
    return true;
}

void TunnelRelay::release(int socket) {
    {
        const std::lock_guard lock(mutex_);
        // Erased before the close, since the system may give a closed number to a new socket,
        // which a later shutdown would then hit.
        open_.erase(socket);
    }
    ::close(socket);
}

void TunnelRelay::dropConnections() {
    const std::lock_guard lock(mutex_);
    for (int socket : open_) ::shutdown(socket, SHUT_RDWR);
}

void TunnelRelay::pump(int client, int tunnel) {
    std::array<pollfd, 2> ends{pollfd{client, POLLIN, 0}, pollfd{tunnel, POLLIN, 0}};
    std::array<std::uint8_t, 65536> buffer{};
    // While the client is held, the poll wakes now and then to see whether it was released.
    constexpr int kHeldPollMs = 10;
    for (;;) {
        const bool held = holdBudget_.load() == 0;
        // Asking for no events keeps waiting client data from waking the poll at once, again and
        // again; hang-ups and errors are reported regardless.
        ends[0].events = held ? 0 : POLLIN;
        const int ready = ::poll(ends.data(), ends.size(), held ? kHeldPollMs : -1);
        if (ready < 0) return;
        for (std::size_t at = 0; at < ends.size(); ++at) {
            if (ends[at].revents == 0) continue;
            const bool fromServer = ends[at].fd == tunnel;
            const std::int64_t hold = fromServer ? -1 : holdBudget_.load();
            if (hold == 0) {
                // Held: only a hang-up or an error wakes this end, and ends the relay.
                if ((ends[at].revents & (POLLHUP | POLLERR)) != 0) return;
                continue;
            }
            // Never reads past the hold: 1048576 bytes through this buffer are 16 full reads of
            // 65536, and the next byte stays in the socket.
            const std::size_t wanted =
                hold > 0 ? std::min(buffer.size(), std::size_t(hold)) : buffer.size();
            ssize_t got = ::recv(ends[at].fd, buffer.data(), wanted, 0);
            if (got <= 0) return;
            std::int64_t expected = hold;
            // Stores the rest only if the value is still the one read above, so a release made
            // meanwhile is not overwritten.
            if (hold > 0) holdBudget_.compare_exchange_strong(expected, hold - got);
            // Muted bytes are read and dropped, so the server does not stall on a full socket.
            if (fromServer && mute_.load()) continue;
            std::atomic<std::int64_t>& budget = fromServer ? serverBudget_ : clientBudget_;
            const std::int64_t left = budget.load();
            // With 100 left and 150 received, 100 are forwarded and the relay ends; exactly 100
            // received ends it too.
            const bool cut = left >= 0 && got >= left;
            if (left >= 0) {
                got = std::min<ssize_t>(got, ssize_t(left));
                budget.store(left - got);
            }
            if (!sendAll(ends[1 - at].fd, buffer.data(), got) || cut) return;
        }
    }
}

void TunnelRelay::relay(int client) {
    if (!enlist(client)) {
        ::close(client);
        return;
    }
    // One byte is taken to tell TLS from plain frames before the tunnel is contacted, so it has to
    // be sent on ahead of the pump.
    std::uint8_t first = 0;
    const bool opened = ::recv(client, &first, 1, 0) == 1;
    if (!opened || (refuseTls_.load() && first == kTlsHandshake)) {
        release(client);
        return;
    }
    const int tunnel = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(tunnelPort_);
    if (tunnel >= 0 && enlist(tunnel)) {
        if (::connect(tunnel, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            sendAll(tunnel, &first, 1)) {
            pump(client, tunnel);
        }
        // Both sockets are closed once the pump returns, so the end of one side reaches the other.
        release(tunnel);
    } else if (tunnel >= 0) {
        ::close(tunnel);
    }
    release(client);
}
