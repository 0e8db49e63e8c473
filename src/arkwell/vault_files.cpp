#include "arkwell/vault_files.h"

#include <QFile>
#include <system_error>

#include "core/container.h"
#include "core/decrypt_to_file.h"
#include "core/file_import.h"
#include "core/format.h"

namespace arkwell {

namespace {

std::filesystem::path localPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

}  // namespace

ark::Status encryptAndStore(ark::DBManager& db, std::span<const std::uint8_t> key,
                            const QString& source, std::int64_t level, std::stop_token stop) {
    auto imported = ark::ImportFile(db, key, localPath(source), level, stop);
    if (!imported) return std::unexpected(imported.error());
    return {};
}

ark::Result<std::filesystem::path> targetInFolder(const QString& folder,
                                                  const ark::FileRecord& file) {
    auto name = ark::lastPathElement(file.OriginalName);
    if (!name) return ark::fail("\"" + file.OriginalName + "\": no file name to write under");
    return localPath(folder) / *name;
}

ark::Status decryptToFolder(ark::DBManager& db, std::span<const std::uint8_t> key,
                            const ark::FileRecord& file, const QString& folder,
                            std::stop_token stop) {
    auto target = targetInFolder(folder, file);
    if (!target) return std::unexpected(target.error());
    auto container = ark::ContainerPath(db.StorageDir(), file.StoredName);
    if (!container) return std::unexpected(container.error());
    return ark::DecryptFileToPath(key, *container, *target, file.FileSize, stop);
}

}  // namespace arkwell
