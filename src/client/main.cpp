#include <QApplication>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/client_app.h"
#include "client/connect_screen.h"
#include "client/idle_lock.h"
#include "ui_common/lock_after_option.h"
#include "ui_common/theme.h"
#include "version.h"

int main(int argc, char** argv) {
    int lockAfter = 10;
    const std::vector<ark::Option> table{ui::lockAfterOption(lockAfter)};
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string release = "arkwell-client " + std::string(ark::kVersion);
    if (const auto status = ark::readCommandLine(table, args, "client", release)) return *status;
    // Made only now, so that -help and -version need no display. Qt sees no arguments: ours are
    // parsed, and whatever follows them is ignored.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    client::nameApplication();
    ui::applyDarkTheme(app);

    client::ClientWindow window;
    client::ClientApp remote(app, window, std::make_unique<ui::QtFilePicker>());
    const client::IdleLock idleLock(remote, lockAfter);
    client::showConnect(remote);
    window.show();
    const int status = app.exec();
    // A transfer stuck in a local read must not keep the closed window's process alive; the
    // application's own clean-up would wait for it without end.
    if (!remote.shutDown()) std::_Exit(status);
    return status;
}
