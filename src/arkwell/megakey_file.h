#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/error.h"
#include "core/secret_bytes.h"

namespace arkwell {

// Writes key to path, creating or truncating the file with mode 0600. A failed or short write,
// sync or close removes the file and returns why.
[[nodiscard]] ark::Status writeMegakeyFile(const std::filesystem::path& path,
                                           std::span<const std::uint8_t> key);

// Reads at most one byte more than a Megakey holds, which tells a right-sized file from every
// other without reading a large one whole. A file that cannot be opened or read reads as what
// was read before the error.
[[nodiscard]] ark::SecretBytes readMegakeyFile(const std::filesystem::path& path);

}  // namespace arkwell
