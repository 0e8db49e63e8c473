#include "headless/protect_levels_command.h"

#include <iostream>
#include <string>

#include "core/keys/file_conversion.h"
#include "core/keys/level_keys_setup.h"
#include "core/keys/owed_work.h"
#include "core/keys/session_opening.h"
#include "headless/megakey_key_run.h"

namespace headless {

int runProtectLevels(std::string_view program, const std::filesystem::path& megakeyPath) {
    auto run =
        MegakeyKeyRun::start(program, megakeyPath, "the conversion", "LEVEL_KEYS_CONVERT_FAIL");
    if (!run) return kNothingDone;
    if (auto setUp = ark::SetUpLevelKeys(run->keys(), run->megakeyDigest()); !setUp) {
        return run->couldNotStart(setUp.error().message);
    }
    const ark::SecretBytes* masterKey = run->masterKey();
    if (masterKey == nullptr) return run->couldNotStart(std::string(ark::kNoMasterKey));
    auto session =
        ark::OpenMegakeySession(run->keys().connection(), run->megakeyDigest(), *masterKey);
    if (!session) return run->couldNotStart(session.error().message);
    if (auto cleaned = ark::CleanUpRewrites(run->keys(), false); !cleaned) {
        return run->couldNotStart(cleaned.error().message);
    }

    ark::ConversionObserver observer;
    observer.progress = [&](std::int64_t done, std::int64_t total) {
        if (done == 0) run->audit("LEVEL_KEYS_CONVERT", "started, " + filesText(total));
        run->showProgress(done, total);
    };
    auto report = ark::ConvertFiles(run->keys(), **session, {}, observer);
    if (!report) {
        run->audit("LEVEL_KEYS_CONVERT_FAIL", "stopped: " + report.error().message);
        run->printFailure("the conversion stopped: " + report.error().message);
        return 1;
    }
    run->finishShreds();
    for (const std::string& failure : report->failures) run->printFailure(failure);
    if (report->finished) {
        run->audit("LEVEL_KEYS_CONVERT", "finished, " + filesText(report->total));
        if (auto owed = ark::DoOwedWork(run->keys().connection(), **session); !owed) {
            run->printFailure("owed key work is left for the next unlock: " + owed.error().message);
        }
        std::cout << "levels are protected with keys: " << filesText(report->converted)
                  << " converted\n";
        return 0;
    }
    run->audit("LEVEL_KEYS_CONVERT_FAIL", "stopped, " + std::to_string(report->converted) + " of " +
                                              filesText(report->total) + " converted");
    std::cout << report->converted << " of " << filesText(report->total)
              << " converted; run again to finish\n";
    return 1;
}

}  // namespace headless
