/*
 * Asks for a target file, then writes the filtered audit rows to it as CSV on a background task
 * behind a progress dialog with a cancel button. exportAuditLog starts the choice, and writeExport
 * checks the rights and runs the work. The task and the dialog share an atomic flag for
 * cancelling. Before it goes on, the writer's callback looks at that flag, the window's stop token
 * and the session, and it queues progress to the UI thread.
 */
#include "arkwell/audit/audit_export.h"

#include <QDate>
#include <QPointer>
#include <QProgressDialog>
#include <atomic>
#include <climits>
#include <filesystem>
#include <memory>

#include "arkwell/app/session_check.h"
#include "arkwell/app/vault_app.h"
#include "core/audit/audit_csv_file.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/stop_progress.h"

namespace arkwell {

namespace {

QProgressDialog* showProgress(VaultApp& v, qint64 expectedRows,
                              const std::shared_ptr<std::atomic_bool>& cancelled) {
    // The handler shares ownership of the flag, so the background task can still read it after the
    // dialog is gone.
    QProgressDialog* progress = ui::showStopProgress(
        &v.Window,
        {QStringLiteral("auditExportProgress"), QStringLiteral("Export CSV"),
         QStringLiteral("Exporting the audit log..."), QStringLiteral("cancelExportButton")},
        [cancelled] { *cancelled = true; });
    // The dialog counts in int: 3000000000 expected rows give a maximum of 2147483647. Zero or
    // fewer give the range 0 to 0, a busy bar without a percentage.
    progress->setRange(0, expectedRows > 0 ? int(std::min<qint64>(expectedRows, INT_MAX)) : 0);
    return progress;
}

void writeExport(VaultApp& v, const ark::AuditFilter& filter, qint64 expectedRows,
                 const QString& path) {
    // Checked after the file was chosen, since the account may have changed while the picker was
    // open.
    if (!sessionAllows(v, Needs::Administrator)) return;
    const SessionKey session(v.Keys);
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    const QPointer<QProgressDialog> progress = showProgress(v, expectedRows, cancelled);
    ui::runLongInBackground([&v, filter, path, session, cancelled, progress,
                             closing = v.StopToken()] {
        // The export ends with the session, the window, or the cancel button.
        const auto goOn = [&](std::int64_t written) {
            // Runs on the background task, so it reads only the flag, the token and the session,
            // and leaves the dialog to the queued call.
            if (*cancelled || closing.stop_requested() || !session.lasts()) return false;
            v.runOnUI([progress, written] {
                if (progress && progress->maximum() > 0) {
                    // The log can grow after the rows were counted: with 100 expected and 120
                    // written, the bar stays at 100.
                    progress->setValue(int(std::min<std::int64_t>(written, progress->maximum())));
                }
            });
            return true;
        };
        auto written =
            ark::WriteAuditCsvFile(v.DB, filter, std::filesystem::path(path.toStdString()), goOn);
        v.runOnUI([&v, session, progress, cancelled, path, written = std::move(written)] {
            // Closing the dialog counts as cancelling it, so the answer is read first.
            const bool stopped = *cancelled;
            if (progress) progress->close();
            // After a cancel or a logout nothing is reported, neither an error nor a row count.
            if (!session.lasts() || stopped) return;
            if (!written) {
                // One arg call fills in both texts, so a "%2" inside the path is left as it is.
                ui::showError(&v.Window,
                              QStringLiteral("The audit log could not be exported to %1: %2")
                                  .arg(path, QString::fromStdString(written.error().message)));
                return;
            }
            ui::showInfo(
                &v.Window, QStringLiteral("Export CSV"),
                QStringLiteral("%1 audit %2 written to %3.")
                    .arg(*written)
                    .arg(*written == 1 ? QStringLiteral("row") : QStringLiteral("rows"), path));
        });
    });
}

// "arkwell-audit-2027-01-02.csv", on the user's own calendar.
QString auditExportName() {
    return QStringLiteral("arkwell-audit-%1.csv").arg(QDate::currentDate().toString(Qt::ISODate));
}

}  // namespace

void exportAuditLog(VaultApp& v, const ark::AuditFilter& filter, qint64 expectedRows) {
    v.PickOutputFile(&v.Window, auditExportName(), QStringLiteral("CSV files (*.csv)"),
                     [&v, filter, expectedRows](std::optional<QString> path) {
                         // A cancelled picker gives no path, and then no rights check or export
                         // starts.
                         if (path && !path->isEmpty()) writeExport(v, filter, expectedRows, *path);
                     });
}

}  // namespace arkwell
