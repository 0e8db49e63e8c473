#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "client/client_app.h"
#include "client/connect_screen.h"
#include "client/idle_lock.h"
#include "ui_common/command_line.h"
#include "ui_common/theme.h"

int main(int argc, char** argv) {
    // Qt takes its own arguments out first; the rest are ours.
    QApplication app(argc, argv);
    int lockAfter = 10;
    const std::vector<ui::Option> table{ui::lockAfterOption(lockAfter)};
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = ui::parseOptions(table, args);
    switch (parsed.action) {
        case ui::ParseOutcome::Action::Help:
            std::cout << ui::usage("client", table);
            return 0;
        case ui::ParseOutcome::Action::Fail:
            std::cerr << parsed.error << "\n" << ui::usage("client", table);
            return 2;
        case ui::ParseOutcome::Action::Run:
            break;
    }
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
