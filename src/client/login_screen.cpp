#include "client/login_screen.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "client/client_app.h"
#include "client/file_browser.h"
#include "protocol/tunnel_client.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/screen_layout.h"
#include "ui_common/typed_secret.h"

namespace client {

namespace {

// A failure keeps the screen and its entries, so the user can retry on the same connection.
void logIn(ClientApp& app, const QString& username, const QString& password) {
    const ark::SecretBytes typed = ui::utf8Secret(password);
    auto role = app.exchangeNow([&](ark::TunnelClient& tunnel) {
        return tunnel.login(username.toStdString(), ui::asText(typed));
    });
    if (!role) {
        ui::showError(&app.Window, QString::fromStdString(role.error().message));
        return;
    }
    app.MyRole = std::move(*role);
    showFiles(app);
}

}  // namespace

void showLogin(ClientApp& app) {
    QLabel* heading = ui::boldLabel(QStringLiteral("AUTHENTICATION"), 6);
    heading->setAlignment(Qt::AlignCenter);
    QLineEdit* username =
        ui::namedEntry(QStringLiteral("loginUsername"), QStringLiteral("Username"));
    QLineEdit* password =
        ui::namedEntry(QStringLiteral("loginPassword"), QStringLiteral("Password"));
    password->setEchoMode(QLineEdit::Password);
    QPushButton* login = ui::namedButton(QStringLiteral("loginButton"), QStringLiteral("Login"));

    auto* gap = new QWidget;
    gap->setFixedHeight(12);
    QWidget* screen = ui::centredColumn({heading, gap, username, password, login}, 360);
    QObject::connect(login, &QPushButton::clicked, screen, [&app, username, password] {
        logIn(app, username->text(), password->text());
    });
    app.Window.setContent(screen);
    username->setFocus();
}

}  // namespace client
