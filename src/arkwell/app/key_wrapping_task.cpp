/*
 * Runs the given wrapping on a background task while a modal loading dialog is up, then reports on
 * the UI thread if the holder still has the same keys.
 */
#include "arkwell/app/key_wrapping_task.h"

#include "arkwell/app/vault_app.h"
#include "ui_common/message_dialogs.h"

namespace arkwell {

void runKeyWrapping(VaultApp& v, KeyWrapping wrap, std::function<void()> onSuccess) {
    SessionKeysHolder::Snapshot key = v.Keys.snapshot();
    if (!key) return;
    auto hide = v.ShowLoading(QStringLiteral("Deriving key..."));
    ui::runInBackground([&v, hide, key, wrap = std::move(wrap), onSuccess = std::move(onSuccess)] {
        // The captured snapshot keeps the keys alive here even if a logout empties the holder
        // meanwhile.
        ark::Status wrapped = wrap(*key);
        v.runOnUI([&v, hide, key, onSuccess, wrapped = std::move(wrapped)] {
            // Comes before the session test, so the dialog also closes when the result is dropped.
            hide();
            // A logout (and perhaps another login) meanwhile: this result belongs to no one.
            if (v.Keys.snapshot() != key) return;
            if (!wrapped) {
                ui::showError(&v.Window, QString::fromStdString(wrapped.error().message));
                return;
            }
            onSuccess();
        });
    });
}

}  // namespace arkwell
