#include "arkwell/commands/shutdown.h"

#include <chrono>
#include <cstdio>

#include "arkwell/app/vault_app.h"
#include "server/server_mode.h"
#include "ui_common/ui_thread.h"

namespace arkwell {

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
