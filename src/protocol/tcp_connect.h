#pragma once

#include <chrono>
#include <string_view>

#include "core/error.h"

namespace ark {

// Connects to "host:port" (a host name or an IP address; "[::1]:9000" for IPv6 literals) and
// hands back the connected socket, which the caller then owns. Gives up after the time-out. A
// refused connection says that nothing listens at the address.
[[nodiscard]] Result<int> connectTcp(std::string_view address, std::chrono::milliseconds timeout);

}  // namespace ark
