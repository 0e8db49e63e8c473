#include "core/keys/reseal_run.h"

#include "core/catalogue/database.h"
#include "core/format.h"
#include "core/keys/key_database.h"
#include "core/keys/key_tables.h"

namespace ark {

namespace {

constexpr std::string_view kResealed = "RESEAL";
constexpr std::string_view kNotResealed = "RESEAL_FAIL";

void auditEnd(DBManager& db, const ResealReport& report, const std::string& actor) {
    if (report.finished()) {
        db.LogAction(kResealed, "finished, " + formatFileCount(report.total), actor);
    } else {
        db.LogAction(
            kNotResealed,
            "stopped, " + std::to_string(report.resealed) + " of " + std::to_string(report.total),
            actor);
    }
}

}  // namespace

std::expected<ResealReport, ConversionFailure> ResealOlderFiles(DBManager& db,
                                                                const VaultKeys& session,
                                                                const ConversionRun& run) {
    const auto notStarted = [&](const std::string& why) {
        db.LogAction(kNotResealed, "could not start: " + why, run.actor);
        return std::unexpected(ConversionFailure{false, why});
    };
    auto keys = KeyDatabase::open(db.StorageDir());
    if (!keys) return notStarted(keys.error().message);
    auto newest = NewestGeneration((*keys)->connection());
    if (!newest) return notStarted(newest.error().message);
    if (!*newest) return notStarted("levels are not protected with keys");
    if (auto cleaned = CleanUpRewrites(**keys, false); !cleaned) {
        return notStarted(cleaned.error().message);
    }

    ConversionObserver observer;
    observer.progress = [&](std::int64_t done, std::int64_t total) {
        if (done == 0) {
            db.LogAction(kResealed, "started, " + formatFileCount(total) + " on older generations",
                         run.actor);
        }
        if (run.progress) run.progress(done, total);
    };
    auto report = ResealFiles(**keys, session, run.stop, observer);
    if (!report) {
        db.LogAction(kNotResealed, "stopped: " + report.error().message, run.actor);
        return std::unexpected(ConversionFailure{true, report.error().message});
    }
    auditEnd(db, *report, run.actor);
    // A reader may have let go of a replaced container by now.
    (void)CleanUpRewrites(**keys, false);
    return *report;
}

}  // namespace ark
