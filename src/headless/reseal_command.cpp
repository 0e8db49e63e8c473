/*
 * Re-seals the files of older key generations as a command, with the same frame as the level
 * conversion: open and claim the vault, run, wait for shreds, report. The run gets the session's
 * current keys and a progress callback that is empty when standard error is no terminal. The
 * report alone decides between status 0 and 1 once the run has come back without an error.
 */
#include "headless/reseal_command.h"

#include <iostream>
#include <string>

#include "core/format.h"
#include "core/keys/reseal_run.h"
#include "headless/megakey_command.h"

namespace headless {

namespace {

// Parts that are zero are left out: 7 re-sealed of 10 with 2 skipped and one failure names all
// three, while without skips and failures only the first count remains.
std::string outcomeText(const ark::ResealReport& report) {
    std::string text = std::to_string(report.resealed) + " of " +
                       ark::formatFileCount(report.total) + " re-sealed";
    if (report.skipped > 0) text += ", " + std::to_string(report.skipped) + " out of reach";
    if (!report.failures.empty()) {
        text += ", " + std::to_string(report.failures.size()) + " could not be read";
    }
    return text;
}

}  // namespace

int runReseal(std::string_view program, const std::filesystem::path& megakeyPath) {
    auto opened = openWithMegakey(program, megakeyPath);
    if (!opened) return kNothingDone;
    ark::DBManager& db = *opened->vault.db;
    const ark::ConversionRun run{
        .actor = std::string(kMegakeyActor), .stop = {}, .progress = terminalProgress()};
    auto report = ark::ResealOlderFiles(db, *db.CurrentKeys(opened->vault.keys), run);
    if (!report) {
        // A run that never started gives status 2 through refuse; one that broke off midway gives
        // 1.
        if (!report.error().started) {
            return refuse(program, "the re-seal could not start: " + report.error().message);
        }
        std::cerr << program << ": the re-seal stopped: " << report.error().message << "\n";
        return 1;
    }
    waitForReplacedShreds();
    for (const std::string& failure : report->failures) {
        std::cerr << program << ": " << failure << "\n";
    }
    if (report->finished()) {
        std::cout << "every file is sealed under the newest key generation: "
                  << ark::formatFileCount(report->resealed) << " re-sealed\n";
        return 0;
    }
    std::cout << outcomeText(*report) << "; run again to finish\n";
    return 1;
}

}  // namespace headless
