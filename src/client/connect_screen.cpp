/*
 * Builds the screen that asks for a server address and a session key, and turns a press of Connect
 * into an open tunnel. The press goes through connectTo, which looks up the certificate pinned for
 * the address, to connectAccepting, which tries TLS. Success ends in enter, which hands the tunnel
 * to the app and shows the login screen. Failure goes to refuse, which shows an error or asks the
 * user, and the answer may start another attempt through connectAccepting or connectPlain.
 */
#include "client/connect_screen.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "client/busy_cursor.h"
#include "client/certificate_pins.h"
#include "client/channel_dialogs.h"
#include "client/client_app.h"
#include "client/login_screen.h"
#include "protocol/tunnel_client.h"
#include "protocol/tunnel_connect.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/screen_layout.h"

namespace client {

namespace {

QString failedBecause(const std::string& message) {
    return QStringLiteral("Connection Failed: ") + QString::fromStdString(message);
}

auto openChannel(const QString& address, const QString& key, ark::TunnelChannel channel,
                 const QString& pinnedFingerprint) {
    // A named local, so it lives until openTunnel has returned; an unnamed temporary would be gone
    // before the call began.
    const BusyCursor busy;
    return ark::openTunnel(address.toStdString(), key.toStdString(), channel,
                           pinnedFingerprint.toStdString());
}

// Both ways of connecting end here. opened is taken by value: the caller moves its result in and
// must not use it afterwards.
void enter(ClientApp& app, ark::OpenedTunnel opened, const QString& address, const QString& key) {
    // Copied before the next statement moves the fingerprint out of opened; the lines after it
    // still need the text.
    const QString fingerprint = QString::fromStdString(opened.fingerprint);
    app.setTunnel(std::move(opened.client), address, key, std::move(opened.fingerprint));
    // Any TLS service shows a certificate, the HTTPS one on another port of the server too: it is
    // kept only once the server has answered as a tunnel does.
    if (fingerprint != CertificatePins().pinned(address)) app.pinOnceAnswered(fingerprint);
    showLogin(app, fingerprint);
}

// Reached only from the question in refuse. It passes no pinned fingerprint and shows a failure
// itself instead of going back to refuse, so a failed plain attempt does not raise another
// question.
void connectPlain(ClientApp& app, const QString& address, const QString& key) {
    auto opened = openChannel(address, key, ark::TunnelChannel::Plain, {});
    if (!opened) {
        ui::showError(&app.Window, failedBecause(opened.error().message));
        return;
    }
    enter(app, std::move(*opened), address, key);
}

// Declared ahead because refuse and connectAccepting call each other: accepting a changed
// certificate starts a new attempt, which can be refused in its turn.
void connectAccepting(ClientApp& app, const QString& address, const QString& key,
                      const QString& certificate);

// Picks the answer to a failed TLS attempt by its kind. The switch has no default, so a kind
// without a case here would end the function with no message at all.
void refuse(ClientApp& app, const QString& address, const QString& key,
            const ark::TunnelConnectFailure& failure) {
    const CertificatePins pins;
    switch (failure.kind) {
        case ark::TunnelConnectFailure::Kind::CertificateChanged: {
            // Copied out of failure, which belongs to the caller's result and may be gone when the
            // user answers. The same value goes to the dialog and to the retry, so the answer
            // applies to the certificate that was displayed.
            const QString offered = QString::fromStdString(failure.offeredFingerprint);
            showCertificateChanged(
                &app.Window, address, pins.pinned(address), offered,
                [&app, address, key, offered] { connectAccepting(app, address, key, offered); });
            return;
        }
        case ark::TunnelConnectFailure::Kind::NoPrivateChannel:
            // Dropping TLS is what a machine in the middle would do.
            if (pins.answeredPrivately(address)) {
                ui::showError(&app.Window,
                              QStringLiteral("Connection Failed: this server answered over a "
                                             "private channel before and now offers none. It "
                                             "may be an impostor; no connection was made."));
                return;
            }
            // The plain attempt starts only if the dialog runs this callback. Address and key are
            // captured by value because this function may have returned by then.
            askPlainConnection(&app.Window,
                               [&app, address, key] { connectPlain(app, address, key); });
            return;
        case ark::TunnelConnectFailure::Kind::Failed:
            ui::showError(&app.Window, failedBecause(failure.message));
            return;
    }
}

// Over TLS, taking only certificate, or any one when it is empty (the first connection).
void connectAccepting(ClientApp& app, const QString& address, const QString& key,
                      const QString& certificate) {
    auto opened = openChannel(address, key, ark::TunnelChannel::Tls, certificate);
    if (!opened) {
        refuse(app, address, key, opened.error());
        return;
    }
    enter(app, std::move(*opened), address, key);
}

// The first certificate an address shows is trusted; later ones must match it.
void connectTo(ClientApp& app, const QString& address, const QString& key) {
    // Only emptiness is tested here; the form of the address and the length of the key are left to
    // openTunnel.
    if (address.isEmpty() || key.isEmpty()) {
        ui::showError(&app.Window, QStringLiteral("IP and Key are required"));
        return;
    }
    // The pin is looked up at each press, so one stored since the screen was built is used.
    connectAccepting(app, address, key, CertificatePins().pinned(address));
}

// What ended the last connection; hidden on the first run.
QLabel* messageLabel(const QString& message) {
    auto* label = new QLabel(message);
    label->setObjectName(QStringLiteral("connectMessage"));
    label->setWordWrap(true);
    // Lets the user select and copy the cause of the lost connection, with the mouse or from the
    // keyboard.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setContentsMargins(0, 0, 0, 8);  // the cause may take a few lines
    label->setVisible(!message.isEmpty());
    return label;
}

}  // namespace

void showConnect(ClientApp& app, const QString& message) {
    QLabel* heading = ui::boldLabel(QStringLiteral("REMOTE ACCESS"), 6);
    heading->setAlignment(Qt::AlignCenter);
    auto* addressLabel = new QLabel(QStringLiteral("Server Address"));
    QLineEdit* address =
        ui::namedEntry(QStringLiteral("serverAddress"), QStringLiteral("Server Address"));
    address->setText(app.lastAddress().isEmpty() ? QStringLiteral("localhost:9000")
                                                 : app.lastAddress());
    // The buddy link ties the label to its field, so that assistive technology can announce the
    // field by the label's text.
    addressLabel->setBuddy(address);
    auto* keyLabel = new QLabel(QStringLiteral("Session Key"));
    QLineEdit* key = ui::namedEntry(QStringLiteral("sessionKey"),
                                    QStringLiteral("Paste 64-char Ostrel Tunnel Key"));
    keyLabel->setBuddy(key);
    key->setText(app.lastKey());
    QPushButton* connectButton =
        ui::namedButton(QStringLiteral("connectButton"), QStringLiteral("Connect"));
    connectButton->setIcon(QApplication::style()->standardIcon(QStyle::SP_DialogOkButton));

    auto* gap = new QWidget;
    gap->setFixedHeight(12);
    QWidget* screen = ui::centredColumn(
        {heading, gap, messageLabel(message), addressLabel, address, keyLabel, key, connectButton},
        460);
    // The fields are read at the press, and text() returns copies that last through connectTo even
    // if the login screen replaces this one. With screen as the context object the connection ends
    // with it, so the captured field pointers are not used after that.
    QObject::connect(connectButton, &QPushButton::clicked, screen,
                     [&app, address, key] { connectTo(app, address->text(), key->text()); });
    app.Window.setContent(screen);
    // The file browser's drop handler outlives its screen. If it stayed installed, files dropped
    // here would still go to the batch upload.
    app.Window.clearDropHandler();
}

}  // namespace client
