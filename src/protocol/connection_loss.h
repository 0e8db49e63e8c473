#pragma once

#include "core/error.h"

namespace ark {

// Whether the other end of the socket has closed or reset the connection; looks without waiting.
[[nodiscard]] bool peerHasEnded(int socketFd);

// The error that ended a tunnel connection, with its likely cause put first when the peer ended
// it (peerEnded) or answered as a web server: a peer that closes before any frame of its own
// opened under the session key (serverAnswered) has refused our first frame.
[[nodiscard]] Error explainConnectionLoss(Error error, bool peerEnded, bool serverAnswered);

}  // namespace ark
