#include "core/file_import.h"

#include <system_error>

#include "core/container.h"
#include "core/unique_file.h"

namespace ark {

Result<std::int64_t> ImportFile(DBManager& db, std::span<const std::uint8_t> masterKey,
                                const std::filesystem::path& source, std::int64_t level) {
    auto container = CreateUniqueFile(db.StorageDir(), "enc_", ".dat");
    if (!container) return std::unexpected(container.error());
    auto sealed = EncryptFileStream(masterKey, source, *container);
    if (sealed) {
        auto added = db.AddFileRecord(source.filename().string(), container->filename().string(),
                                      *sealed, level, masterKey);
        if (added) return *sealed;
        sealed = std::unexpected(added.error());
    }
    // The reserved empty name, or a finished container that no entry will name.
    std::error_code ignored;
    std::filesystem::remove(*container, ignored);
    return sealed;
}

}  // namespace ark
