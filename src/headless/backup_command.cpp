/*
 * Takes a backup of the vault in the working directory, then prunes old generations if asked to.
 * Progress and warnings go to standard error; standard output gets the new generation's path on a
 * line of its own and a summary. The same test hook is passed to both steps.
 */
#include "headless/backup_command.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/backup/backup.h"
#include "core/backup/generations.h"
#include "core/catalogue/database.h"
#include "core/format.h"

namespace headless {

namespace {

constexpr int kBarWidth = 40;

void drawBar(std::size_t done, std::size_t total) {
    // 5 of 20 containers fill 5 * 40 / 20 = 10 places. A total of 0 draws a full bar instead of
    // dividing by zero; done must not exceed total, or the padding below would be negative.
    const auto filled = static_cast<int>(total == 0 ? kBarWidth : done * kBarWidth / total);
    std::fprintf(stderr, "\r[%s%s] %zu/%zu containers", std::string(filled, '#').c_str(),
                 std::string(kBarWidth - filled, ' ').c_str(), done, total);
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Tests name a moment here to see what a run killed there leaves behind.
constexpr const char* kKillAtVariable = "ARK_BACKUP_KILL_AT";

ark::MomentReached killAtTheTestsMoment() {
    const char* moment = std::getenv(kKillAtVariable);
    if (moment == nullptr || *moment == '\0') return {};
    return [moment = std::string(moment)](std::string_view reached) {
        // SIGKILL cannot be caught, so no destructor or handler tidies up.
        if (reached == moment) ::raise(SIGKILL);
    };
}

int failed(std::string_view program, const std::string& why) {
    std::cerr << program << ": backup failed: " << why << "\n";
    return 1;
}

}  // namespace

int runBackup(std::string_view program, const std::filesystem::path& dest, int keep) {
    ark::BackupOptions options;
    // Redrawing with a carriage return suits only a terminal, so redirected output gets no bar.
    if (::isatty(STDERR_FILENO) == 1) options.progress = drawBar;
    options.reached = killAtTheTestsMoment();
    auto outcome = ark::TakeBackup(std::filesystem::path(ark::kStorageDirName), dest, options);
    if (!outcome) return failed(program, outcome.error().message);
    if (!outcome->unnoted.empty()) {
        std::cerr << program
                  << ": the backup is whole, but its time could not be noted in the vault: "
                  << outcome->unnoted << "\n";
    }
    // Pruning waits until the new backup has succeeded, so a failed one removes no old generation
    // here. A keep of 0 or less prunes nothing.
    if (keep > 0) {
        auto pruned = ark::PruneGenerations(dest, keep, options.reached);
        if (!pruned) return failed(program, pruned.error().message);
    }
    std::cout << outcome->generation.string() << "\n"
              << outcome->containers << " containers (" << outcome->sharedWithPrevious
              << " shared with the generation before), "
              << ark::formatBytes(static_cast<std::int64_t>(outcome->bytes)) << "\n";
    return 0;
}

}  // namespace headless
