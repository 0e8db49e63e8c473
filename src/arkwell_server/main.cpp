#include <string>
#include <vector>

#include "core/command_line.h"
#include "headless/headless.h"
#include "headless/server_options.h"
#include "version.h"

namespace {

constexpr std::string_view kProgram = "arkwell-server";

}  // namespace

int main(int argc, char** argv) {
    headless::ServerOptions options;
    const auto table = headless::serverOptionTable(options);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string release = std::string(kProgram) + " " + std::string(ark::kVersion);
    if (const auto status = ark::readCommandLine(table, args, kProgram, release)) return *status;
    if (const std::string conflict = headless::conflictingOptions(options, std::nullopt);
        !conflict.empty()) {
        return ark::usageError(conflict, kProgram, table);
    }
    if (const auto status = headless::runVaultCommand(kProgram, options)) return *status;
    headless::prepareToServe(options);
    return headless::serveVaultHere(kProgram, options.megakey);
}
