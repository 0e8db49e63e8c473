#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace ark {

// Creates a new empty file (mode 0600) in dir named prefix + nanoseconds since 1970 + suffix,
// e.g. "enc_1734342000123456789.dat". Never returns the name of a file that already exists: the
// create is exclusive and a taken name moves on to the next number.
[[nodiscard]] Result<std::filesystem::path> CreateUniqueFile(const std::filesystem::path& dir,
                                                             std::string_view prefix,
                                                             std::string_view suffix);

}  // namespace ark
