#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string_view>

#include "core/container/container_writer.h"
#include "core/error.h"

namespace ark {

inline constexpr std::size_t kChunkSize = 65536;
inline constexpr std::size_t kMaxSealedChunk = kChunkSize + 16;
inline constexpr std::string_view kDecryptionFailed = "decryption failed";
// A container that ends inside a chunk or its length field.
inline constexpr std::string_view kUnexpectedEof = "unexpected EOF";

// Receives the clear bytes of one chunk at a time.
using ByteSink = std::function<Status(std::span<const std::uint8_t>)>;
// Receives the clear bytes of one chunk and where they start in the clear stream.
using PlacedByteSink = std::function<Status(std::span<const std::uint8_t>, std::uint64_t offset)>;

// Seals the regular file srcPath into a new container in dir (see ContainerWriter). Anything but
// a regular file is refused without waiting on it. A stop request ends the work between two
// chunks and leaves nothing behind.
[[nodiscard]] Result<SealedContainer> EncryptFileStream(std::span<const std::uint8_t> masterKey,
                                                        const std::filesystem::path& srcPath,
                                                        const std::filesystem::path& dir,
                                                        std::stop_token stop = {});
// Opens the container chunk by chunk, handing each chunk's clear bytes to dst (then wiping them).
[[nodiscard]] Status DecryptFileStream(std::span<const std::uint8_t> masterKey,
                                       const std::filesystem::path& srcPath, const ByteSink& dst);
// Opens the container as DecryptFileStream does, but the opening threads hand each chunk to dst
// themselves, several at once and in any order, and then wipe it: for a file written at offsets.
// When it fails, every chunk before the first failed one has been handed over, and some after it
// may have been. A stop request ends the work a few chunks later. Returns the clear size.
[[nodiscard]] Result<std::uint64_t> DecryptFileAtOffsets(std::span<const std::uint8_t> masterKey,
                                                         const std::filesystem::path& srcPath,
                                                         const PlacedByteSink& dst,
                                                         std::stop_token stop = {});
// Overwrites the file with random bytes, flushes it and removes it.
[[nodiscard]] Status SecureDeleteFile(const std::filesystem::path& path);
[[nodiscard]] Status protectFile(const std::filesystem::path& path);
// The container a catalogue entry names: storedName must be a plain file name in storageDir.
[[nodiscard]] Result<std::filesystem::path> ContainerPath(const std::filesystem::path& storageDir,
                                                          std::string_view storedName);
[[nodiscard]] Status unprotectFile(const std::filesystem::path& path);

}  // namespace ark
