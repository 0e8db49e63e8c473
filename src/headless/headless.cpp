#include "headless/headless.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string_view>

#include "headless/megakey_argument.h"
#include "headless/storage_claim.h"
#include "headless/vault_here.h"
#include "server/console_log.h"
#include "server/server_mode.h"

namespace headless {

namespace {

// The console's error lines, which a service manager should see: they go to standard error too,
// without the time stamp.
bool isErrorLine(std::string_view line) {
    for (const std::string_view prefix :
         {"ERROR: ", "PANIC ERROR: ", "DEBUG Info: ", "HTTPS Error: ", "TCP Error: ", "TLS Error: ",
          "Audit log: "}) {
        if (line.starts_with(prefix)) return true;
    }
    return false;
}

void mirror(std::string_view appended) {
    std::fwrite(appended.data(), 1, appended.size(), stdout);
    std::fflush(stdout);
    for (std::size_t start = 0; start < appended.size();) {
        const std::size_t end = std::min(appended.find('\n', start), appended.size());
        std::string_view line = appended.substr(start, end - start);
        if (line.starts_with('[') && line.size() > 11 && line.substr(9, 2) == "] ")
            line.remove_prefix(11);
        if (isErrorLine(line)) {
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fputc('\n', stderr);
        }
        start = end + 1;
    }
    std::fflush(stderr);
}

}  // namespace

int runHeadless(ark::DBManager& db, ark::SecretBytes megakey) {
    ark::resetOstrelLog()->subscribe(mirror);
    ark::logWithTime("Ostrel ready. Locked.");
    ark::logWithTime("Key file loaded into memory. Ready to unlock.");
    if (!ark::unlockAndStartServices(db, std::move(megakey))) return 1;

    // Runs until a signal reaches the shutdown task, which ends the process, or until a service
    // cannot serve: then the other one is stopped as well.
    ark::waitForServiceFailure();
    (void)ark::stopServerModeForExit(std::chrono::steady_clock::now() + ark::kExitTime);
    return 1;
}

int serveVaultHere(std::string_view program, const std::filesystem::path& megakeyPath) {
    auto megakey = readMegakeyArgument(megakeyPath);
    if (!megakey) {
        std::cerr << program << ": " << megakey.error().message << "\n";
        return 1;
    }
    auto db = openVaultHere();
    if (!db) return 1;
    claimStorage(*db, std::cout);
    const int status = runHeadless(*db, std::move(*megakey));
    keepOpenToTheEnd(std::move(db));
    return status;
}

}  // namespace headless
