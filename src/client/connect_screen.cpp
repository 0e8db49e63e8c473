#include "client/connect_screen.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "client/busy_cursor.h"
#include "client/client_app.h"
#include "client/login_screen.h"
#include "protocol/tunnel_client.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/screen_layout.h"

namespace client {

namespace {

void connectTo(ClientApp& app, const QString& address, const QString& key) {
    if (address.isEmpty() || key.isEmpty()) {
        ui::showError(&app.Window, QStringLiteral("IP and Key are required"));
        return;
    }
    auto tunnel = [&] {
        const BusyCursor busy;
        return ark::connectTunnel(address.toStdString(), key.toStdString());
    }();
    if (!tunnel) {
        ui::showError(&app.Window, QStringLiteral("Connection Failed: ") +
                                       QString::fromStdString(tunnel.error().message));
        return;
    }
    app.setTunnel(std::move(*tunnel));
    showLogin(app);
}

}  // namespace

void showConnect(ClientApp& app) {
    QLabel* heading = ui::boldLabel(QStringLiteral("REMOTE ACCESS"), 6);
    heading->setAlignment(Qt::AlignCenter);
    auto* addressLabel = new QLabel(QStringLiteral("Server Address"));
    QLineEdit* address =
        ui::namedEntry(QStringLiteral("serverAddress"), QStringLiteral("Server Address"));
    address->setText(QStringLiteral("localhost:9000"));
    addressLabel->setBuddy(address);
    auto* keyLabel = new QLabel(QStringLiteral("Session Key"));
    QLineEdit* key = ui::namedEntry(QStringLiteral("sessionKey"),
                                    QStringLiteral("Paste 64-char Ostrel Tunnel Key"));
    keyLabel->setBuddy(key);
    QPushButton* connectButton =
        ui::namedButton(QStringLiteral("connectButton"), QStringLiteral("Connect"));
    connectButton->setIcon(QApplication::style()->standardIcon(QStyle::SP_DialogOkButton));

    auto* gap = new QWidget;
    gap->setFixedHeight(12);
    QWidget* screen =
        ui::centredColumn({heading, gap, addressLabel, address, keyLabel, key, connectButton}, 460);
    QObject::connect(connectButton, &QPushButton::clicked, screen,
                     [&app, address, key] { connectTo(app, address->text(), key->text()); });
    app.Window.setContent(screen);
    app.Window.clearDropHandler();
}

}  // namespace client
