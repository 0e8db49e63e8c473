/*
 * Re-seals files on older key generations in the background, behind a progress dialog that can
 * stop the run, and reports the outcome. One stop source is shared by the dialog's button, the
 * closing of the window and the end of the session. The run's progress callback posts its counts
 * to the UI thread. The last step there closes the dialog and, while the session lasts, shows
 * either an error or the summary that resultText puts together.
 */
#include "arkwell/dashboard/older_files_reseal.h"

#include <QPointer>
#include <QProgressDialog>
#include <memory>
#include <stop_token>
#include <string>

#include "arkwell/app/session_check.h"
#include "arkwell/app/vault_app.h"
#include "core/format.h"
#include "core/keys/reseal_run.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/stop_progress.h"
#include "ui_common/ui_thread.h"

namespace arkwell {

namespace {

constexpr std::int64_t kTopLevel = 10;

QString resultText(const ark::ResealReport& report) {
    // Returns early, so the skipped, failed and stopped parts are looked at only when there was
    // something to re-seal.
    if (report.total == 0) return QStringLiteral("No file is on an older key generation.");
    QString text = QStringLiteral("%1 of %2 re-sealed under the newest key generation.")
                       .arg(report.resealed)
                       .arg(QString::fromStdString(ark::formatFileCount(report.total)));
    // Skipped and unreadable files are counted apart, and each part appears only when its count is
    // above 0: with 12 files, 9 re-sealed, 2 skipped and 1 unreadable, both are added.
    if (report.skipped > 0) {
        text += QStringLiteral(
                    "\n%1 skipped: their older keys are out of this session's reach "
                    "until a level-10 login or the Megakey links them.")
                    .arg(QString::fromStdString(ark::formatFileCount(report.skipped)));
    }
    if (!report.failures.empty()) {
        text += QStringLiteral("\n\n%1 could not be read; Verify Vault names them.")
                    .arg(QString::fromStdString(
                        ark::formatFileCount(static_cast<std::int64_t>(report.failures.size()))));
    }
    if (report.stopped)
        text += QStringLiteral("\n\nStopped before the end: run it again to finish.");
    return text;
}

}  // namespace

bool mayResealOlderFiles(const VaultApp& v) {
    // CurrentUser is tested first because the other two conditions read through it. Role and level
    // must both fit: an "admin" at level 9 gets false.
    return v.CurrentUser && v.CurrentUser->Role == "admin" &&
           v.CurrentUser->AccessLevel >= kTopLevel;
}

void resealOlderFiles(VaultApp& v) {
    if (!sessionAllows(v, Needs::Administrator) || !mayResealOlderFiles(v)) return;
    const SessionKey session(v.Keys);
    // This one snapshot serves the whole run. The end of the session is noticed by the progress
    // callback, not by the keys going away.
    SessionKeysHolder::Snapshot key = session.get();
    if (!key) return;

    // Shared ownership, because the dialog's callback and the background task both use the source
    // and either may outlive the other.
    auto stop = std::make_shared<std::stop_source>();
    const QPointer<QProgressDialog> progress = ui::showStopProgress(
        &v.Window,
        {QStringLiteral("resealProgress"), QStringLiteral("Re-seal Older Files"),
         QStringLiteral("Looking for files on older key generations..."),
         QStringLiteral("cancelResealButton")},
        [stop] { stop->request_stop(); });
    ui::runLongInBackground([&v, key = std::move(key), session, stop, progress, actor = v.Actor(),
                             closing = v.StopToken()] {
        // Closing the window or ending the session stops the run as well, after its current file.
        const std::stop_callback onClose(closing, [&stop] { stop->request_stop(); });
        ark::ConversionRun run{.actor = actor, .stop = stop->get_token(), .progress = {}};
        run.progress = [&v, &session, &stop, progress](std::int64_t done, std::int64_t total) {
            // The session is looked at only when the run reports progress, so a logout takes
            // effect at the next report.
            if (!session.lasts()) stop->request_stop();
            // This inner step runs later on the UI thread, so it takes copies instead of the
            // references the callback around it uses.
            v.runOnUI([progress, done, total] {
                ui::showStopProgressCount(progress, QStringLiteral("Re-sealing files"), done,
                                          total);
            });
        };
        auto report = ark::ResealOlderFiles(v.DB, *v.DB.CurrentKeys(key), run);
        v.runOnUI([&v, session, progress, report = std::move(report)] {
            // The dialog is closed before the session check, so it does not stay behind after a
            // logout; the pointer is null if it is already gone.
            if (progress) progress->close();
            if (!session.lasts()) return;
            // This branch is for a run that gave no report at all. A report with stopped set goes
            // on to resultText, which says that the run can be repeated.
            if (!report) {
                ui::showError(&v.Window,
                              QStringLiteral("The older files could not be re-sealed: %1")
                                  .arg(QString::fromStdString(report.error().message)));
                return;
            }
            ui::showInfo(&v.Window, QStringLiteral("Re-seal Older Files"), resultText(*report));
        });
    });
}

}  // namespace arkwell
