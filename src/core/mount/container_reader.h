#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/container/container_io.h"
#include "core/crypto/secret_bytes.h"
#include "core/error.h"
#include "core/mount/chunk_cache.h"

namespace ark {

// Reads any range of one container's clear bytes, opening only the chunks the range touches,
// each alone under its own nonce; opened chunks go through the cache. Reads may run on several
// threads at once.
class ContainerReader {
  public:
    // clearSize is the size the catalogue gives the entry: the file ends there.
    [[nodiscard]] static Result<ContainerReader> open(const std::filesystem::path& container,
                                                      std::span<const std::uint8_t> key,
                                                      std::uint64_t clearSize, ChunkCache& cache);

    // Fills out with the bytes from offset on and returns how many it gave: fewer than out holds
    // only where the entry ends. Fails when a chunk in the range does not open or when the
    // container ends before the entry does.
    [[nodiscard]] Result<std::size_t> read(std::uint64_t offset, std::span<std::uint8_t> out) const;

    [[nodiscard]] std::uint64_t size() const { return clearSize_; }

  private:
    ContainerReader(container_io::FileDescriptor fd, std::filesystem::path path, SecretBytes key,
                    std::uint64_t clearSize, ContainerIdentity identity, ChunkCache& cache);

    [[nodiscard]] Result<ChunkCache::Chunk> chunk(std::uint64_t index) const;
    [[nodiscard]] Result<ChunkCache::Chunk> openChunk(std::uint64_t index) const;

    container_io::FileDescriptor fd_;
    std::filesystem::path path_;
    SecretBytes key_;
    std::uint64_t clearSize_;
    ContainerIdentity identity_;
    ChunkCache* cache_;
};

}  // namespace ark
