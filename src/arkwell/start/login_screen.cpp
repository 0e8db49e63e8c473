/*
 * Draws the login screen and turns a typed name and password into a session. ShowLogin frames the
 * form that createLoginForm builds; the form's unlock button or Return in the password field
 * passes the input to unlock, which authenticates in a background task and hands the outcome to
 * runOnUI. There a failure ends in an error box and a log entry, while a success begins the
 * session before it logs and shows the dashboard.
 */
#include "arkwell/start/login_screen.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "arkwell/app/vault_app.h"
#include "arkwell/dashboard/dashboard.h"
#include "arkwell/start/main_menu.h"
#include "arkwell/start/recovery_screen.h"
#include "core/catalogue/account_name.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/screen_layout.h"
#include "ui_common/typed_secret.h"

namespace arkwell {

namespace {

// Every failure reads the same, so the screen tells nobody which names exist.
void unlock(VaultApp& v, std::string username, ark::SecretBytes password) {
    // The handle is copied into both lambdas and called first in the UI callback, so the loading
    // notice is gone before an error or the dashboard appears.
    auto hide = v.ShowLoading(QStringLiteral("Authenticating..."));
    // The task owns the name and password, since this call returns before it runs to its end; v is
    // only referenced and must outlive it.
    runInBackground([&v, hide, username = std::move(username), password = std::move(password)] {
        auto unlocked = v.DB.Authenticate(username, ui::asText(password));
        v.runOnUI([&v, hide, username, unlocked = std::move(unlocked)]() mutable {
            hide();
            if (!unlocked) {
                ui::showError(&v.Window, QStringLiteral("Invalid credentials"));
                v.DB.LogAction("LOGIN_FAIL", "Failed login", ark::auditedName(username));
                return;
            }
            // The keys and the credential are moved out, but the user is passed on intact because
            // the log entry below still reads its name.
            v.BeginSession(std::move(unlocked->keys), unlocked->user,
                           std::move(unlocked->credential));
            v.DB.LogAction("LOGIN", "Success", unlocked->user.Username);
            ShowDashboard(v);
        });
    });
}

}  // namespace

QWidget* createLoginForm(VaultApp& v) {
    auto* username = new QLineEdit;
    username->setObjectName(QStringLiteral("loginUsername"));
    username->setPlaceholderText(QStringLiteral("Username"));
    auto* password = new QLineEdit;
    password->setObjectName(QStringLiteral("loginPassword"));
    password->setPlaceholderText(QStringLiteral("Password"));
    password->setEchoMode(QLineEdit::Password);

    QPushButton* unlockButton =
        ui::namedButton(QStringLiteral("unlockButton"), QStringLiteral("Unlock Vault"));
    unlockButton->setIcon(QApplication::style()->standardIcon(QStyle::SP_ArrowRight));
    QPushButton* recovery =
        ui::namedButton(QStringLiteral("recoveryButton"), QStringLiteral("Megakey Recovery"));
    recovery->setIcon(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
    QPushButton* back =
        ui::namedButton(QStringLiteral("backToMenuButton"), QStringLiteral("Back to Menu"));

    QWidget* form = ui::verticalBox(
        {username, password, unlockButton, ui::separator(), recovery, ui::separator(), back});

    // An empty field makes this a silent no-op; a name of one space counts as filled and goes on
    // to authentication.
    const auto tryUnlock = [&v, username, password] {
        if (username->text().isEmpty() || password->text().isEmpty()) return;
        unlock(v, username->text().toStdString(), ui::utf8Secret(password->text()));
    };
    QObject::connect(unlockButton, &QPushButton::clicked, form, tryUnlock);
    QObject::connect(password, &QLineEdit::returnPressed, form, tryUnlock);
    QObject::connect(recovery, &QPushButton::clicked, form, [&v] { ShowRecoveryDialog(v); });
    QObject::connect(back, &QPushButton::clicked, form, [&v] { showMainMenu(v); });
    return form;
}

// Without a message the column holds four items; with one, the text becomes a fifth between
// heading and form.
void ShowLogin(VaultApp& v, const QString& message) {
    QLabel* title = ui::boldLabel(QStringLiteral("Corvane Vault"), 6);
    title->setAlignment(Qt::AlignCenter);
    auto* version = new QLabel(QStringLiteral("5.0.0-Refactored"));
    version->setAlignment(Qt::AlignCenter);
    auto* heading = new QLabel(QStringLiteral("Secure Login"));
    heading->setAlignment(Qt::AlignLeft);

    QWidget* form = createLoginForm(v);
    QWidget* screen = nullptr;
    if (message.isEmpty()) {
        screen = ui::centredColumn({title, version, heading, form}, 320);
    } else {
        auto* why = new QLabel(message);
        why->setObjectName(QStringLiteral("loginMessage"));
        why->setWordWrap(true);
        screen = ui::centredColumn({title, version, heading, why, form}, 320);
    }
    v.Window.setContent(screen);
    // A handler set by an earlier screen would otherwise still receive files dropped here.
    v.Window.clearDropHandler();
    v.Window.show();
}

}  // namespace arkwell
