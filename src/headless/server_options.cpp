/*
 * Describes the command line of the server and its one-off commands, and acts on the parsed
 * result. The option tables point into one ServerOptions, which the parsed values land in;
 * conflictingOptions then judges the combination, runVaultCommand carries out a requested command,
 * and prepareToServe hands the service settings over when the process is to serve. The last two do
 * not check combinations themselves, so they rely on conflictingOptions having returned an empty
 * string.
 */
#include "headless/server_options.h"

#include <iterator>

#include "core/audit/audit_verify.h"
#include "headless/audit_export_command.h"
#include "headless/backup_command.h"
#include "headless/protect_levels_command.h"
#include "headless/reseal_command.h"
#include "headless/restore_command.h"
#include "headless/shutdown_signals.h"
#include "headless/verify_command.h"
#include "server/services.h"

namespace headless {

// The rows carry addresses of fields in options, so options must stay alive and in place for as
// long as the table is used.
std::vector<ark::Option> serviceOptions(ServerOptions& options) {
    return {
        {"http", "HTTPS Port", &options.http},
        {"tcp", "TCP Tunnel Port", &options.tcp},
        {"tunnel-tls-only", "Refuse plain tunnel connections: serve TLS clients only",
         &options.tunnelTlsOnly},
        {"upload-reserve",
         "MiB of free disk space that tunnel uploads leave in the vault's file system (0: none)",
         &options.uploadReserve, 0},
    };
}

std::vector<ark::Option> vaultCommandOptions(ServerOptions& options) {
    return {
        {"megakey", "Megakey file that unlocks the headless server", &options.megakey},
        {"verify",
         "Check every file of the vault with -megakey (a backup generation: its manifest first), "
         "print the problems and exit",
         &options.verify},
        {"json", "With -verify: print the report as one JSON object", &options.json},
        {"audit-checkpoint",
         "With -verify: an audit checkpoint noted earlier; rows cut after it are reported",
         &options.auditCheckpoint},
        {"audit-export", "Write the audit log as CSV with -megakey, checking its chain, and exit",
         &options.auditExport},
        {"since", "With -audit-export: only the rows from this day on (YYYY-MM-DD, UTC)",
         &options.since},
        {"backup", "Add a generation of the vault to this backup folder and exit; no -megakey",
         &options.backup},
        {"keep", "With -backup: remove the oldest generations beyond this many (0: keep all)",
         &options.keep, 0},
        {"restore", "Lay this backup generation out as a vault in -into and exit; no -megakey",
         &options.restore},
        {"into", "With -restore: the empty or absent folder the vault is restored to",
         &options.into},
        {"protect-levels", "Seal every file under the keys of its level with -megakey and exit",
         &options.protectLevels},
        {"reseal",
         "Seal every file of an older key generation anew under the newest one with -megakey and "
         "exit",
         &options.reseal},
    };
}

std::vector<ark::Option> serverOptionTable(ServerOptions& options) {
    auto table = serviceOptions(options);
    std::ranges::move(vaultCommandOptions(options), std::back_inserter(table));
    return table;
}

// The checks run in order and the first that fails gives the message, so a command line with
// several mistakes reports one at a time. Between them they refuse every pair of the six commands
// -verify, -audit-export, -backup, -restore, -protect-levels and -reseal.
std::string conflictingOptions(const ServerOptions& options, std::optional<bool> headless) {
    const bool backup = !options.backup.empty();
    const bool restore = !options.restore.empty();
    // A given headless value decides by itself: false means a window, which needs no Megakey here.
    // Only with nullopt does serving follow from no command being asked for. A new command must be
    // added to this list, or arkwell-server would take it for serving.
    const bool serving = headless.value_or(!options.verify && !options.auditExport && !backup &&
                                           !restore && !options.protectLevels && !options.reseal);
    if (options.protectLevels && (options.verify || options.auditExport || backup || restore ||
                                  options.reseal || headless.value_or(false))) {
        return "-protect-levels goes with none of -verify, -audit-export, -backup, -restore, "
               "-reseal, -headless";
    }
    if (options.protectLevels && options.megakey.empty()) return "-protect-levels needs -megakey";
    if (options.reseal &&
        (options.verify || options.auditExport || backup || restore || headless.value_or(false))) {
        return "-reseal goes with none of -verify, -audit-export, -backup, -restore, -headless";
    }
    if (options.reseal && options.megakey.empty()) return "-reseal needs -megakey";
    if (backup && (options.verify || options.auditExport || headless.value_or(false))) {
        return "-backup goes with none of -verify, -audit-export, -headless";
    }
    // 0 is also the default, so only another value shows that -keep was given.
    if (options.keep != 0 && !backup) return "-keep goes with -backup";
    if (restore && (backup || options.verify || options.auditExport || headless.value_or(false))) {
        return "-restore goes with none of -backup, -verify, -audit-export, -headless";
    }
    if (restore && options.into.empty()) return "-restore needs -into";
    if (!options.into.empty() && !restore) return "-into goes with -restore";
    if (options.verify && headless.value_or(false)) {
        return "-verify and -headless exclude each other";
    }
    // Testing headless itself asks whether the program has that option, not whether it is on;
    // serving adds that it is on. arkwell-server falls through to the more general message at the
    // end.
    if (headless && serving && options.megakey.empty()) return "-headless needs -megakey";
    if (options.json && !options.verify) return "-json goes with -verify";
    if (!options.auditCheckpoint.empty() && !options.verify) {
        return "-audit-checkpoint goes with -verify";
    }
    // -verify passes these checks without a Megakey, but not together with a checkpoint.
    if (!options.auditCheckpoint.empty() && options.megakey.empty()) {
        return "-audit-checkpoint needs -megakey";
    }
    if (!options.auditCheckpoint.empty() && !ark::isAuditCheckpoint(options.auditCheckpoint)) {
        return "-audit-checkpoint must be 64 hex digits";
    }
    if (options.auditExport && options.megakey.empty()) return "-audit-export needs -megakey";
    if (options.auditExport && (options.verify || headless.value_or(false))) {
        // The wording depends on the program: arkwell-server has no -headless, so its message must
        // not name it.
        return headless ? "-audit-export goes with neither -verify nor -headless"
                        : "-audit-export and -verify exclude each other";
    }
    if (!options.since.empty() && !options.auditExport) return "-since goes with -audit-export";
    if (!options.since.empty() && !isExportDate(options.since)) {
        return "-since must be a date: YYYY-MM-DD";
    }
    // Reached with serving true and no Megakey only for arkwell-server, as the -headless case has
    // returned above.
    if (serving && options.megakey.empty()) return "the server needs -megakey";
    return "";
}

// The order of the branches does not matter once conflictingOptions has let the options through,
// as at most one command is then set.
std::optional<int> runVaultCommand(std::string_view program, const ServerOptions& options) {
    if (options.verify) {
        return runVerify(program, options.megakey, options.json, options.auditCheckpoint);
    }
    if (options.auditExport) return runAuditExport(program, options.megakey, options.since);
    if (!options.backup.empty()) return runBackup(program, options.backup, options.keep);
    if (!options.restore.empty()) return runRestore(program, options.restore, options.into);
    if (options.protectLevels) return runProtectLevels(program, options.megakey);
    if (options.reseal) return runReseal(program, options.megakey);
    return std::nullopt;
}

void prepareToServe(const ServerOptions& options) {
    ark::httpPort = options.http;
    ark::tcpPort = options.tcp;
    ark::tunnelTlsOnly = options.tunnelTlsOnly;
    // MiB to bytes: 512 becomes 512 * 1048576 = 536870912. The cast comes before the shift because
    // 2048 MiB would already overflow a 32-bit int.
    ark::uploadDiskReserve = static_cast<std::uint64_t>(options.uploadReserve) << 20;
    ark::raiseOpenFileLimit();
    // Blocked before the shutdown task starts, since a new thread inherits the signal mask of the
    // thread that creates it.
    blockShutdownSignals();
    startShutdownTask();
}

}  // namespace headless
