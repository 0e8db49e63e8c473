/*
 * Decides what one start of the program does, and in which order. The command line is read first;
 * mounting, vault commands and the headless server each return before any Qt object exists, and
 * only what remains opens the window.
 */
#include <QApplication>
#include <iostream>
#include <string>
#include <vector>

#include "arkwell/app/idle_lock.h"
#include "arkwell/app/main_window.h"
#include "arkwell/app/options.h"
#include "arkwell/app/vault_app.h"
#include "arkwell/commands/shutdown.h"
#include "arkwell/start/start_screen.h"
#include "headless/headless.h"
#include "headless/storage_claim.h"
#include "headless/vault_here.h"
#include "mount/mount_command.h"
#include "ui_common/file_picker.h"
#include "ui_common/theme.h"
#include "version.h"

int main(int argc, char** argv) {
    arkwell::ProgramOptions options;
    const auto table = arkwell::optionTable(options);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string release = "arkwell " + std::string(ark::kVersion);
    // A status that is set ends the program with that exit code; an empty one lets the start go
    // on.
    if (const auto status = ark::readCommandLine(table, args, "arkwell", release)) return *status;
    // Both checks run before either text is looked at, and the first one that is not empty is
    // reported.
    for (const std::string& conflict : {arkwell::mountConflict(options),
                                        headless::conflictingOptions(options, options.headless)}) {
        if (!conflict.empty()) return ark::usageError(conflict, "arkwell", table);
    }
    if (!options.mount.empty()) return mount::runMount("arkwell", options.mount, options.user);
    if (const auto status = headless::runVaultCommand("arkwell", options)) return *status;
    headless::prepareToServe(options);
    if (options.headless) return headless::serveVaultHere("arkwell", options.megakey);

    // Qt sees no arguments: ours are parsed, and whatever follows them is ignored.
    int qtArgc = 1;
    // QApplication keeps a reference to the count, so qtArgc has to live as long as app.
    QApplication app(qtArgc, argv);
    ui::applyDarkTheme(app);
    arkwell::MainWindow window;

    auto db = headless::openVaultHere();
    if (!db) return 1;
    headless::claimStorage(*db, std::cout);

    arkwell::VaultApp v(app, window, *db, std::make_unique<ui::QtFilePicker>());
    // Declared after v, so it is destroyed before the object it refers to.
    const arkwell::IdleLock idleLock(v, options.lockAfter);
    arkwell::showStartScreen(v);
    window.show();
    app.exec();
    // Still works with v, so the database is handed on only after it.
    arkwell::finishAfterEventLoop(v);
    headless::keepOpenToTheEnd(std::move(db));
    return 0;
}
