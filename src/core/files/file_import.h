#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>

#include "core/catalogue/database.h"
#include "core/error.h"

namespace ark {

// Seals the clear file at source into a new container "enc_<nanoseconds>.dat" in the storage
// folder and adds its catalogue entry, named by the source's last path element, with the number
// of bytes sealed as its size. Nothing of a failed import stays behind: no container, no
// reserved name, no entry; a stop request ends the sealing between chunks.
struct ImportedFile {
    std::int64_t id = 0;    // the catalogue entry's
    std::int64_t size = 0;  // as recorded
};
[[nodiscard]] Result<ImportedFile> ImportFile(DBManager& db, const VaultKeys& keys,
                                              const std::filesystem::path& source,
                                              std::int64_t level, std::stop_token stop = {});

}  // namespace ark
