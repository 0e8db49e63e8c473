/*
 * Connects Qt paths with the core's import and decryption of single files. No state is kept here:
 * database, keys and stop token come from the caller, and errors of the core calls are handed back
 * unchanged.
 */
#include "arkwell/dashboard/vault_files.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/container/container.h"
#include "core/files/decrypt_to_file.h"
#include "core/files/file_import.h"
#include "core/format.h"

namespace arkwell {

namespace {

// encodeName yields the bytes Qt itself uses for local file names, so both sides mean the same
// file.
std::filesystem::path localPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

}  // namespace

ark::Result<std::int64_t> encryptAndStore(ark::DBManager& db, const ark::VaultKeys& keys,
                                          const QString& source, std::int64_t level,
                                          std::stop_token stop) {
    auto imported = ark::ImportFile(db, keys, localPath(source), level, stop);
    if (!imported) return std::unexpected(imported.error());
    return imported->id;
}

ark::Result<std::filesystem::path> targetInFolder(const QString& folder,
                                                  const ark::FileRecord& file) {
    // Folders in the stored name are dropped: "reports/may.pdf" is written as "may.pdf" directly
    // inside folder.
    auto name = ark::lastPathElement(file.OriginalName);
    if (!name) return ark::fail("\"" + file.OriginalName + "\": no file name to write under");
    return localPath(folder) / *name;
}

// Creating entries in a folder takes both write and search permission, hence W_OK with X_OK.
ark::Status folderTakesFiles(const QString& folder) {
    const std::filesystem::path path = localPath(folder);
    struct stat status {};
    // Keeps errno from the failed call before later calls can overwrite it; 0 means that every
    // test passed.
    int error = 0;
    if (::stat(path.c_str(), &status) != 0) {
        error = errno;
    } else if (!S_ISDIR(status.st_mode)) {
        error = ENOTDIR;
    } else if (::access(path.c_str(), W_OK | X_OK) != 0) {
        error = errno;
    }
    if (error == 0) return {};
    return ark::fail("Cannot write into " + path.string() + ": " + std::strerror(error));
}

ark::Status decryptInto(ark::DBManager& db, const ark::VaultKeys& keys, const ark::FileRecord& file,
                        ark::ReplacingFile out, std::stop_token stop) {
    // An entry these keys do not open ends here, before its container path is even formed.
    auto fileKeys = keys.keysFor(file.seal);
    if (!fileKeys) return std::unexpected(fileKeys.error());
    auto container = ark::ContainerPath(db.StorageDir(), file.StoredName);
    if (!container) return std::unexpected(container.error());
    return ark::DecryptIntoFile(fileKeys->containerKey, *container, std::move(out), file.FileSize,
                                std::move(stop));
}

}  // namespace arkwell
