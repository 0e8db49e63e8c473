#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace arkwell {

// One command-line option. The target holds the default before parsing and the value after it;
// a bool target is a flag that takes no value.
struct Option {
    std::string_view name;
    std::string_view description;
    std::variant<int*, bool*, std::string*> target;
};

struct ParseOutcome {
    enum class Action { Run, Help, Fail };
    Action action = Action::Run;
    std::string error;  // why parsing failed, for Action::Fail
};

// Parses options written "-name value", "-name=value", "--name value" or "--name=value"
// (flags: "-name" or "-name=true|false"). Stops at the first argument that is not an option and
// after a lone "--"; what follows is ignored. "-h" and "-help" ask for help.
[[nodiscard]] ParseOutcome parseOptions(std::span<const Option> table,
                                        std::span<const std::string> args);

// The listing printed for help and after a parse error: each option, its description and default.
[[nodiscard]] std::string usage(std::string_view program, std::span<const Option> table);

// The options of arkwell itself.
struct ProgramOptions {
    int http = 8443;
    int tcp = 9000;
    bool tunnelTlsOnly = false;
    bool headless = false;
    std::string megakey;  // the Megakey file of the headless server
    bool verify = false;  // check the vault and exit, without a window
    bool json = false;    // the vault check's report as JSON
};

[[nodiscard]] std::vector<Option> optionTable(ProgramOptions& options);

}  // namespace arkwell
