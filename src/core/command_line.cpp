/*
 * Parses command-line options straight into the variables that a table of options points at, and
 * prints the usage, release or error text. readCommandLine is the entry for a program's start: it
 * runs parseOptions and turns the outcome into an exit status or into nullopt to carry on. Options
 * are applied one by one from left to right, so those before a faulty one have already changed
 * their targets when parsing fails.
 */
#include "core/command_line.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <optional>

namespace ark {

namespace {

ParseOutcome failure(std::string error) {
    return {ParseOutcome::Action::Fail, std::move(error)};
}

// The whole text must be one decimal number that fits an int. "12x" stops short of the end, "+5"
// is refused by from_chars, and an overflowing number sets ec; "-5" is accepted.
std::optional<int> parseInteger(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

std::optional<bool> parseBool(std::string_view text) {
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    return std::nullopt;
}

}  // namespace

ParseOutcome parseOptions(std::span<const Option> table, std::span<const std::string> args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // An empty argument and a lone "-" end the options, like any word without a dash.
        if (arg.size() < 2 || arg[0] != '-') break;
        if (arg == "--") break;
        const std::string_view body = arg.substr(arg[1] == '-' ? 2 : 1);
        // Refuses "---name" and "-=5", which would otherwise give an odd or empty name.
        if (body.empty() || body[0] == '-' || body[0] == '=') {
            return failure("bad option syntax: " + std::string(arg));
        }
        // Only the first "=" splits, so "-name=a=b" has the value "a=b". Without one, equals is
        // npos and the name is the whole body.
        const std::size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        std::optional<std::string_view> value;
        if (equals != std::string_view::npos) value = body.substr(equals + 1);

        const auto option = std::ranges::find(table, name, &Option::name);
        // The table is searched first, so a program can define its own "h", "help" or "version"
        // option.
        if (option == table.end()) {
            if (name == "h" || name == "help") return {ParseOutcome::Action::Help, {}};
            if (name == "version") return {ParseOutcome::Action::Version, {}};
            return failure("unknown option: -" + std::string(name));
        }
        const std::string shownName = "-" + std::string(name);

        if (auto* flag = std::get_if<bool*>(&option->target)) {
            // A flag never takes the next argument as its value: "-flag false" sets it to true,
            // and parsing then stops at "false".
            if (!value) {
                **flag = true;
                continue;
            }
            const auto parsed = parseBool(*value);
            if (!parsed) {
                return failure("invalid value \"" + std::string(*value) + "\" for flag " +
                               shownName + ": not true or false");
            }
            **flag = *parsed;
            continue;
        }

        if (!value) {
            if (i + 1 == args.size()) return failure("option needs a value: " + shownName);
            // The next argument is taken as it is, even with a leading dash, so "-count -5" gives
            // the value "-5". Advancing i keeps the loop from reading it again as an option.
            value = args[++i];
        }
        if (auto* text = std::get_if<std::string*>(&option->target)) {
            **text = std::string(*value);
            continue;
        }
        const auto parsed = parseInteger(*value);
        if (!parsed) {
            return failure("invalid value \"" + std::string(*value) + "\" for option " + shownName +
                           ": not an integer");
        }
        // The minimum itself is accepted. The check comes before the store, so a refused number
        // leaves its target unchanged.
        if (*parsed < option->minimum) {
            return failure("invalid value \"" + std::string(*value) + "\" for option " + shownName +
                           ": below " + std::to_string(option->minimum));
        }
        *std::get<int*>(option->target) = *parsed;
    }
    return {};
}

std::string usage(std::string_view program, std::span<const Option> table) {
    std::string out = "Usage of " + std::string(program) + ":\n";
    for (const Option& option : table) {
        out += "  -" + std::string(option.name);
        std::string defaultText;
        if (auto* flag = std::get_if<bool*>(&option.target)) {
            // A false flag or an empty string is listed without a default; an int shows one even
            // when it is 0.
            if (**flag) defaultText = "true";
        } else if (auto* text = std::get_if<std::string*>(&option.target)) {
            out += " string";
            if (!(*text)->empty()) defaultText = "\"" + **text + "\"";
        } else {
            out += " int";
            defaultText = std::to_string(*std::get<int*>(option.target));
        }
        out += "\n        " + std::string(option.description);
        if (!defaultText.empty()) out += " (default " + defaultText + ")";
        out += "\n";
    }
    return out;
}

std::optional<int> readCommandLine(std::span<const Option> table, std::span<const std::string> args,
                                   std::string_view program, std::string_view release) {
    const ParseOutcome parsed = parseOptions(table, args);
    switch (parsed.action) {
        case ParseOutcome::Action::Help:
            std::cout << usage(program, table);
            return 0;
        case ParseOutcome::Action::Version:
            std::cout << release << "\n";
            return 0;
        case ParseOutcome::Action::Fail:
            return usageError(parsed.error, program, table);
        case ParseOutcome::Action::Run:
            break;
    }
    // Only Action::Run gets here; the other actions have returned an exit status.
    return std::nullopt;
}

// The text goes to standard error, so it does not mix with output that is being piped; requested
// help goes to standard output.
int usageError(std::string_view reason, std::string_view program, std::span<const Option> table) {
    std::cerr << reason << "\n" << usage(program, table);
    return 2;
}

}  // namespace ark
