#include "arkwell/dashboard/older_files_reseal.h"

#include <QPointer>
#include <QProgressDialog>
#include <memory>
#include <stop_token>
#include <string>

#include "arkwell/app/session_check.h"
#include "arkwell/app/vault_app.h"
#include "core/keys/file_reseal.h"
#include "core/keys/key_database.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/stop_progress.h"
#include "ui_common/ui_thread.h"

namespace arkwell {

namespace {

constexpr std::int64_t kTopLevel = 10;

std::string filesText(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

QString resultText(const ark::ResealReport& report) {
    if (report.total == 0) return QStringLiteral("No file is on an older key generation.");
    QString text = QStringLiteral("%1 of %2 re-sealed under the newest key generation.")
                       .arg(report.resealed)
                       .arg(QString::fromStdString(filesText(report.total)));
    if (report.skipped > 0) {
        text += QStringLiteral(
                    "\n%1 skipped: their older keys are out of this session's reach "
                    "until a level-10 login or the Megakey links them.")
                    .arg(QString::fromStdString(filesText(report.skipped)));
    }
    if (!report.failures.empty()) {
        text += QStringLiteral("\n\n%1 could not be read; Verify Vault names them.")
                    .arg(QString::fromStdString(
                        filesText(static_cast<std::int64_t>(report.failures.size()))));
    }
    if (report.stopped)
        text += QStringLiteral("\n\nStopped before the end: run it again to finish.");
    return text;
}

void audit(VaultApp& v, const ark::Result<ark::ResealReport>& report, const std::string& actor) {
    if (!report) {
        v.DB.LogAction("RESEAL_FAIL", "could not run", actor);
    } else if (report->finished()) {
        v.DB.LogAction("RESEAL", "finished, " + filesText(report->total), actor);
    } else {
        v.DB.LogAction(
            "RESEAL_FAIL",
            "stopped, " + std::to_string(report->resealed) + " of " + std::to_string(report->total),
            actor);
    }
}

// The run itself, on a background thread; the progress dialog follows it.
ark::Result<ark::ResealReport> reseal(VaultApp& v, const ark::VaultKeys::Snapshot& key,
                                      const SessionKey& session, std::stop_source& stop,
                                      const QPointer<QProgressDialog>& progress,
                                      const std::string& actor) {
    auto keys = ark::KeyDatabase::open(v.DB.StorageDir());
    if (!keys) return std::unexpected(keys.error());
    if (auto cleaned = ark::CleanUpRewrites(**keys, false); !cleaned) {
        return std::unexpected(cleaned.error());
    }
    ark::ConversionObserver observer;
    observer.progress = [&](std::int64_t done, std::int64_t total) {
        if (!session.lasts()) stop.request_stop();
        if (done == 0) {
            v.DB.LogAction("RESEAL", "started, " + filesText(total) + " on older generations",
                           actor);
        }
        v.runOnUI([progress, done, total] {
            if (!progress || progress->wasCanceled()) return;
            progress->setLabelText(
                QStringLiteral("Re-sealing files: %1 of %2").arg(done).arg(total));
            progress->setMaximum(static_cast<int>(total));
            progress->setValue(static_cast<int>(done));
        });
    };
    return ark::ResealFiles(**keys, *v.DB.CurrentKeys(key), stop.get_token(), observer);
}

}  // namespace

bool mayResealOlderFiles(const VaultApp& v) {
    return v.CurrentUser && v.CurrentUser->Role == "admin" &&
           v.CurrentUser->AccessLevel >= kTopLevel;
}

void resealOlderFiles(VaultApp& v) {
    if (!sessionAllows(v, Needs::Administrator) || !mayResealOlderFiles(v)) return;
    const SessionKey session(v.Keys);
    SessionKeysHolder::Snapshot key = session.get();
    if (!key) return;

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
        auto report = reseal(v, key, session, *stop, progress, actor);
        audit(v, report, actor);
        v.runOnUI([&v, session, progress, report = std::move(report)] {
            if (progress) progress->close();
            if (!session.lasts()) return;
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
