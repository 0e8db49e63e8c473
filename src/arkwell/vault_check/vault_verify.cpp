/*
 * Checks the whole vault and its audit chain on a background thread and presents the findings.
 * verifyVault takes the session's key, opens a progress dialog and starts the task; the cancel
 * button, the closing window and the end of the session all feed one shared stop source. The task
 * writes its audit row and then returns to the UI thread, which closes the progress dialog and
 * shows either an error, nothing for a stopped or outlived check, or the report. The helpers above
 * verifyVault turn the report into a table, advice and a copyable text.
 */
#include "arkwell/vault_check/vault_verify.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <stop_token>

#include "arkwell/app/custom_dialogs.h"
#include "arkwell/app/session_check.h"
#include "arkwell/app/vault_app.h"
#include "core/audit/audit_verify.h"
#include "core/vault_check.h"
#include "headless/vault_check_text.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/stop_progress.h"

namespace arkwell {

namespace {

// ColumnCount is last so that it equals the number of real columns; a new column goes before it
// and needs a header and a cell in problemTable.
enum ProblemColumn { FileColumn, KindColumn, StoredNameColumn, ColumnCount };

// The clear name where it still opens, else the entry; a file no entry names has none.
QString fileCell(const ark::VaultProblem& problem) {
    // The order matters: a problem with both a name and an entry id shows the name only.
    if (problem.clearName) return QString::fromStdString(*problem.clearName);
    if (problem.entryId) return QStringLiteral("entry %1").arg(*problem.entryId);
    return QStringLiteral("\u2014");
}

QTableWidget* problemTable(const ark::VaultCheckReport& report) {
    auto* table = new QTableWidget(static_cast<int>(report.problems.size()), ColumnCount);
    table->setObjectName(QStringLiteral("verifyProblems"));
    table->setHorizontalHeaderLabels(
        {QStringLiteral("File"), QStringLiteral("Problem"), QStringLiteral("Stored name")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < table->rowCount(); ++row) {
        const auto& problem = report.problems[static_cast<std::size_t>(row)];
        // The cells follow the order of ProblemColumn, as do the header labels, because the loop
        // below uses the column number as index.
        const QStringList cells{fileCell(problem),
                                QString::fromUtf8(ark::problemKindName(problem.kind)),
                                QString::fromStdString(problem.storedName)};
        // The whole line, detail included, for whoever points at the row.
        const QString line = QString::fromStdString(headless::problemLine(problem));
        for (int column = 0; column < ColumnCount; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setToolTip(line);
            // The table takes ownership of the item.
            table->setItem(row, column, item);
        }
    }
    // Has to follow the filling, since the widths come from the cell contents, and precede the
    // measuring of the header below.
    table->resizeColumnsToContents();
    // Wide enough to show the columns whole, up to a width that still fits a small screen.
    const int whole = table->horizontalHeader()->length() + 2 * table->frameWidth() +
                      table->verticalScrollBar()->sizeHint().width();
    // A measured width of 300 becomes 480, 600 stays as it is, and 900 becomes 720, where the
    // table scrolls sideways instead.
    table->setMinimumWidth(std::clamp(whole, 480, 720));
    return table;
}

// What the administrator can do about the problems listed.
QString nextStepText(const ark::VaultCheckReport& report) {
    const auto catalogued = [](const ark::VaultProblem& problem) {
        return problem.entryId.has_value();
    };
    QString text =
        QStringLiteral("What to do: restore each file listed from a backup, or shred it.");
    // The two tests are independent: a report with one catalogued and one unnamed file gets both
    // hints, a report of one sort only its own. The list is expected not to be empty, as
    // showReport ensures.
    if (std::ranges::any_of(report.problems, catalogued)) {
        text += QStringLiteral(
            " A catalogued file is shredded by \"Secure Delete\" in its dialog on the dashboard.");
    }
    if (!std::ranges::all_of(report.problems, catalogued)) {
        text += QStringLiteral(
            " A file that no entry names is shredded in secure_storage/ while no import or upload "
            "runs.");
    }
    return text;
}

void showReport(VaultApp& v, const ark::VaultCheckReport& report,
                const ark::AuditChainState& chain) {
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    auto* summary = new QLabel(QString::fromStdString(headless::summaryLine(report)));
    summary->setObjectName(QStringLiteral("verifySummary"));
    rows->addWidget(summary);
    // Without problems the table and the advice are left out, and the summary line stands alone
    // above the audit lines.
    if (!report.problems.empty()) {
        rows->addWidget(problemTable(report));
        auto* next = new QLabel(nextStepText(report));
        next->setObjectName(QStringLiteral("verifyNextStep"));
        next->setWordWrap(true);
        rows->addWidget(next);
    }
    auto* audit = new QLabel(QString::fromStdString(ark::auditChainLine(chain)));
    audit->setObjectName(QStringLiteral("verifyAuditChain"));
    rows->addWidget(audit);
    // An empty line means there is no checkpoint to show, so no blank label is added.
    if (const std::string line = headless::checkpointLine(chain); !line.empty()) {
        auto* checkpoint = new QLabel(QString::fromStdString(line));
        checkpoint->setObjectName(QStringLiteral("verifyAuditCheckpoint"));
        // Selectable, so the checkpoint can be copied by itself and not just as part of the whole
        // report.
        checkpoint->setTextInteractionFlags(Qt::TextSelectableByMouse);
        rows->addWidget(checkpoint);
    }
    auto* copy = new QPushButton(QStringLiteral("Copy report"));
    copy->setObjectName(QStringLiteral("copyReportButton"));
    // The text is made now and held by the handler, because report and chain are only references
    // that need not outlive this call.
    QObject::connect(copy, &QPushButton::clicked, content,
                     [text = headless::reportText(report, chain)] {
                         QApplication::clipboard()->setText(QString::fromStdString(text));
                     });
    rows->addWidget(copy, 0, Qt::AlignLeft);
    showCustomDialog(&v.Window, QStringLiteral("verifyReportDialog"),
                     QStringLiteral("Vault Verification"), QStringLiteral("Close"), content);
}

// The error is left out: it may name files.
std::string verifyDetails(const ark::Result<ark::VaultCheckReport>& report) {
    // A stopped check is a successful result with a flag, so it is told apart before the problems
    // are counted; its count would cover only part of the vault. A complete check gives "0
    // problems", "1 problem" or "2 problems".
    if (!report) return "could not be verified";
    if (report->stopped) return "stopped before the end";
    const std::size_t problems = report->problems.size();
    return std::to_string(problems) + (problems == 1 ? " problem" : " problems");
}

QProgressDialog* showProgress(VaultApp& v, const std::shared_ptr<std::stop_source>& stop) {
    return ui::showStopProgress(
        &v.Window,
        {QStringLiteral("verifyProgress"), QStringLiteral("Verify Vault"),
         QStringLiteral("Verifying the vault..."), QStringLiteral("cancelVerifyButton")},
        [stop] { stop->request_stop(); });
}

}  // namespace

void verifyVault(VaultApp& v) {
    if (!sessionAllows(v, Needs::Administrator)) return;
    const SessionKey session(v.Keys);
    SessionKeysHolder::Snapshot key = session.get();
    // No key means there is nothing to check with, so this ends before a progress dialog appears.
    if (!key) return;

    // Shared between the cancel button and the background task, whose lifetimes are independent of
    // each other.
    auto stop = std::make_shared<std::stop_source>();
    const QPointer<QProgressDialog> progress = showProgress(v, stop);
    // Actor and stop token are taken here on the calling thread; the audit row thus names whoever
    // started the check, even if the session changes before it ends.
    ui::runLongInBackground([&v, key = std::move(key), session, stop, progress, actor = v.Actor(),
                             closing = v.StopToken()] {
        // Closing the window or ending the session stops the check as well.
        const std::stop_callback onClose(closing, [&stop] { stop->request_stop(); });
        ark::VaultCheckOptions options;
        options.workers = 2;
        options.stop = stop->get_token();
        // The captured references point into this task's own state, which lives until CheckVault
        // has returned. The dialog is captured by value because the posted update may run later.
        options.progress = [&v, &session, &stop, progress](int done, int total) {
            // The end of a session is noticed at the next progress report, not immediately.
            if (!session.lasts()) stop->request_stop();
            v.runOnUI([progress, done, total] {
                // The dialog may already be gone when a queued update arrives.
                if (!progress) return;
                progress->setMaximum(total);
                progress->setValue(done);
            });
        };
        auto report = ark::CheckVault(v.DB, *key, options);
        // Starts as an empty success, so a chain that was not examined does not look like an
        // error. It is verified only after a complete file check, as no report is shown otherwise.
        ark::Result<ark::AuditChainState> chain = ark::AuditChainState{};
        if (report && !report->stopped) chain = ark::VerifyAuditChain(v.DB, key->auditKey());
        // A stopped check is logged as VAULT_VERIFY with "stopped before the end"; the fail action
        // is kept for a check that returned an error.
        v.DB.LogAction(report ? "VAULT_VERIFY" : "VAULT_VERIFY_FAIL", verifyDetails(report), actor);
        v.runOnUI([&v, session, progress, report = std::move(report), chain = std::move(chain)] {
            // Comes before the session test, so the progress dialog disappears even when the
            // result is no longer shown.
            if (progress) progress->close();
            // The findings may name files, so they are not shown once the session that asked for
            // them is over.
            if (!session.lasts()) return;
            if (!report) {
                ui::showError(&v.Window, QStringLiteral("The vault could not be verified: %1")
                                             .arg(QString::fromStdString(report.error().message)));
                return;
            }
            // Must precede the chain test and the report: the counts are partial and the chain is
            // still its empty default.
            if (report->stopped) return;
            if (!chain) {
                ui::showError(&v.Window, QStringLiteral("The audit trail could not be verified: %1")
                                             .arg(QString::fromStdString(chain.error().message)));
                return;
            }
            showReport(v, *report, *chain);
        });
    });
}

}  // namespace arkwell
