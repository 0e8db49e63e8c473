/*
 * Runs the vault's services without a window, from reading the Megakey file to waiting for the end
 * of the process. The log subscriber is installed first, so that the messages logged here also
 * reach standard output.
 */
#include "arkwell/headless.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "server/console_log.h"
#include "server/server_mode.h"

namespace arkwell {

namespace {

void printErrors(const std::vector<std::string>& lines) {
    for (const auto& line : lines) std::cerr << line << "\n";
    std::cerr.flush();
}

}  // namespace

int runHeadless(ark::DBManager& db, const std::filesystem::path& megakeyPath) {
    ark::resetOstrelLog()->subscribe([](std::string_view appended) {
        // The view need not end in a zero byte, so its length is passed; the flush shows the text
        // at once even when output goes to a pipe.
        std::fwrite(appended.data(), 1, appended.size(), stdout);
        std::fflush(stdout);
    });
    ark::logWithTime("Ostrel ready. Locked.");

    auto megakey = ark::readMegakeyFile(megakeyPath);
    if (!megakey) {
        ark::logWithTime(megakey.error().message);
        printErrors({megakey.error().message});
        return 1;
    }
    ark::logWithTime("Key file loaded into memory. Ready to unlock.");

    const auto started = ark::unlockAndStartServices(db, std::move(*megakey));
    if (!started) {
        printErrors(started.error().lines);
        return 1;
    }
    // SIGINT and SIGTERM are blocked here and wait for the shutdown task, which ends the process.
    for (;;) ::pause();
}

}  // namespace arkwell
