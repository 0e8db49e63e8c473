#include <QApplication>
#include <cstdlib>

#include "client/client_app.h"
#include "client/connect_screen.h"
#include "ui_common/theme.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    client::nameApplication();
    ui::applyDarkTheme(app);

    client::ClientWindow window;
    client::ClientApp remote(app, window, std::make_unique<ui::QtFilePicker>());
    client::showConnect(remote);
    window.show();
    const int status = app.exec();
    // A transfer stuck in a local read must not keep the closed window's process alive; the
    // application's own clean-up would wait for it without end.
    if (!remote.shutDown()) std::_Exit(status);
    return status;
}
