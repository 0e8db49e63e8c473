#include <QApplication>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "arkwell/app/idle_lock.h"
#include "arkwell/app/main_window.h"
#include "arkwell/app/options.h"
#include "arkwell/app/storage_claim.h"
#include "arkwell/app/vault_app.h"
#include "arkwell/commands/audit_export_command.h"
#include "arkwell/commands/headless.h"
#include "arkwell/commands/megakey_argument.h"
#include "arkwell/commands/shutdown.h"
#include "arkwell/commands/verify_command.h"
#include "arkwell/start/start_screen.h"
#include "core/audit/audit_verify.h"
#include "core/catalogue/database.h"
#include "server/services.h"
#include "ui_common/file_picker.h"
#include "ui_common/theme.h"
#include "version.h"

namespace {

// "YYYY/MM/DD HH:MM:SS", local time.
std::string localTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
    return text;
}

// Why the options given cannot go together, or "" when they can.
std::string conflictingOptions(const arkwell::ProgramOptions& options) {
    if (options.verify && options.megakey.empty()) return "-verify needs -megakey";
    if (options.verify && options.headless) return "-verify and -headless exclude each other";
    if (options.headless && options.megakey.empty()) return "-headless needs -megakey";
    if (options.json && !options.verify) return "-json goes with -verify";
    if (!options.auditCheckpoint.empty() && !options.verify) {
        return "-audit-checkpoint goes with -verify";
    }
    if (!options.auditCheckpoint.empty() && !ark::isAuditCheckpoint(options.auditCheckpoint)) {
        return "-audit-checkpoint must be 64 hex digits";
    }
    if (options.auditExport && options.megakey.empty()) return "-audit-export needs -megakey";
    if (options.auditExport && (options.verify || options.headless)) {
        return "-audit-export goes with neither -verify nor -headless";
    }
    if (!options.since.empty() && !options.auditExport) return "-since goes with -audit-export";
    if (!options.since.empty() && !arkwell::isExportDate(options.since)) {
        return "-since must be a date: YYYY-MM-DD";
    }
    return "";
}

// The vault in the working directory, or null after the "DB init failed:" line.
std::unique_ptr<ark::DBManager> openVault() {
    auto db = ark::InitDB();
    if (db) return std::move(*db);
    std::cerr << localTimestamp() << " DB init failed:" << db.error().message << "\n";
    return nullptr;
}

// Tunnel sessions accepted earlier may still be running on the database after main returns: it
// stays open until the process is gone. Held here it counts as live, not lost, to the end
// (volatile, as a store never read back could be left out).
ark::DBManager* volatile keptVault = nullptr;

}  // namespace

int main(int argc, char** argv) {
    arkwell::ProgramOptions options;
    const auto table = arkwell::optionTable(options);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = arkwell::parseOptions(table, args);
    switch (parsed.action) {
        case arkwell::ParseOutcome::Action::Help:
            std::cout << arkwell::usage("arkwell", table);
            return 0;
        case arkwell::ParseOutcome::Action::Version:
            std::cout << "arkwell " << ark::kVersion << "\n";
            return 0;
        case arkwell::ParseOutcome::Action::Fail:
            std::cerr << parsed.error << "\n" << arkwell::usage("arkwell", table);
            return 2;
        case arkwell::ParseOutcome::Action::Run:
            break;
    }
    if (const std::string conflict = conflictingOptions(options); !conflict.empty()) {
        std::cerr << conflict << "\n" << arkwell::usage("arkwell", table);
        return 2;
    }
    if (options.verify) {
        return arkwell::runVerify(options.megakey, options.json, options.auditCheckpoint);
    }
    if (options.auditExport) return arkwell::runAuditExport(options.megakey, options.since);
    ark::httpPort = options.http;
    ark::tcpPort = options.tcp;
    ark::tunnelTlsOnly = options.tunnelTlsOnly;
    ark::uploadDiskReserve = static_cast<std::uint64_t>(options.uploadReserve) << 20;
    ark::raiseOpenFileLimit();

    arkwell::blockShutdownSignals();
    arkwell::startShutdownTask();

    if (options.headless) {
        auto megakey = arkwell::readMegakeyArgument(options.megakey);
        if (!megakey) {
            std::cerr << "arkwell: " << megakey.error().message << "\n";
            return 1;
        }
        auto db = openVault();
        if (!db) return 1;
        arkwell::claimStorage(*db, std::cout);
        const int status = arkwell::runHeadless(*db, std::move(*megakey));
        keptVault = db.release();
        return status;
    }

    // Qt sees no arguments: ours are parsed, and whatever follows them is ignored.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    ui::applyDarkTheme(app);
    arkwell::MainWindow window;

    auto db = openVault();
    if (!db) return 1;
    arkwell::claimStorage(*db, std::cout);

    arkwell::VaultApp v(app, window, *db, std::make_unique<ui::QtFilePicker>());
    const arkwell::IdleLock idleLock(v, options.lockAfter);
    arkwell::showStartScreen(v);
    window.show();
    app.exec();
    arkwell::finishAfterEventLoop(v);
    keptVault = db.release();
    return 0;
}
