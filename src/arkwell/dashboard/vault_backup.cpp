/*
 * Backs up the vault's storage folder in the background and tells the administrator how it went.
 * The picked folder goes to takeBackup, whose task makes the generation, writes the audit entry
 * and then queues the message for the UI. Cancel, the closing window and an ended session all meet
 * in one shared stop source. The audit entry is written for success and failure alike, even when
 * the session is gone and no message appears.
 */
#include "arkwell/dashboard/vault_backup.h"

#include <QPointer>
#include <QProgressDialog>
#include <memory>
#include <stop_token>

#include "arkwell/app/session_check.h"
#include "arkwell/app/vault_app.h"
#include "core/backup/backup.h"
#include "core/format.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/stop_progress.h"

namespace arkwell {

namespace {

QProgressDialog* showProgress(VaultApp& v, const std::shared_ptr<std::stop_source>& stop) {
    return ui::showStopProgress(&v.Window,
                                {QStringLiteral("backupProgress"), QStringLiteral("Back Up Vault"),
                                 QStringLiteral("Taking a snapshot of the catalogue..."),
                                 QStringLiteral("cancelBackupButton")},
                                [stop] { stop->request_stop(); });
}

QString sizeText(std::uint64_t bytes) {
    return QString::fromStdString(ark::formatBytes(static_cast<std::int64_t>(bytes)));
}

// The file count is the containers plus one: 12 containers are shown as "13 files", and with 10
// shared the sentence goes on ", 10 of them shared with the generation before".
QString resultText(const ark::BackupOutcome& outcome) {
    QString text =
        QStringLiteral("The vault was backed up as generation %1\nin %2.\n\n%3 in %4 files")
            .arg(QString::fromStdString(outcome.generation.filename().string()),
                 QString::fromStdString(outcome.generation.parent_path().string()),
                 sizeText(outcome.bytes))
            .arg(outcome.containers + 1);
    if (outcome.sharedWithPrevious > 0) {
        text += QStringLiteral(", %1 of them shared with the generation before")
                    .arg(outcome.sharedWithPrevious);
    }
    text += QStringLiteral(".");
    // A filled unnoted does not make the backup a failure: the generation stands, and the reason
    // is added as a remark.
    if (!outcome.unnoted.empty()) {
        text += QStringLiteral("\n\nIts time could not be noted in the vault: %1")
                    .arg(QString::fromStdString(outcome.unnoted));
    }
    return text;
}

// Neither the folder nor the error: either may name places the audit log has no need of.
std::string auditDetails(const ark::Result<ark::BackupOutcome>& outcome, bool stopped) {
    // stopped only chooses the wording of a failure. A backup completed before a stop took effect
    // is logged with its generation name and size like any other.
    if (!outcome) return stopped ? "stopped before the end" : "no generation made";
    return outcome->generation.filename().string() + ", " +
           ark::formatBytes(static_cast<std::int64_t>(outcome->bytes));
}

void takeBackup(VaultApp& v, const std::filesystem::path& dest, std::function<void()> finished) {
    const SessionKey session(v.Keys);
    auto stop = std::make_shared<std::stop_source>();
    // Held weakly, because the dialog may be deleted while the task still queues reports for it.
    const QPointer<QProgressDialog> progress = showProgress(v, stop);
    ui::runLongInBackground([&v, dest, session, stop, progress, finished = std::move(finished),
                             actor = v.Actor(), closing = v.StopToken()] {
        // Closing the window or ending the session stops the backup as well.
        const std::stop_callback onClose(closing, [&stop] { stop->request_stop(); });
        ark::BackupOptions options;
        options.stop = stop->get_token();
        // Called from within TakeBackup, so the references to session and stop stay valid; the
        // inner lambda runs later on the UI side and therefore copies what it needs.
        options.progress = [&v, &session, &stop, progress](std::size_t done, std::size_t total) {
            if (!session.lasts()) stop->request_stop();
            v.runOnUI([progress, done, total] {
                // Reports queued before a cancel can arrive after it, when the dialog may be gone;
                // they are dropped here.
                if (!progress || progress->wasCanceled()) return;
                progress->setLabelText(
                    QStringLiteral("Copying files: %1 of %2").arg(done).arg(total));
                // The maximum goes first because Qt's progress bar ignores a value outside its
                // current range.
                progress->setMaximum(static_cast<int>(total));
                progress->setValue(static_cast<int>(done));
            });
        };
        auto outcome = ark::TakeBackup(v.DB.StorageDir(), dest, options);
        // Uses the actor captured at the start, so the entry names whoever began the backup even
        // if the session has ended since.
        v.DB.LogAction(outcome ? "VAULT_BACKUP" : "VAULT_BACKUP_FAIL",
                       auditDetails(outcome, stop->stop_requested()), actor);
        v.runOnUI([&v, session, progress, finished, stopped = stop->stop_requested(),
                   outcome = std::move(outcome)] {
            if (progress) progress->close();
            if (!session.lasts()) return;
            // Success is shown even if a cancel came too late to matter. A failure after a stop
            // request closes without a message, and any other failure shows its error.
            if (outcome) {
                ui::showInfo(&v.Window, QStringLiteral("Vault Backup"), resultText(*outcome));
                finished();
            } else if (!stopped) {
                ui::showError(&v.Window, QStringLiteral("The backup failed: %1")
                                             .arg(QString::fromStdString(outcome.error().message)));
            }
        });
    });
}

}  // namespace

void backUpVault(VaultApp& v, std::function<void()> finished) {
    if (!sessionAllows(v, Needs::Administrator)) return;
    v.PickOutputFolder(&v.Window,
                       [&v, finished = std::move(finished)](std::optional<QString> dest) {
                           // The rights are tested again because the session can end or change
                           // while the picker is open.
                           if (!dest || !sessionAllows(v, Needs::Administrator)) return;
                           takeBackup(v, dest->toStdString(), finished);
                       });
}

}  // namespace arkwell
