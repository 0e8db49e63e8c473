#include "protocol/connection_loss.h"

#include <poll.h>

#include "protocol/frame.h"

namespace ark {

bool peerHasEnded(int socketFd) {
    pollfd entry{socketFd, POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

Error explainConnectionLoss(Error error, bool peerEnded, bool serverAnswered) {
    if (error.message == kHttpAnswer) {
        return {
            "the server answered as an HTTP server (\"HTTP/1.1 ...\"): this is the port of "
            "its HTTPS service, not the tunnel's. Ask its operator for the port on the "
            "console's line \"TCP TUNNEL Listening on :PORT\"."};
    }
    if (!peerEnded) return error;  // a time-out, a frame that cannot be followed
    if (!serverAnswered) {
        // The tunnel ends a session at the first frame that does not open under its key.
        return {"the server closed the connection right after our first frame (" + error.message +
                "). Either the session key does not match this server's current one (the key "
                "changes at every start of the server), or this port is not its tunnel's (the "
                "HTTPS port, say)."};
    }
    return {"the server closed the connection (" + error.message +
            "): it has stopped, or was started again with a new session key."};
}

}  // namespace ark
