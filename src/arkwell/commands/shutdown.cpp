#include "arkwell/commands/shutdown.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "arkwell/app/vault_app.h"
#include "server/console_log.h"
#include "server/server_mode.h"
#include "ui_common/ui_thread.h"

namespace arkwell {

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
        std::fflush(stdout);
        std::fflush(stderr);
        // No destructors, no event loop: the UI thread may be anywhere.
        std::_Exit(0);
    }).detach();
}

void finishAfterEventLoop(VaultApp& v) {
    // First the tasks: an unlock still running would start the services after they were stopped.
    ui::waitForBackgroundWork();
    (void)ark::stopServerModeForExit(std::chrono::steady_clock::now() + ark::kExitTime);
    v.ClearMemory();
    // The vault stays open to the process's end, so its writer never gets to write what is
    // queued on its own; the window that showed its failures is gone.
    if (const ark::Status written = v.DB.Audit().flush(); !written) {
        std::fprintf(stderr, "Audit log: entries could not be written: %s\n",
                     written.error().message.c_str());
    }
}

}  // namespace arkwell
