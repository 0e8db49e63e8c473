#include "arkwell/vault_files.h"

#include <QFile>
#include <system_error>

#include "core/container.h"
#include "core/decrypt_to_file.h"
#include "core/format.h"

namespace arkwell {

namespace {

std::filesystem::path localPath(const QString& path) {
    // encodeName gives the bytes Qt itself uses for file names, so a name with accents reaches the
    // same file here.
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

}  // namespace

ark::Status encryptAndStore(ark::DBManager& db, std::span<const std::uint8_t> key,
                            const QString& source, std::int64_t level, std::stop_token stop) {
    const std::filesystem::path path = localPath(source);
    auto name = ark::lastPathElement(path.string());
    if (!name) return std::unexpected(name.error());
    auto sealed = ark::EncryptFileStream(key, path, db.StorageDir(), stop);
    if (!sealed) return std::unexpected(sealed.error());
    auto added =
        db.AddFileRecord(*name, sealed->path.filename().string(), sealed->clearSize, level, key);
    if (!added) {
        std::error_code ignored;
        std::filesystem::remove(sealed->path, ignored);
    }
    return added;
}

ark::Result<std::filesystem::path> targetInFolder(const QString& folder,
                                                  const ark::FileRecord& file) {
    auto name = ark::lastPathElement(file.OriginalName);
    if (!name) return ark::fail("\"" + file.OriginalName + "\": no file name to write under");
    // An absolute right-hand side would replace the folder in operator/, so the name has to be a
    // bare element.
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
