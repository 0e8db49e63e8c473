/*
 * Opens a session from a Megakey file in place of a name and password. The load button runs
 * loadMegakey, which has a file chosen and read, then recover, which obtains the vault's keys in a
 * background task and takes the outcome to runOnUI. The session has to begin before the log entry,
 * which names v.Actor(), and before the dashboard.
 */
#include "arkwell/start/recovery_screen.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "arkwell/app/vault_app.h"
#include "arkwell/dashboard/dashboard.h"
#include "arkwell/start/login_screen.h"
#include "core/catalogue/grant_limit.h"
#include "server/server_mode.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/screen_layout.h"

namespace arkwell {

namespace {

// A session begun here carries no credential, unlike one from the login form.
void recover(VaultApp& v, ark::SecretBytes megakey) {
    auto hide = v.ShowLoading(QStringLiteral("Decrypting..."));
    // Shared, not copied: the task function may be copied, the key bytes should not be.
    auto key = std::make_shared<ark::SecretBytes>(std::move(megakey));
    runInBackground([&v, hide, key] {
        auto keys = v.DB.RecoverWithMegakey(*key);
        v.runOnUI([&v, hide, keys = std::move(keys)]() mutable {
            hide();
            if (!keys) {
                // No session has begun at this point, so the entry uses a fixed name for the
                // actor.
                v.DB.LogAction("MEGAKEY_RECOVERY_FAIL", "Megakey refused", "anonymous");
                ui::showError(&v.Window, QString::fromStdString(keys.error().message));
                return;
            }
            // The Megakey belongs to no account: the session runs as the built-in administrator.
            v.BeginSession(std::move(*keys), ark::User{"admin", "admin", ark::kMegakeyAdminLevel},
                           std::nullopt);
            v.DB.LogAction("MEGAKEY_RECOVERY", "Megakey", v.Actor());
            ShowDashboard(v);
        });
    });
}

void loadMegakey(VaultApp& v) {
    v.Files().openFile(&v.Window, [&v](std::optional<QString> path) {
        if (!path) return;
        // An unreadable file counts as one of the wrong size.
        auto megakey = ark::readMegakeyFile(QFile::encodeName(*path).toStdString());
        // Settled before the background task starts, so recover is called only with a key that
        // readMegakeyFile accepted.
        if (!megakey) {
            ui::showError(&v.Window, QStringLiteral("invalid key size"));
            return;
        }
        recover(v, std::move(*megakey));
    });
}

}  // namespace

void ShowRecoveryDialog(VaultApp& v) {
    auto* heading = new QLabel(QStringLiteral("Load 1MB Key"));
    QPushButton* load = ui::namedButton(QStringLiteral("loadMegakeyButton"),
                                        QStringLiteral("Load recovery_megakey.bin"));
    QPushButton* cancel =
        ui::namedButton(QStringLiteral("cancelRecoveryButton"), QStringLiteral("Cancel"));
    QObject::connect(load, &QPushButton::clicked, load, [&v] { loadMegakey(v); });
    QObject::connect(cancel, &QPushButton::clicked, cancel, [&v] { ShowLogin(v); });

    v.Window.setContent(ui::centredColumn({heading, load, cancel}, 320));
}

}  // namespace arkwell
