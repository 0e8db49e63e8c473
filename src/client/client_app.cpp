#include "client/client_app.h"

#include <QApplication>
#include <QDialog>

#include "client/certificate_pins.h"
#include "client/connect_screen.h"
#include "client/file_browser.h"
#include "protocol/tunnel_client.h"
#include "protocol/tunnel_connect.h"
#include "ui_common/typed_secret.h"

namespace client {

void nameApplication() {
    QApplication::setApplicationName(QStringLiteral("Corvane Remote Client"));
    QApplication::setOrganizationName(QStringLiteral("Corvane"));
    QApplication::setOrganizationDomain(QStringLiteral("corvane.arkwell"));
    QGuiApplication::setDesktopFileName(QStringLiteral("arkwell-client"));
}

ClientWindow::ClientWindow()
    : ui::MainWindow(QStringLiteral("Corvane Remote Client"), QSize(800, 600), kMinimumSize) {}

ClientApp::ClientApp(QApplication& app, ui::MainWindow& window,
                     std::unique_ptr<ui::FilePicker> picker)
    : App(app), Window(window), picker_(std::move(picker)) {}

ClientApp::~ClientApp() {
    shutDown();
}

void ClientApp::setTunnel(std::unique_ptr<ark::TunnelClient> tunnel, QString address, QString key,
                          std::string fingerprint) {
    address_ = std::move(address);
    key_ = std::move(key);
    pendingPin_.clear();
    fingerprint_ = std::move(fingerprint);
    watch(std::move(tunnel));
}

void ClientApp::pinOnceAnswered(QString fingerprint) {
    pendingPin_ = std::move(fingerprint);
}

void ClientApp::pinIfAnswered() {
    if (pendingPin_.isEmpty() || !tunnel_ || !tunnel_->hasAnswered()) return;
    CertificatePins().trust(address_, pendingPin_);
    pendingPin_.clear();
}

void ClientApp::watch(std::unique_ptr<ark::TunnelClient> tunnel) {
    tunnel_ = std::move(tunnel);
    tunnel_->watchIdleClose(
        [context = uiContext(), alive = std::weak_ptr(alive_), watched = std::weak_ptr(tunnel_)] {
            ui::runOnUI(context, [alive, watched] {
                const auto app = alive.lock();
                const auto tunnel = watched.lock();
                if (app && tunnel) (*app)->checkConnection(tunnel);
            });
        });
}

void ClientApp::keepLogin(std::string username, ark::SecretBytes password) {
    username_ = std::move(username);
    password_ = std::move(password);
}

bool ClientApp::isConnected() const {
    return tunnel_ && tunnel_->isOpen();
}

void ClientApp::checkConnection(const std::shared_ptr<ark::TunnelClient>& used) {
    if (!used || used != tunnel_) return;
    const auto lost = used->lostError();
    if (!lost) return;
    loseSession(lost->message);
}

void ClientApp::loseSession(const std::string& reason) {
    leaveSession(QStringLiteral("The connection to %1 was lost: %2")
                     .arg(address_, QString::fromStdString(reason)));
}

void ClientApp::logOut(const QString& why) {
    if (!tunnel_) return;
    tunnel_->close();
    leaveSession(why);
}

void ClientApp::reopen() {
    if (!tunnel_) return;
    tunnel_->close();
    const BusyCursor busy;
    const auto channel = fingerprint_.empty() ? ark::TunnelChannel::Plain : ark::TunnelChannel::Tls;
    auto opened =
        ark::openTunnel(address_.toStdString(), key_.toStdString(), channel, fingerprint_);
    if (!opened) {
        loseSession(opened.error().message);
        return;
    }
    auto role = opened->client->login(username_, ui::asText(password_));
    if (!role) {
        loseSession(role.error().message);
        return;
    }
    watch(std::move(opened->client));
    // The account may have changed meanwhile: the browser follows its rights.
    const bool sameRole = *role == MyRole;
    MyRole = std::move(*role);
    if (!sameRole) showFiles(*this);
}

void ClientApp::leaveSession(const QString& why) {
    tunnel_.reset();
    MyRole.clear();
    fingerprint_.clear();
    username_.clear();
    password_ = ark::SecretBytes();
    // Dialogs of the session would act on a connection that is gone.
    for (QDialog* dialog : Window.findChildren<QDialog*>()) {
        if (dialog->isVisible()) dialog->close();
    }
    showConnect(*this, why);
}

bool ClientApp::shutDown() {
    stopping_.request_stop();
    if (tunnel_) tunnel_->close();
    // Transfers hold this record by reference. A transfer can only still be running here when a
    // local read hangs; the window closes all the same.
    constexpr int kDeadlineMs = 5000;
    return ui::waitForBackgroundWork(QDeadlineTimer(kDeadlineMs));
}

QObject* ClientApp::uiContext() const {
    return &App;
}

}  // namespace client
