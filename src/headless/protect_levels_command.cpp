/*
 * Runs the conversion to keyed levels as a command and turns its result into messages and an exit
 * status. The vault is opened and claimed first, and stays so until the function returns. Errors
 * and unreadable files go to standard error, the closing count to standard output.
 */
#include "headless/protect_levels_command.h"

#include <iostream>
#include <string>

#include "core/format.h"
#include "core/keys/conversion_run.h"
#include "headless/megakey_command.h"

namespace headless {

int runProtectLevels(std::string_view program, const std::filesystem::path& megakeyPath) {
    auto opened = openWithMegakey(program, megakeyPath);
    if (!opened) return kNothingDone;
    ark::DBManager& db = *opened->vault.db;
    const ark::ConversionRun run{
        .actor = std::string(kMegakeyActor), .stop = {}, .progress = terminalProgress()};
    auto outcome = ark::ProtectLevels(db, opened->megakey, opened->vault.keys->masterKey(), run);
    if (!outcome) {
        // started tells the two failures apart: before the start nothing was converted and the
        // status is 2; after it, files may already be converted and the status is 1.
        if (!outcome.error().started) {
            return refuse(program, "the conversion could not start: " + outcome.error().message);
        }
        std::cerr << program << ": the conversion stopped: " << outcome.error().message << "\n";
        return 1;
    }
    waitForReplacedShreds();
    const ark::ConversionReport& report = outcome->report;
    for (const std::string& failure : report.failures) {
        std::cerr << program << ": " << failure << "\n";
    }
    // Owed key work is only reported: it does not change the exit status, so a finished conversion
    // still returns 0.
    if (!outcome->owedWorkError.empty()) {
        std::cerr << program
                  << ": owed key work is left for the next unlock: " << outcome->owedWorkError
                  << "\n";
    }
    if (report.finished) {
        std::cout << "levels are protected with keys: " << ark::formatFileCount(report.converted)
                  << " converted\n";
        return 0;
    }
    // With 118 of 120 files converted and the report not finished, both numbers are printed and
    // the status is 1.
    std::cout << report.converted << " of " << ark::formatFileCount(report.total)
              << " converted; run again to finish\n";
    return 1;
}

}  // namespace headless
