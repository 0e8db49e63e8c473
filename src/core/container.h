#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "core/error.h"

namespace ark {

inline constexpr std::size_t kChunkSize = 65536;
inline constexpr std::size_t kMaxSealedChunk = kChunkSize + 16;
inline constexpr std::string_view kDecryptionFailed = "decryption failed";

// Receives the clear bytes of one chunk at a time.
using ByteSink = std::function<Status(std::span<const std::uint8_t>)>;

// Seals srcPath into a new container at dstPath (written as dstPath + ".tmp", then renamed and
// made read-only). Returns the number of clear bytes sealed.
[[nodiscard]] Result<std::int64_t> EncryptFileStream(std::span<const std::uint8_t> masterKey,
                                                     const std::filesystem::path& srcPath,
                                                     const std::filesystem::path& dstPath);
// Opens the container chunk by chunk, handing each chunk's clear bytes to dst (then wiping them).
[[nodiscard]] Status DecryptFileStream(std::span<const std::uint8_t> masterKey,
                                       const std::filesystem::path& srcPath, const ByteSink& dst);
// Overwrites the file with random bytes, flushes it and removes it.
[[nodiscard]] Status SecureDeleteFile(const std::filesystem::path& path);
[[nodiscard]] Status protectFile(const std::filesystem::path& path);
[[nodiscard]] Status unprotectFile(const std::filesystem::path& path);

}  // namespace ark
