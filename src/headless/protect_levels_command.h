#pragma once

#include <filesystem>
#include <string_view>

namespace headless {

// `--protect-levels`: converts the vault in the working directory to keyed levels with the
// Megakey file, one file at a time, with progress on standard error when it is a terminal; a rerun
// finishes what an interrupted run left. Exit status 0 when every file is converted, 1 when it
// stopped with files left or some could not be read, 2 when nothing could be done: no vault here,
// a Megakey that cannot be read or does not unlock it, or a conversion that could not start.
[[nodiscard]] int runProtectLevels(std::string_view program,
                                   const std::filesystem::path& megakeyPath);

}  // namespace headless
