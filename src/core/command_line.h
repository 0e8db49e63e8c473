#pragma once

#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace ark {

// One command-line option. The target holds the default before parsing and the value after it;
// a bool target is a flag that takes no value.
struct Option {
    std::string_view name;
    std::string_view description;
    std::variant<int*, bool*, std::string*> target;
    int minimum = std::numeric_limits<int>::min();  // the lowest value an int option takes
};

struct ParseOutcome {
    enum class Action { Run, Help, Version, Fail };
    Action action = Action::Run;
    std::string error;  // why parsing failed, for Action::Fail
};

// Parses options written "-name value", "-name=value", "--name value" or "--name=value"
// (flags: "-name" or "-name=true|false"). Stops at the first argument that is not an option and
// after a lone "--"; what follows is ignored. "-h" and "-help" ask for help, "-version" for the
// release.
[[nodiscard]] ParseOutcome parseOptions(std::span<const Option> table,
                                        std::span<const std::string> args);

// The listing printed for help and after a parse error: each option, its description and default.
[[nodiscard]] std::string usage(std::string_view program, std::span<const Option> table);

// What a program's main does first: parses args into table, and for "-help", "-version" or
// options it cannot parse prints the usage, the release or the error with the usage. Returns the
// exit status when the program is to end there (0, or 2 after an error), nullopt when it runs.
// The usage names the program as `program`, the release line as `release` ("arkwell-client 5.0.0").
[[nodiscard]] std::optional<int> readCommandLine(std::span<const Option> table,
                                                 std::span<const std::string> args,
                                                 std::string_view program,
                                                 std::string_view release);

// A command line that parsed but asks for what cannot be done: the reason and the usage on
// standard error. Returns the exit status, 2.
[[nodiscard]] int usageError(std::string_view reason, std::string_view program,
                             std::span<const Option> table);

}  // namespace ark
