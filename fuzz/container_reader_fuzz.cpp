// The container reader. The first input byte chooses what the rest is: a container as found on
// disk, read in order, at offsets and a chunk at a time as the mounted vault reads, which must
// agree; or clear bytes, sealed into a container that must open to the same bytes, and must not
// open at all once any one of its bytes is changed.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>

#include "core/container/container.h"
#include "core/crypto/secret_bytes.h"
#include "core/mount/container_reader.h"
#include "fuzz_input.h"
#include "scratch_dir.h"

namespace {

const ark::Bytes kMasterKey(32, 0x6b);

void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) std::abort();
}

// The clear bytes read in order, up to the end or to the first chunk that fails, and how it ended.
struct InOrder {
    ark::Bytes clear;
    ark::Status ended;
};

InOrder readInOrder(const std::filesystem::path& container) {
    InOrder read;
    read.ended = ark::DecryptFileStream(kMasterKey, container, [&](auto bytes) {
        read.clear.insert(read.clear.end(), bytes.begin(), bytes.end());
        return ark::Status{};
    });
    return read;
}

ark::Result<ark::Bytes> open(const std::filesystem::path& container) {
    InOrder read = readInOrder(container);
    if (!read.ended) return std::unexpected(read.ended.error());
    return std::move(read.clear);
}

// Read a chunk at a time as the mounted vault reads, for an entry of entrySize bytes: a chunk
// that opens holds what the in-order reading gave at its place, and no read gives bytes past the
// end of a container that opened whole.
void expectTheSameChunkByChunk(const std::filesystem::path& container, const InOrder& inOrder,
                               std::uint64_t entrySize) {
    ark::ChunkCache cache(4);
    auto reader = ark::ContainerReader::open(container, kMasterKey, entrySize, cache);
    if (!reader) return;
    ark::Bytes chunk(ark::kChunkSize);
    for (std::uint64_t at = 0; at < entrySize; at += ark::kChunkSize) {
        auto got = reader->read(at, chunk);
        if (!got) continue;
        if (*got != std::min<std::uint64_t>(ark::kChunkSize, entrySize - at)) std::abort();
        if (inOrder.ended && at + *got > inOrder.clear.size()) std::abort();
        const std::uint64_t known = std::min<std::uint64_t>(
            *got, inOrder.clear.size() > at ? inOrder.clear.size() - at : 0);
        if (!std::equal(chunk.begin(), chunk.begin() + std::ptrdiff_t(known),
                        inOrder.clear.begin() +
                            std::ptrdiff_t(std::min<std::uint64_t>(at, inOrder.clear.size())))) {
            std::abort();
        }
    }
}

// Opened at offsets, the chunks handed over land where the in-order reading puts them.
void expectTheSameAtOffsets(const std::filesystem::path& container, const InOrder& inOrder) {
    ark::Bytes placed;
    std::mutex mutex;
    auto total = ark::DecryptFileAtOffsets(kMasterKey, container, [&](auto bytes, auto offset) {
        std::lock_guard lock(mutex);
        placed.resize(std::max<std::size_t>(placed.size(), offset + bytes.size()));
        std::copy(bytes.begin(), bytes.end(), placed.begin() + std::ptrdiff_t(offset));
        return ark::Status{};
    });
    if (total.has_value() != inOrder.ended.has_value()) std::abort();
    if (!total) {
        if (total.error().message != inOrder.ended.error().message) std::abort();
        return;
    }
    if (*total != inOrder.clear.size() || placed != inOrder.clear) std::abort();
}

ark::Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return ark::Bytes(std::istreambuf_iterator<char>(in), {});
}

void sealAndOpen(std::uint8_t flipAt, std::span<const std::uint8_t> clear) {
    const auto source = ark::fuzz::scratchDir() / "clear";
    writeFile(source, clear);
    auto sealedContainer = ark::EncryptFileStream(kMasterKey, source, ark::fuzz::scratchDir());
    if (!sealedContainer) std::abort();
    // Every run claims a new name: keep the scratch folder from filling up.
    const std::filesystem::path container = sealedContainer->path;
    auto opened = open(container);
    ark::Bytes sealed = readFile(container);
    std::filesystem::remove(container);
    if (!opened || !std::equal(opened->begin(), opened->end(), clear.begin(), clear.end())) {
        std::abort();
    }
    // An empty file's container is its base nonce alone, which nothing authenticates.
    if (clear.empty()) return;
    sealed[flipAt % sealed.size()] ^= 0x80;
    const auto changed = ark::fuzz::scratchDir() / "changed.dat";
    writeFile(changed, sealed);
    if (open(changed)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ark::fuzz::Input input(data, size);
    const std::uint8_t mode = input.byte();
    if (mode % 2 == 0) {
        const auto container = ark::fuzz::scratchDir() / "found.dat";
        writeFile(container, input.rest());
        const InOrder inOrder = readInOrder(container);
        expectTheSameAtOffsets(container, inOrder);
        // The entry's own size, and one that claims a chunk more than the container holds.
        expectTheSameChunkByChunk(container, inOrder, inOrder.clear.size());
        expectTheSameChunkByChunk(container, inOrder, inOrder.clear.size() + ark::kChunkSize);
    } else {
        sealAndOpen(input.byte(), input.rest());
    }
    return 0;
}
