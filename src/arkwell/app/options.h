#pragma once

#include <string>
#include <vector>

#include "core/command_line.h"
#include "headless/server_options.h"

namespace arkwell {

using ark::Option;
using ark::parseOptions;
using ark::ParseOutcome;
using ark::usage;

// The options of arkwell itself: those of the server and the windowless commands, and its own.
struct ProgramOptions : headless::ServerOptions {
    bool headless = false;  // the server mode without a window, unlocked with megakey
    int lockAfter = 10;     // minutes without input before a desktop session locks; 0: never
    std::string mount;      // a folder: mount the files of -user there, without a window
    std::string user;       // with mount: the account whose files are mounted
};

[[nodiscard]] std::vector<Option> optionTable(ProgramOptions& options);

// Why -mount and -user cannot go with the options given, or "" when they can.
[[nodiscard]] std::string mountConflict(const ProgramOptions& options);

}  // namespace arkwell
