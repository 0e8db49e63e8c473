#pragma once

#include <QString>
#include <cstdint>
#include <filesystem>
#include <stop_token>

#include "core/catalogue/database.h"
#include "core/error.h"
#include "core/files/replacing_file.h"

namespace arkwell {

// One file into the vault: a new container in the storage folder and its catalogue entry under
// the file's bare name, with the number of bytes actually sealed as its size. A failure leaves
// neither behind. Returns the entry's id.
[[nodiscard]] ark::Result<std::int64_t> encryptAndStore(ark::DBManager& db,
                                                        const ark::VaultKeys& keys,
                                                        const QString& source, std::int64_t level,
                                                        std::stop_token stop = {});

// Where decryptToFolder writes an entry: the last element of its name inside folder. A name
// whose last element is "", "." or ".." is refused, so nothing is written outside folder.
[[nodiscard]] ark::Result<std::filesystem::path> targetInFolder(const QString& folder,
                                                                const ark::FileRecord& file);

// Whether folder is a folder that new files can be written into; the error names it.
[[nodiscard]] ark::Status folderTakesFiles(const QString& folder);

// One entry out of the vault into out, whole or not at all (see DecryptIntoFile); refused when
// keys do not open the entry.
[[nodiscard]] ark::Status decryptInto(ark::DBManager& db, const ark::VaultKeys& keys,
                                      const ark::FileRecord& file, ark::ReplacingFile out,
                                      std::stop_token stop = {});

}  // namespace arkwell
