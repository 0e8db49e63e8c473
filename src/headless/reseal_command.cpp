#include "headless/reseal_command.h"

#include <iostream>
#include <string>

#include "core/keys/file_reseal.h"
#include "core/keys/key_tables.h"
#include "core/keys/session_opening.h"
#include "headless/megakey_key_run.h"

namespace headless {

namespace {

constexpr std::string_view kReseal = "RESEAL";
constexpr std::string_view kResealFail = "RESEAL_FAIL";

std::string outcomeText(const ark::ResealReport& report) {
    std::string text =
        std::to_string(report.resealed) + " of " + filesText(report.total) + " re-sealed";
    if (report.skipped > 0) text += ", " + std::to_string(report.skipped) + " out of reach";
    if (!report.failures.empty()) {
        text += ", " + std::to_string(report.failures.size()) + " could not be read";
    }
    return text;
}

}  // namespace

int runReseal(std::string_view program, const std::filesystem::path& megakeyPath) {
    auto run = MegakeyKeyRun::start(program, megakeyPath, "the re-seal", kResealFail);
    if (!run) return kNothingDone;
    auto newest = ark::NewestGeneration(run->keys().connection());
    if (!newest) return run->couldNotStart(newest.error().message);
    if (!*newest) return run->couldNotStart("levels are not protected with keys");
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
        if (done == 0)
            run->audit(kReseal, "started, " + filesText(total) + " on older generations");
        run->showProgress(done, total);
    };
    auto report = ark::ResealFiles(run->keys(), **session, {}, observer);
    if (!report) {
        run->audit(kResealFail, "stopped: " + report.error().message);
        run->printFailure("the re-seal stopped: " + report.error().message);
        return 1;
    }
    run->finishShreds();
    for (const std::string& failure : report->failures) run->printFailure(failure);
    if (report->finished()) {
        run->audit(kReseal, "finished, " + filesText(report->total));
        std::cout << "every file is sealed under the newest key generation: "
                  << filesText(report->resealed) << " re-sealed\n";
        return 0;
    }
    run->audit(kResealFail, "stopped, " + std::to_string(report->resealed) + " of " +
                                std::to_string(report->total));
    std::cout << outcomeText(*report) << "; run again to finish\n";
    return 1;
}

}  // namespace headless
