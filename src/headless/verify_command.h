#pragma once

#include <filesystem>
#include <string_view>

namespace headless {

// `--verify`: checks the vault in the working directory and its audit trail (against
// the checkpoint, when one is given), unlocked with the Megakey file, and prints the report on
// standard output (JSON when json is set). In a backup generation (a folder with a manifest) the
// manifest is checked first, and without a Megakey alone; a generation that does not match it is
// not opened. Exit status 0 when all is well, 1 when problems were found or the audit trail is
// broken, 2 when no check could be made: no vault here, no Megakey outside a generation, a
// Megakey that cannot be read or does not unlock it, or a catalogue or manifest that cannot be
// read. Error lines begin with the program's name. A megakeyPath that is empty means none.
[[nodiscard]] int runVerify(std::string_view program, const std::filesystem::path& megakeyPath,
                            bool json, std::string_view checkpoint);

}  // namespace headless
