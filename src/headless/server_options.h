#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_line.h"
#include "server/disk_reserve.h"

namespace headless {

// The options of the server and of the commands that run without a window, which arkwell and
// arkwell-server both take.
struct ServerOptions {
    int http = 8443;
    int tcp = 9000;
    bool tunnelTlsOnly = false;
    // MiB of free disk space that tunnel uploads leave on the vault's file system; 0: none.
    int uploadReserve = static_cast<int>(ark::kDefaultDiskReserve >> 20);
    std::string megakey;          // the Megakey file of the headless server
    bool verify = false;          // check the vault and exit, without a window
    bool json = false;            // the vault check's report as JSON
    std::string auditCheckpoint;  // with verify: a tag the audit trail must still hold
    bool auditExport = false;     // write the audit log as CSV and exit, without a window
    std::string since;            // with auditExport: the first day written, YYYY-MM-DD
    std::string backup;           // a backup folder: add a generation to it and exit
    int keep = 0;                 // with backup: how many generations stay; 0: all
    std::string restore;          // a backup generation: lay it out as a vault and exit
    std::string into;             // with restore: the absent or empty folder it goes to
    bool protectLevels = false;   // convert the vault to keyed levels and exit
    bool reseal = false;          // seal older generations' files under the newest and exit
};

// -http, -tcp, -tunnel-tls-only, -upload-reserve: how the services run.
[[nodiscard]] std::vector<ark::Option> serviceOptions(ServerOptions& options);
// -megakey, -verify, -json, -audit-checkpoint, -audit-export, -since, -backup, -keep,
// -restore, -into, -protect-levels.
[[nodiscard]] std::vector<ark::Option> vaultCommandOptions(ServerOptions& options);
// arkwell-server's table: both of the above.
[[nodiscard]] std::vector<ark::Option> serverOptionTable(ServerOptions& options);

// Why the options given cannot go together, or "" when they can. headless is arkwell's
// -headless; nullopt for arkwell-server, which has no such option and serves unless -verify,
// -audit-export, -backup, -restore or -protect-levels is given.
[[nodiscard]] std::string conflictingOptions(const ServerOptions& options,
                                             std::optional<bool> headless);

// -verify, -audit-export, -backup, -restore or -protect-levels, when options ask for one: runs it
// and returns its exit status; nullopt when they ask for none. Error lines begin with the program's
// name.
[[nodiscard]] std::optional<int> runVaultCommand(std::string_view program,
                                                 const ServerOptions& options);

// What a process that serves, with a window or without, does before any thread starts: hands the
// service options to the services, raises the open-file limit for their sessions, and routes
// SIGINT and SIGTERM to the shutdown task.
void prepareToServe(const ServerOptions& options);

}  // namespace headless
