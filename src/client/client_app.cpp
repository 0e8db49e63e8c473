#include "client/client_app.h"

#include <QApplication>

#include "protocol/tunnel_client.h"

namespace client {

void nameApplication() {
    QApplication::setApplicationName(QStringLiteral("Corvane Remote Client"));
    QApplication::setOrganizationName(QStringLiteral("Corvane"));
    QApplication::setOrganizationDomain(QStringLiteral("corvane.arkwell"));
    QGuiApplication::setDesktopFileName(QStringLiteral("arkwell-client"));
}

ClientWindow::ClientWindow()
    : ui::MainWindow(QStringLiteral("Corvane Remote Client"), QSize(800, 600)) {}

ClientApp::ClientApp(QApplication& app, ui::MainWindow& window,
                     std::unique_ptr<ui::FilePicker> picker)
    : App(app), Window(window), picker_(std::move(picker)) {}

ClientApp::~ClientApp() {
    shutDown();
}

void ClientApp::setTunnel(std::unique_ptr<ark::TunnelClient> tunnel) {
    tunnel_ = std::move(tunnel);
}

void ClientApp::shutDown() {
    if (tunnel_) tunnel_->close();
    // Transfers hold the tunnel and this record by reference.
    ui::waitForBackgroundWork();
}

bool ClientApp::transferRunning() const {
    return tunnel_->busy();
}

QObject* ClientApp::uiContext() const {
    return &App;
}

}  // namespace client
