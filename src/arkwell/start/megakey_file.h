#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/crypto/secret_bytes.h"
#include "core/error.h"

namespace arkwell {

// Writes key to path, creating or truncating the file with mode 0600. A failed or short write,
// sync or close removes the file and returns why.
[[nodiscard]] ark::Status writeMegakeyFile(const std::filesystem::path& path,
                                           std::span<const std::uint8_t> key);

// Whether file, every link on its way resolved as a write would follow it, is folder or lies below
// it. file need not exist yet.
[[nodiscard]] bool liesWithin(const std::filesystem::path& file,
                              const std::filesystem::path& folder);

}  // namespace arkwell
