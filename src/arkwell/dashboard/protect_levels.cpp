/*
 * Carries the switch to per-level keys from the explanation dialog to the result message. Control
 * runs through the explanation, the Megakey picker and a background task, each started from the
 * callback of the step before, and the rights are tested again once a file is picked. The task
 * touches widgets only through v.runOnUI. One shared stop source gathers the Cancel button, the
 * closing window and an ended session into a single stop request.
 */
#include "arkwell/dashboard/protect_levels.h"

#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <memory>
#include <stop_token>

#include "arkwell/app/custom_dialogs.h"
#include "arkwell/app/session_check.h"
#include "arkwell/app/vault_app.h"
#include "core/keys/conversion_run.h"
#include "core/keys/level_keys.h"
#include "server/server_mode.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/stop_progress.h"

namespace arkwell {

namespace {

const QString kProtectLevelsTitle = QStringLiteral("Protect Levels with Keys");

// Only a count of exactly 1 takes the singular: 0 gives "0 files", 1 gives "1 file".
QString convertedFilesText(std::int64_t count) {
    return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

// An unfinished run with 3 of 10 converted opens with "3 of 10 files converted." and gets the
// request to run again; a finished one names the converted count alone. The notes on failures,
// owed work and the account are tested separately, so several can stand in one message.
QString conversionResultText(const ark::ConversionOutcome& outcome, bool accountWaits) {
    const ark::ConversionReport& report = outcome.report;
    QString text = report.finished
                       ? QStringLiteral("Levels are now protected with keys: %1 converted.")
                             .arg(convertedFilesText(report.converted))
                       : QStringLiteral("%1 of %2 converted.")
                             .arg(report.converted)
                             .arg(convertedFilesText(report.total));
    // Not tied to finished: a run that reached its end can still list files it left alone.
    if (!report.failures.empty()) {
        text += QStringLiteral("\n\nLeft in the original format:");
        for (const std::string& failure : report.failures) {
            text += QStringLiteral("\n• ") + QString::fromStdString(failure);
        }
    }
    if (!report.finished) {
        text += QStringLiteral("\n\nRun Protect Levels with Keys... again to finish the job.");
    }
    if (!outcome.owedWorkError.empty()) {
        text += QStringLiteral("\n\nOwed key work is left for the next unlock: %1")
                    .arg(QString::fromStdString(outcome.owedWorkError));
    }
    if (accountWaits) {
        text += QStringLiteral("\n\nYour account gets its keys at your next login.");
    }
    return text;
}

void showConversionResult(
    VaultApp& v, const std::expected<ark::ConversionOutcome, ark::ConversionFailure>& outcome) {
    // An error is worded by whether the run had started. A run that ended early but returned an
    // outcome takes the path below and reports its counts.
    if (!outcome) {
        const QString why = QString::fromStdString(outcome.error().message);
        ui::showError(&v.Window,
                      outcome.error().started
                          ? QStringLiteral("The conversion stopped: %1").arg(why)
                          : QStringLiteral("The conversion could not start: %1").arg(why));
        return;
    }
    // The Megakey's built-in administrator has no account to convert.
    ui::showInfo(&v.Window, kProtectLevelsTitle,
                 conversionResultText(*outcome, v.LoginCredential.has_value()));
}

// The cancel handler holds its own reference to the stop source, so a press stays valid even if
// the background task has already let go of its reference.
QProgressDialog* showConversionProgress(VaultApp& v,
                                        const std::shared_ptr<std::stop_source>& stop) {
    return ui::showStopProgress(
        &v.Window,
        {QStringLiteral("protectLevelsProgress"), kProtectLevelsTitle,
         QStringLiteral("Checking the Megakey..."), QStringLiteral("cancelProtectLevelsButton")},
        [stop] { stop->request_stop(); });
}

void convertWithMegakey(VaultApp& v, std::shared_ptr<ark::SecretBytes> megakey,
                        std::function<void()> ended) {
    auto stop = std::make_shared<std::stop_source>();
    // The QPointer turns null when the dialog is deleted, which lets callbacks that arrive late
    // test it first.
    const QPointer<QProgressDialog> progress = showConversionProgress(v, stop);
    const SessionKey session(v.Keys);
    // Key snapshot, actor and stop token are taken here, before the task runs, so it works with
    // the state of the session that started it. The lambda is mutable because it resets its
    // captured keys before the result is shown.
    ui::runLongInBackground([&v, megakey = std::move(megakey), session, stop, progress,
                             ended = std::move(ended), keys = v.Keys.snapshot(), actor = v.Actor(),
                             closing = v.StopToken()]() mutable {
        // If closing was already requested, the callback runs at once in this constructor; its
        // destructor unregisters it before the task's stop source can go away.
        const std::stop_callback onClose(closing, [&stop] { stop->request_stop(); });
        ark::ConversionRun run{.actor = actor, .stop = stop->get_token(), .progress = {}};
        // session and stop are borrowed by reference, which holds because run lives inside this
        // task. The lambda queued for the UI may run later, so it takes progress, done and total
        // by value.
        run.progress = [&v, &session, &stop, progress](std::int64_t done, std::int64_t total) {
            // An ended session is noticed only when progress is reported, and is turned into the
            // same stop request that Cancel makes.
            if (!session.lasts()) stop->request_stop();
            v.runOnUI([progress, done, total] {
                ui::showStopProgressCount(progress, QStringLiteral("Converting files"), done,
                                          total);
            });
        };
        auto outcome = ark::ProtectLevels(v.DB, *megakey, keys ? keys->masterKey() : nullptr, run);
        // The Megakey's bytes are wiped here, not when the dialogs close.
        megakey.reset();
        // Drops the task's hold on the session's keys as well, so an open result dialog does not
        // prolong it.
        keys.reset();
        v.runOnUI([&v, session, progress, ended, outcome = std::move(outcome)] {
            // Comes before the session check, so the progress dialog goes even when the session is
            // over and neither the result nor ended follows.
            if (progress) progress->close();
            if (!session.lasts()) return;
            showConversionResult(v, outcome);
            ended();
        });
    });
}

void askForMegakey(VaultApp& v, std::function<void()> ended) {
    v.Files().openFile(&v.Window, [&v, ended = std::move(ended)](std::optional<QString> path) {
        // The session may have changed while the picker was open, so both tests are repeated; a
        // dismissed picker gives no path and ends here quietly.
        if (!path || !sessionAllows(v, Needs::Administrator) || !mayProtectLevels(v)) return;
        auto megakey = ark::readMegakeyFile(QFile::encodeName(*path).toStdString());
        if (!megakey) {
            ui::showError(&v.Window, QString::fromStdString(megakey.error().message));
            return;
        }
        convertWithMegakey(v, std::make_shared<ark::SecretBytes>(std::move(*megakey)), ended);
    });
}

}  // namespace

// Testing CurrentUser first guards the two dereferences after it, so a session without a user is
// refused.
bool mayProtectLevels(const VaultApp& v) {
    return v.CurrentUser && v.CurrentUser->Role == "admin" &&
           ark::AccountStep(v.CurrentUser->AccessLevel) == ark::kTopStep;
}

void protectLevels(VaultApp& v, std::function<void()> ended) {
    if (!mayProtectLevels(v) || !sessionAllows(v, Needs::Administrator)) return;
    auto* explanation = new QLabel(QStringLiteral(
        "Every file and file name is sealed anew under the key of its level, so that an "
        "account's password opens only the levels it holds, even for someone who copies the "
        "vault folder.\n\nEach file is read and written once, which takes a while in a large "
        "vault; the vault stays in use meanwhile. You need the vault's Megakey file, and a "
        "cancelled run can be finished later."));
    explanation->setObjectName(QStringLiteral("protectLevelsExplanation"));
    explanation->setWordWrap(true);
    explanation->setMinimumWidth(420);
    // Only this callback leads on to the picker and carries ended; unless it runs, no conversion
    // starts and ended is not called.
    showCustomConfirm(&v.Window, QStringLiteral("protectLevelsDialog"), kProtectLevelsTitle,
                      QStringLiteral("Choose Megakey..."), QStringLiteral("Cancel"), explanation,
                      [&v, ended = std::move(ended)] { askForMegakey(v, ended); });
}

}  // namespace arkwell
