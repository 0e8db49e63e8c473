#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/database.h"
#include "core/error.h"

namespace ark {

// Seals the clear file at source into a new container "enc_<nanoseconds>.dat" in the storage
// folder and adds its catalogue entry, named by the source's last path element, with the number
// of bytes sealed as its size. Nothing of a failed import stays behind: no container, no
// reserved name, no entry. Returns the size recorded.
[[nodiscard]] Result<std::int64_t> ImportFile(DBManager& db,
                                              std::span<const std::uint8_t> masterKey,
                                              const std::filesystem::path& source,
                                              std::int64_t level);

}  // namespace ark
