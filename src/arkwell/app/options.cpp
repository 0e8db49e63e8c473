#include "arkwell/app/options.h"

namespace arkwell {

std::vector<Option> optionTable(ProgramOptions& options) {
    return {
        {"http", "HTTPS Port", &options.http},
        {"tcp", "TCP Tunnel Port", &options.tcp},
        {"tunnel-tls-only", "Refuse plain tunnel connections: serve TLS clients only",
         &options.tunnelTlsOnly},
        {"upload-reserve",
         "MiB of free disk space that tunnel uploads leave in the vault's file system (0: none)",
         &options.uploadReserve, 0},
        {"headless", "Run the server mode without a window, unlocked with -megakey",
         &options.headless},
        {"megakey", "Megakey file that unlocks the headless server", &options.megakey},
        {"verify", "Check every file of the vault with -megakey, print the problems and exit",
         &options.verify},
        {"json", "With -verify: print the report as one JSON object", &options.json},
        {"audit-checkpoint",
         "With -verify: an audit checkpoint noted earlier; rows cut after it are reported",
         &options.auditCheckpoint},
        {"audit-export", "Write the audit log as CSV with -megakey, checking its chain, and exit",
         &options.auditExport},
        {"since", "With -audit-export: only the rows from this day on (YYYY-MM-DD, UTC)",
         &options.since},
        ui::lockAfterOption(options.lockAfter),
    };
}

}  // namespace arkwell
