#pragma once

#include <string>
#include <string_view>

namespace ark {

// An IP address as people read it: an IPv4 address that reached a dual-stack socket
// ("::ffff:1.2.3.4") shows as plain IPv4.
[[nodiscard]] std::string shownAddress(std::string_view ip);

// The connected peer of a socket as "1.2.3.4:50432" or "[::1]:50432"; "unknown" when the
// socket no longer has one.
[[nodiscard]] std::string peerAddress(int fd);

}  // namespace ark
