/*
 * Turns socket addresses into text for people; peerAddress passes IPv6 text through shownAddress
 * before it adds the port.
 */
#include "server/peer_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace ark {

namespace {
constexpr std::string_view kMappedPrefix = "::ffff:";
}

std::string shownAddress(std::string_view ip) {
    if (ip.starts_with(kMappedPrefix) && ip.find('.') != std::string_view::npos)
        ip.remove_prefix(kMappedPrefix.size());
    return std::string(ip);
}

std::string peerAddress(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "unknown";
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        if (::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) == nullptr) return "unknown";
        return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) == nullptr) return "unknown";
        const std::string ip = shownAddress(text);
        const std::string port = std::to_string(ntohs(v6.sin6_port));
        return ip.find(':') == std::string::npos ? ip + ":" + port : "[" + ip + "]:" + port;
    }
    return "unknown";
}

}  // namespace ark
