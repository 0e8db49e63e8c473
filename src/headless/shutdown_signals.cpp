/*
 * Turns SIGINT and SIGTERM into an orderly exit: both stay blocked, so that one detached thread
 * can collect them with sigwait, stop the server mode with a deadline and end the process. The
 * block must come before that thread starts, because a thread inherits the mask of its creator.
 */
#include "headless/shutdown_signals.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "server/console_log.h"
#include "server/server_mode.h"

namespace headless {

namespace {

sigset_t shutdownSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void blockShutdownSignals() {
    const sigset_t set = shutdownSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void startShutdownTask() {
    std::thread([] {
        const sigset_t set = shutdownSignals();
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {
        }
        const auto deadline = std::chrono::steady_clock::now() + ark::kExitTime;
        ark::logMsg("\nShutting down Corvane Vault...");
        (void)ark::stopServerModeForExit(deadline);
        // _Exit flushes no stdio buffers, so output still buffered would be lost without these two
        // calls.
        std::fflush(stdout);
        std::fflush(stderr);
        // No destructors, no event loop: a UI thread may be anywhere.
        std::_Exit(0);
    }).detach();
}

}  // namespace headless
