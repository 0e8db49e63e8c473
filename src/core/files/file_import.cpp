/*
 * Turns a clear file into a sealed container and then adds the catalogue entry that names it. The
 * container is finished before the entry is added, so a failure in between leaves at most a
 * container to remove, not an entry without one.
 */
#include "core/files/file_import.h"

#include <system_error>

#include "core/container/container.h"
#include "core/format.h"

namespace ark {

Result<ImportedFile> ImportFile(DBManager& db, const VaultKeys& keys,
                                const std::filesystem::path& source, std::int64_t level,
                                std::stop_token stop) {
    // A bad name is refused before any bytes are sealed.
    auto name = lastPathElement(source.string());
    if (!name) return std::unexpected(name.error());
    auto fileKeys = db.KeysForNewFile(keys);
    if (!fileKeys) return std::unexpected(fileKeys.error());
    auto sealed = EncryptFileStream(fileKeys->containerKey, source, db.StorageDir(), stop);
    if (!sealed) return std::unexpected(sealed.error());
    auto added = db.AddFileRecord(*name, sealed->path.filename().string(), sealed->clearSize, level,
                                  *fileKeys);
    if (!added) {
        // A finished container that no entry will name.
        std::error_code ignored;
        // The error_code overload does not throw, so the caller gets the catalogue's error.
        std::filesystem::remove(sealed->path, ignored);
        return std::unexpected(added.error());
    }
    return ImportedFile{*added, sealed->clearSize};
}

}  // namespace ark
