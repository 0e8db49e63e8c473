/*
 * Builds the login form and carries out the login over the connection that is already open.
 * showLogin puts the form into the window and ties its button to logIn, which works on the entries
 * as they stand at the click. On success logIn stores the role and the login in app and goes on to
 * the file browser; on failure it shows the error and returns.
 */
#include "client/login_screen.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "client/channel_dialogs.h"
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
    // The exchange borrows typed and name by reference, so both are moved away only after its
    // result is in.
    ark::SecretBytes typed = ui::utf8Secret(password);
    std::string name = username.toStdString();
    auto role = app.exchangeNow(
        [&](ark::TunnelClient& tunnel) { return tunnel.login(name, ui::asText(typed)); });
    if (!role) {
        ui::showError(&app.Window, QString::fromStdString(role.error().message));
        return;
    }
    // The role and the login are stored before showFiles builds the next screen. name and typed
    // are given up here and must not be read afterwards.
    app.MyRole = std::move(*role);
    app.keepLogin(std::move(name), std::move(typed));
    showFiles(app);
}

// Selectable, so that the user can copy the fingerprint to compare it with the operator's.
QLabel* channelLabel(const QString& fingerprint) {
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("channelInfo"));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (fingerprint.isEmpty()) {
        label->setText(
            QStringLiteral("This session is not private: anyone holding the session key can "
                           "read it."));
        label->setAccessibleName(label->text());
        return label;
    }
    label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    label->setText(QStringLiteral("Server certificate SHA-256:\n") + fingerprintLines(fingerprint));
    // The accessible name carries the fingerprint as it came in, without the line breaking done
    // for the visible text.
    label->setAccessibleName(QStringLiteral("Server certificate SHA-256: ") + fingerprint);
    return label;
}

}  // namespace

void showLogin(ClientApp& app, const QString& certificateFingerprint) {
    QLabel* heading = ui::boldLabel(QStringLiteral("AUTHENTICATION"), 6);
    heading->setAlignment(Qt::AlignCenter);
    QLineEdit* username =
        ui::namedEntry(QStringLiteral("loginUsername"), QStringLiteral("Username"));
    QLineEdit* password =
        ui::namedEntry(QStringLiteral("loginPassword"), QStringLiteral("Password"));
    password->setEchoMode(QLineEdit::Password);
    QPushButton* login = ui::namedButton(QStringLiteral("loginButton"), QStringLiteral("Login"));

    const auto gap = [] {
        // A new widget per call, because a widget can stand in just one place of a layout and the
        // column has two gaps.
        auto* space = new QWidget;
        space->setFixedHeight(12);
        return space;
    };
    QWidget* screen = ui::centredColumn(
        {heading, gap(), username, password, login, gap(), channelLabel(certificateFingerprint)},
        360);
    // With screen as the context, the connection ends when the screen is destroyed, so the
    // captured entries are not used after it.
    QObject::connect(login, &QPushButton::clicked, screen, [&app, username, password] {
        logIn(app, username->text(), password->text());
    });
    app.Window.setContent(screen);
    username->setFocus();
}

}  // namespace client
