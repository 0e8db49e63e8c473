/*
 * Runs the two ways of import, a batch of dropped files and one chosen file, from the questions on
 * the UI thread through encryption in a background task and back. The dialogs lead to importBatch
 * or importOne, which check the session and give the task its own copies of the paths, level and
 * actor. The task stores and audits the files and posts progress and results through runOnUI. The
 * last step touches the dashboard only if no stop was requested and the session that began the
 * import still lasts.
 */
#include "arkwell/dashboard/importing.h"

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <vector>

#include "arkwell/app/custom_dialogs.h"
#include "arkwell/app/session_check.h"
#include "arkwell/app/vault_app.h"
#include "arkwell/audit/desktop_audit.h"
#include "arkwell/dashboard/dashboard.h"
#include "arkwell/dashboard/dropped_files.h"
#include "arkwell/dashboard/level_select.h"
#include "arkwell/dashboard/vault_files.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/screen_layout.h"

namespace arkwell {

namespace {

struct ImportFailure {
    QString path;
    QString error;
};

// The error names the file itself where it can; otherwise the path goes in front.
QString failureLine(const ImportFailure& failure) {
    const QString path = QDir::toNativeSeparators(failure.path);
    // The error is searched for the path as it was handed in; the native separators are only for
    // the prefix.
    return failure.error.contains(failure.path) ? failure.error
                                                : QStringLiteral("%1: %2").arg(path, failure.error);
}

// One dialog for the whole batch, the failed files in a list that scrolls when it is long.
void showImportFailures(QWidget* parent, const std::vector<ImportFailure>& failures, int total) {
    auto* summary = new QLabel(
        QStringLiteral("%1 of %2 files could not be imported:").arg(failures.size()).arg(total));
    summary->setObjectName(QStringLiteral("importFailuresSummary"));
    QStringList lines;
    for (const ImportFailure& failure : failures) lines << failureLine(failure);
    auto* list = new QPlainTextEdit(lines.join(QLatin1Char('\n')));
    list->setObjectName(QStringLiteral("importFailuresList"));
    list->setAccessibleName(QStringLiteral("Files not imported"));
    list->setReadOnly(true);
    // Without wrapping, a long path scrolls sideways instead of being broken over several lines.
    list->setLineWrapMode(QPlainTextEdit::NoWrap);
    list->setMinimumSize(560, 140);
    showCustomDialog(parent, QStringLiteral("importFailuresDialog"), QStringLiteral("Import"),
                     QStringLiteral("OK"), ui::verticalBox({summary, list}));
}

void importBatch(VaultApp& v, const QStringList& files, std::int64_t level) {
    // The session is checked after the dialogs, as the one seen when the files were dropped may
    // have ended while they were open.
    if (!sessionAllows(v, Needs::User)) return;
    const SessionKey session(v.Keys);
    if (!session.lasts()) return;
    // From here the batch has to reach end(), or running() would stay true. Both breaks in the
    // task's loop therefore still lead to the final runOnUI call.
    const int batch = v.Imports().begin(int(files.size()));
    // The actor is taken now, on the UI thread, so the audit names whoever began the import even
    // if the session changes while files are being stored.
    ui::runLongInBackground(
        [&v, files, level, batch, session, actor = v.Actor(), stop = v.StopToken()] {
            std::vector<ImportFailure> failures;
            for (const QString& file : files) {
                if (stop.stop_requested()) break;
                ark::Result<std::int64_t> stored;
                {
                    // One snapshot per file: a logout lets this file finish and starts no other.
                    const SessionKeysHolder::Snapshot key = session.get();
                    if (!key) break;
                    stored = encryptAndStore(v.DB, *key, file, level, stop);
                }
                // Audited before the result is tested, so a failed attempt is handed to the audit
                // as well as a stored file.
                auditImport(v.DB, actor, stored, level);
                if (!stored)
                    failures.push_back({file, QString::fromStdString(stored.error().message)});
                // Failed files count as done too; a batch of 10 with 2 failures still reaches 10
                // of 10.
                v.runOnUI([&v, batch] { v.Imports().fileDone(batch); });
            }
            v.runOnUI([&v, batch, session, stop, failures = std::move(failures),
                       total = int(files.size())] {
                // The batch ends before the check, so its progress disappears after a logout too,
                // and before ShowDashboard, so the new dashboard no longer counts it.
                v.Imports().end(batch);
                // After a logout the failures are dropped: the dashboard and the dialog would
                // otherwise appear in front of whoever is there next.
                if (stop.stop_requested() || !session.lasts()) return;
                ShowDashboard(v);
                if (!failures.empty()) showImportFailures(&v.Window, failures, total);
            });
        });
}

void importOne(VaultApp& v, const QString& file, std::int64_t level,
               const std::function<void()>& onDone) {
    if (!sessionAllows(v, Needs::User)) return;
    const SessionKey session(v.Keys);
    if (!session.lasts()) return;
    auto hide = v.ShowLoading(QStringLiteral("Encrypting..."));
    ui::runInBackground(
        [&v, file, level, session, hide, onDone, actor = v.Actor(), stop = v.StopToken()] {
            // This stays the result if the session's keys are gone by the time the task runs;
            // nothing is encrypted or audited then.
            ark::Result<std::int64_t> stored = ark::fail("logged out");
            if (const SessionKeysHolder::Snapshot key = session.get()) {
                stored = encryptAndStore(v.DB, *key, file, level, stop);
                auditImport(v.DB, actor, stored, level);
            }
            v.runOnUI([&v, session, hide, onDone, stop, stored = std::move(stored)] {
                // The loading dialog goes first, whatever the outcome, so the early return below
                // cannot leave it open.
                hide();
                if (stop.stop_requested() || !session.lasts()) return;
                // onDone runs before the error is shown, so the message comes after whatever
                // onDone puts up.
                onDone();
                if (!stored)
                    ui::showError(&v.Window, QString::fromStdString(stored.error().message));
            });
        });
}

}  // namespace

void handleBatchDrop(VaultApp& v, const QStringList& paths) {
    // A drop without a logged-in user or without keys is ignored without a message.
    if (!v.CurrentUser || !v.Keys.isSet()) return;
    const QStringList files = collectDroppedFiles(paths);
    if (files.isEmpty()) return;
    askYesNo(&v.Window, QStringLiteral("batchImportDialog"), QStringLiteral("Batch Import"),
             QStringLiteral("Import %1 files?").arg(files.size()), [&v, files] {
                 askLevel(&v.Window, QStringLiteral("levelDialog"), QStringLiteral("Select Level"),
                          QStringLiteral("Import"),
                          [&v, files](std::int64_t level) { importBatch(v, files, level); });
             });
}

void handleImport(VaultApp& v, std::function<void()> onDone) {
    // The level is asked before the file. If the file picker returns no path, nothing is imported
    // and onDone does not run.
    askLevel(&v.Window, QStringLiteral("importFileDialog"), QStringLiteral("Import File"),
             QStringLiteral("Select File"), [&v, onDone = std::move(onDone)](std::int64_t level) {
                 v.Files().openFile(&v.Window, [&v, level, onDone](std::optional<QString> path) {
                     if (path) importOne(v, *path, level, onDone);
                 });
             });
}

}  // namespace arkwell
