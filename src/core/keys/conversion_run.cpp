/*
 * Runs the conversion of a vault to level keys from start to end and records it in the audit log.
 * The Megakey is checked first, then the level keys are set up, a session is opened, earlier
 * rewrites are cleaned up and the files converted. Owed work follows only when every file is done.
 * Failures before the conversion go through notStarted, so each is both logged and returned.
 */
#include "core/keys/conversion_run.h"

#include <openssl/crypto.h>

#include "core/catalogue/database.h"
#include "core/crypto/crypto.h"
#include "core/format.h"
#include "core/keys/key_database.h"
#include "core/keys/level_keys_setup.h"
#include "core/keys/owed_work.h"
#include "core/keys/session_opening.h"

namespace ark {

namespace {

constexpr std::string_view kConverted = "LEVEL_KEYS_CONVERT";
constexpr std::string_view kNotConverted = "LEVEL_KEYS_CONVERT_FAIL";

// CRYPTO_memcmp takes the same time wherever the keys differ. It reads one length from both, so
// the sizes must be compared first.
bool sameKey(const SecretBytes& a, const SecretBytes& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void auditEnd(DBManager& db, const ConversionReport& report, const std::string& actor) {
    if (report.finished) {
        db.LogAction(kConverted, "finished, " + formatFileCount(report.total), actor);
    } else {
        db.LogAction(kNotConverted,
                     "stopped, " + std::to_string(report.converted) + " of " +
                         formatFileCount(report.total) + " converted",
                     actor);
    }
}

}  // namespace

std::expected<ConversionOutcome, ConversionFailure> ProtectLevels(
    DBManager& db, std::span<const std::uint8_t> megakey, const SecretBytes* expectedMasterKey,
    const ConversionRun& run) {
    // The false in ConversionFailure says that converting had not begun; the failure after
    // ConvertFiles passes true.
    const auto notStarted = [&](const std::string& why) {
        db.LogAction(kNotConverted, "could not start: " + why, run.actor);
        return std::unexpected(ConversionFailure{false, why});
    };
    auto keys = KeyDatabase::open(db.StorageDir());
    if (!keys) return notStarted(keys.error().message);
    const SecretBytes digest = HashMegakey(megakey);
    auto masterKey = MasterKeyOfMegakey((*keys)->connection(), digest);
    // A null expectedMasterKey skips the comparison. This check must precede OpenMegakeySession,
    // which takes the master key by move.
    if (!masterKey || (expectedMasterKey && !sameKey(*masterKey, *expectedMasterKey))) {
        return notStarted("this Megakey does not open this vault");
    }
    if (auto setUp = SetUpLevelKeys(**keys, digest); !setUp) {
        return notStarted(setUp.error().message);
    }
    auto session = OpenMegakeySession((*keys)->connection(), digest, std::move(*masterKey));
    if (!session) return notStarted(session.error().message);
    if (auto cleaned = CleanUpRewrites(**keys, false); !cleaned) {
        return notStarted(cleaned.error().message);
    }

    ConversionObserver observer;
    observer.progress = [&](std::int64_t done, std::int64_t total) {
        // The start is logged from the first progress call, with done at 0, because the total is
        // known only then.
        if (done == 0) db.LogAction(kConverted, "started, " + formatFileCount(total), run.actor);
        if (run.progress) run.progress(done, total);
    };
    auto report = ConvertFiles(**keys, **session, run.stop, observer);
    if (!report) {
        db.LogAction(kNotConverted, "stopped: " + report.error().message, run.actor);
        return std::unexpected(ConversionFailure{true, report.error().message});
    }
    auditEnd(db, *report, run.actor);
    ConversionOutcome outcome{std::move(*report), {}};
    if (outcome.report.finished) {
        KeyEvents events;
        auto owed = DoOwedWork((*keys)->connection(), **session, events);
        // Logged before owed is looked at, so that events collected ahead of a failure are
        // recorded too.
        for (const KeyEvent& event : events) db.LogAction(event.action, event.details, run.actor);
        // The files are already converted, so this error travels beside the report instead of
        // turning the outcome into a failure.
        if (!owed) outcome.owedWorkError = owed.error().message;
    }
    return outcome;
}

}  // namespace ark
