#pragma once

#include <filesystem>
#include <string_view>

namespace headless {

// `--restore GENERATION --into DIR`: lays a backup generation out as a vault in DIR, which must be
// absent or empty, checking the generation's manifest before and the copy after, and prints how
// to start the restored vault. Exit status 0 when done, 1 on failure with the reason on standard
// error.
[[nodiscard]] int runRestore(std::string_view program, const std::filesystem::path& generation,
                             const std::filesystem::path& dir);

}  // namespace headless
