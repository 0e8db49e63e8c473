// The container reader. The first input byte chooses what the rest is: a container as found on
// disk, read in order and at offsets, which must agree; or clear bytes, sealed into a container
// that must open to the same bytes, and must not open at all once any one of its bytes is changed.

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
#include "fuzz_input.h"
#include "scratch_dir.h"

namespace {

const ark::Bytes kMasterKey(32, 0x6b);

void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) std::abort();
}

ark::Result<ark::Bytes> open(const std::filesystem::path& container) {
    ark::Bytes clear;
    auto opened = ark::DecryptFileStream(kMasterKey, container, [&](auto bytes) {
        clear.insert(clear.end(), bytes.begin(), bytes.end());
        return ark::Status{};
    });
    if (!opened) return std::unexpected(opened.error());
    return clear;
}

// Opened at offsets, the chunks handed over land where the in-order reading puts them.
void expectTheSameAtOffsets(const std::filesystem::path& container,
                            const ark::Result<ark::Bytes>& inOrder) {
    ark::Bytes placed;
    std::mutex mutex;
    auto total = ark::DecryptFileAtOffsets(kMasterKey, container, [&](auto bytes, auto offset) {
        std::lock_guard lock(mutex);
        placed.resize(std::max<std::size_t>(placed.size(), offset + bytes.size()));
        std::copy(bytes.begin(), bytes.end(), placed.begin() + std::ptrdiff_t(offset));
        return ark::Status{};
    });
    if (total.has_value() != inOrder.has_value()) std::abort();
    if (!total) {
        if (total.error().message != inOrder.error().message) std::abort();
        return;
    }
    if (*total != inOrder->size() || placed != *inOrder) std::abort();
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
        expectTheSameAtOffsets(container, open(container));
    } else {
        sealAndOpen(input.byte(), input.rest());
    }
    return 0;
}
