#pragma once

// The chunked container: base nonce, then u32be length and sealed chunk, repeated.

#include <cstdint>
#include <filesystem>

#include "primitives.h"

namespace level_reader {

inline constexpr std::size_t kMaxClearChunk = 65536;
inline constexpr std::size_t kMaxSealedChunk = kMaxClearChunk + kTagSize;

// The base nonce with bytes 4..11, read as u64 big-endian, XORed with the chunk's index.
Bytes ChunkNonce(ByteView baseNonce, std::uint64_t index);

// The clear contents, chunk by chunk, with every check of the layout: lengths of 1 to 65536
// clear bytes, each chunk under its own nonce, nothing cut short, and the clear size equal to
// the catalogue's file_size.
Outcome<Bytes> OpenContainer(ByteView key, const std::filesystem::path& container,
                             std::int64_t fileSize);

}  // namespace level_reader
