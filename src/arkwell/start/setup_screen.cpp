/*
 * Creates the first administrator and passes the resulting Megakey to its dialog. ShowSetup
 * collects the name and password; initialize runs the setup in a background task and then shows
 * either the error or the dialog through runOnUI.
 */
#include "arkwell/start/setup_screen.h"

#include <QLineEdit>
#include <QPushButton>

#include "arkwell/app/vault_app.h"
#include "arkwell/start/megakey_dialog.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/screen_layout.h"
#include "ui_common/typed_secret.h"

namespace arkwell {

namespace {

// The input goes to the database call as typed, and an error is shown in that call's own words.
void initialize(VaultApp& v, std::string username, ark::SecretBytes password) {
    auto hide = v.ShowLoading(QStringLiteral("Generating..."));
    runInBackground([&v, hide, username = std::move(username), password = std::move(password)] {
        auto megakey = v.DB.SetupFirstAdminWithMegakey(username, ui::asText(password));
        v.runOnUI([&v, hide, megakey = std::move(megakey)]() mutable {
            hide();
            if (!megakey) {
                ui::showError(&v.Window, QString::fromStdString(megakey.error().message));
                return;
            }
            // Moved, not copied, which is why the callback is mutable; the dialog then decides how
            // long the key lives.
            showMegakeyDialog(v, std::move(*megakey));
        });
    });
}

}  // namespace

void ShowSetup(VaultApp& v) {
    auto* username = new QLineEdit(QStringLiteral("admin"));
    username->setObjectName(QStringLiteral("setupUsername"));
    auto* password = new QLineEdit;
    password->setObjectName(QStringLiteral("setupPassword"));
    password->setEchoMode(QLineEdit::Password);
    QPushButton* start =
        ui::namedButton(QStringLiteral("initializeButton"), QStringLiteral("Initialize"));
    QObject::connect(start, &QPushButton::clicked, start, [&v, username, password] {
        initialize(v, username->text().toStdString(), ui::utf8Secret(password->text()));
    });

    v.Window.setContent(ui::centredColumn({username, password, start}, 320));
}

}  // namespace arkwell
