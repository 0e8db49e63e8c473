#pragma once

#include <string>
#include <vector>

#include "server/disk_reserve.h"
#include "ui_common/command_line.h"

namespace arkwell {

using ui::Option;
using ui::parseOptions;
using ui::ParseOutcome;
using ui::usage;

// The options of arkwell itself.
struct ProgramOptions {
    int http = 8443;
    int tcp = 9000;
    bool tunnelTlsOnly = false;
    // MiB of free disk space that tunnel uploads leave on the vault's file system; 0: none.
    int uploadReserve = static_cast<int>(ark::kDefaultDiskReserve >> 20);
    bool headless = false;
    std::string megakey;          // the Megakey file of the headless server
    bool verify = false;          // check the vault and exit, without a window
    bool json = false;            // the vault check's report as JSON
    std::string auditCheckpoint;  // with verify: a tag the audit trail must still hold
    bool auditExport = false;     // write the audit log as CSV and exit, without a window
    std::string since;            // with auditExport: the first day written, YYYY-MM-DD
    int lockAfter = 10;           // minutes without input before a desktop session locks; 0: never
};

[[nodiscard]] std::vector<Option> optionTable(ProgramOptions& options);

}  // namespace arkwell
