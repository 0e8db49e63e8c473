#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/error.h"
#include "core/crypto/secret_bytes.h"

namespace arkwell {

// Writes key to path, creating or truncating the file with mode 0600. A failed or short write,
// sync or close removes the file and returns why.
[[nodiscard]] ark::Status writeMegakeyFile(const std::filesystem::path& path,
                                           std::span<const std::uint8_t> key);

}  // namespace arkwell
