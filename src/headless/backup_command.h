#pragma once

#include <filesystem>
#include <string_view>

namespace headless {

// `--backup DEST`: a new generation of the vault in the working directory in dest, without the
// Megakey; with keep > 0, then the oldest complete generations beyond keep are removed. Prints the
// generation's folder on standard output, a progress bar on standard error when that is a
// terminal. Exit status 0 when done, 1 on failure with the reason on standard error.
[[nodiscard]] int runBackup(std::string_view program, const std::filesystem::path& dest, int keep);

}  // namespace headless
