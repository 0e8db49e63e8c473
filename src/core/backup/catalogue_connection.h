#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>

#include "core/error.h"

namespace ark {

// A connection of the backup's own to a catalogue database, beside whatever connections the
// vault's processes hold; it waits at most kBusyTimeoutMs for their locks.
using CatalogueConnection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

enum class CatalogueAccess { ReadOnly, ReadWrite };

[[nodiscard]] Result<CatalogueConnection> OpenCatalogue(const std::filesystem::path& database,
                                                        CatalogueAccess access);

}  // namespace ark
