/*
 * Decrypts a container chunk by chunk into memory and returns either the whole clear contents or
 * the first error. The chunk index is counted while reading, not stored, so a chunk that was moved
 * or repeated meets another nonce and fails to open.
 */
#include "container.h"

#include <fstream>
#include <optional>
#include <string>

namespace level_reader {

Bytes ChunkNonce(ByteView baseNonce, std::uint64_t index) {
    Bytes nonce(baseNonce.begin(), baseNonce.end());
    // The lowest index byte lands on byte 11: index 258 (0x0102) XORs 2 into byte 11 and 1 into
    // byte 10, while index 0 leaves the base nonce unchanged.
    for (int i = 11; i >= 4; --i, index >>= 8) nonce[i] ^= static_cast<std::uint8_t>(index & 0xff);
    return nonce;
}

Outcome<Bytes> OpenContainer(ByteView key, const std::filesystem::path& container,
                             std::int64_t fileSize) {
    std::ifstream in(container, std::ios::binary);
    if (!in) return std::unexpected("container: cannot open " + container.filename().string());
    auto readExactly = [&in](std::size_t count) -> std::optional<Bytes> {
        Bytes bytes(count);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
        if (static_cast<std::size_t>(in.gcount()) != count) return std::nullopt;
        return bytes;
    };
    const auto baseNonce = readExactly(kNonceSize);
    if (!baseNonce) return std::unexpected("container: shorter than its base nonce");

    Bytes clear;
    // A file cut exactly between chunks ends this loop normally; only the size comparison after it
    // notices the loss.
    for (std::uint64_t index = 0; in.peek() != std::char_traits<char>::eof(); ++index) {
        const auto header = readExactly(4);
        if (!header) return std::unexpected("container: chunk length cut short");
        const std::size_t length = std::size_t{(*header)[0]} << 24 |
                                   std::size_t{(*header)[1]} << 16 |
                                   std::size_t{(*header)[2]} << 8 | (*header)[3];
        // The length is bounded before readExactly allocates that many bytes; one equal to
        // kTagSize would mean a chunk without clear bytes.
        if (length <= kTagSize || length > kMaxSealedChunk) {
            return std::unexpected("container: chunk length " + std::to_string(length) +
                                   " out of range");
        }
        const auto sealed = readExactly(length);
        if (!sealed) return std::unexpected("container: chunk cut short");
        auto chunk = OpenWithNonce(key, ChunkNonce(*baseNonce, index), *sealed, {});
        if (!chunk)
            return std::unexpected("container: chunk " + std::to_string(index) + ": " +
                                   chunk.error());
        clear.insert(clear.end(), chunk->begin(), chunk->end());
    }
    if (static_cast<std::int64_t>(clear.size()) != fileSize) {
        return std::unexpected("container: " + std::to_string(clear.size()) +
                               " clear bytes, the catalogue says " + std::to_string(fileSize));
    }
    return clear;
}

}  // namespace level_reader
