#include "client/client_app.h"

#include <QApplication>
#include <QDialog>

#include "client/connect_screen.h"
#include "protocol/tunnel_client.h"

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

void ClientApp::setTunnel(std::unique_ptr<ark::TunnelClient> tunnel, QString address, QString key) {
    tunnel_ = std::move(tunnel);
    address_ = std::move(address);
    key_ = std::move(key);
}

bool ClientApp::isConnected() const {
    return tunnel_ && tunnel_->isOpen();
}

void ClientApp::checkConnection(const std::shared_ptr<ark::TunnelClient>& used) {
    if (!used || used != tunnel_) return;
    const auto lost = used->lostError();
    if (!lost) return;
    leaveSession(QStringLiteral("The connection to %1 was lost: %2")
                     .arg(address_, QString::fromStdString(lost->message)));
}

void ClientApp::logOut(const QString& why) {
    if (!tunnel_) return;
    tunnel_->close();
    leaveSession(why);
}

void ClientApp::leaveSession(const QString& why) {
    tunnel_.reset();
    MyRole.clear();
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
