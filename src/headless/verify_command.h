#pragma once

#include <filesystem>
#include <string_view>

namespace headless {

// `--verify`: checks the vault in the working directory and its audit trail (against
// the checkpoint, when one is given), unlocked with the Megakey file, and prints the report on
// standard output (JSON when json is set). Exit status 0 when all is well, 1 when problems were
// found or the audit trail is broken, 2 when no check could be made: no vault here, a Megakey
// that cannot be read or does not unlock it, or a catalogue that cannot be read. Error lines
// begin with the program's name.
[[nodiscard]] int runVerify(std::string_view program, const std::filesystem::path& megakeyPath,
                            bool json, std::string_view checkpoint);

}  // namespace headless
