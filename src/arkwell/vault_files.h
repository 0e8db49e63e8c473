#pragma once

#include <QString>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>

#include "core/database.h"
#include "core/error.h"

namespace arkwell {

// One file into the vault: a new container in the storage folder and its catalogue entry under
// the file's bare name, with the number of bytes actually sealed as its size. A failure leaves
// neither behind.
[[nodiscard]] ark::Status encryptAndStore(ark::DBManager& db, std::span<const std::uint8_t> key,
                                          const QString& source, std::int64_t level,
                                          std::stop_token stop = {});

// Where decryptToFolder writes an entry: the last element of its name inside folder. A name
// whose last element is "", "." or ".." is refused, so nothing is written outside folder.
[[nodiscard]] ark::Result<std::filesystem::path> targetInFolder(const QString& folder,
                                                                const ark::FileRecord& file);

// One entry out of the vault into folder, whole or not at all (see DecryptFileToPath).
[[nodiscard]] ark::Status decryptToFolder(ark::DBManager& db, std::span<const std::uint8_t> key,
                                          const ark::FileRecord& file, const QString& folder,
                                          std::stop_token stop = {});

}  // namespace arkwell
