#pragma once

#include <filesystem>
#include <string_view>

namespace arkwell {

// `arkwell --verify`: checks the vault in the working directory and its audit trail (against
// the checkpoint, when one is given), unlocked with the Megakey file, and prints the report on
// standard output (JSON when json is set). Exit status 0 when all is well, 1 when problems were
// found or the audit trail is broken, 2 when no check could be made: no vault here, a Megakey
// that cannot be read or does not unlock it, or a catalogue that cannot be read.
[[nodiscard]] int runVerify(const std::filesystem::path& megakeyPath, bool json,
                            std::string_view checkpoint);

}  // namespace arkwell
