/*
 * Locks the session once the idle watch fires: the event is logged, then open dialogs are closed,
 * file names wiped and the login screen shown with the reason.
 */
#include "arkwell/app/idle_lock.h"

#include <QDialog>

#include "arkwell/app/vault_app.h"
#include "arkwell/dashboard/file_list_model.h"
#include "arkwell/start/login_screen.h"

namespace arkwell {

IdleLock::IdleLock(VaultApp& v, int minutes) {
    QObject::connect(
        &watch_, &ui::IdleWatch::idle, &watch_, [&v, minutes, why = ui::lockedMessage(minutes)] {
            // Logged before lockSession clears the session, and only if there is one to lock. The
            // lambda holds v by reference, so v must outlive the watch.
            if (v.CurrentUser && v.Keys.isSet()) {
                v.DB.LogAction(
                    "AUTO_LOCK",
                    "after " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes"),
                    v.Actor());
            }
            lockSession(v, why);
        });
    watch_.setInterval(std::chrono::minutes(minutes));
}

void lockSession(VaultApp& v, const QString& why) {
    if (!v.CurrentUser || !v.Keys.isSet()) return;
    // Dialogs of the session (progress included) would stay over the login screen.
    for (QDialog* dialog : v.Window.findChildren<QDialog*>()) {
        // Rejected ends a confirm dialog without running its onConfirm, which hangs on the confirm
        // button alone.
        if (dialog->isVisible()) dialog->done(QDialog::Rejected);
    }
    for (FileListModel* model : v.Window.findChildren<FileListModel*>()) model->wipeNames();
    v.ClearMemory();
    ShowLogin(v, why);
}

}  // namespace arkwell
