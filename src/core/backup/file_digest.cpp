/*
 * Takes the SHA-256 and size of a file, either alone or while copying it. Both public functions
 * open the descriptors and share one read loop, which hashes the very bytes it writes, so the
 * digest describes what was read from the source and not a later reread of the copy.
 */
#include "core/backup/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/container/container_io.h"

namespace ark {

namespace fs = std::filesystem;
using namespace container_io;

namespace {

constexpr std::size_t kBlockSize = 1 << 20;

// The high four bits come first: 0xAF gives 10 and then 15, so "af".
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

// Reads in to its end, digesting it, and writes each block to out when there is one.
Result<FileDigest> digestStream(int in, const fs::path& from, std::optional<int> out,
                                const fs::path& to) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return fail("SHA-256 unavailable");
    }
    FileDigest digest;
    std::vector<std::uint8_t> block(kBlockSize);
    for (;;) {
        auto read = readFull(in, block, from);
        if (!read) return std::unexpected(read.error());
        const auto bytes = std::span(block).first(*read);
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
        if (out) {
            if (auto written = writeAll(*out, bytes, to); !written) {
                return std::unexpected(written.error());
            }
        }
        digest.size += *read;
        // Tested after the block is handled, so a short last block is still hashed and written. An
        // empty file passes once with zero bytes and gets size 0 and the digest of no input; a
        // file of exactly 1 MiB needs a second, empty pass.
        if (*read < block.size()) break;
    }
    std::uint8_t sum[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // Sets length to the 32 bytes SHA-256 yields, fewer than sum can hold, so hex returns 64
    // digits.
    EVP_DigestFinal_ex(context.get(), sum, &length);
    digest.sha256 = hex(std::span(sum, length));
    return digest;
}

}  // namespace

Result<FileDigest> DigestFile(const fs::path& path) {
    FileDescriptor file = openFile(path, O_RDONLY);
    if (!file.valid()) return systemError("open", path, errno);
    return digestStream(file.get(), path, std::nullopt, {});
}

Result<FileDigest> CopyAndDigest(const fs::path& from, const fs::path& to, fs::perms mode) {
    FileDescriptor in = openFile(from, O_RDONLY);
    if (!in.valid()) return systemError("open", from, errno);
    // O_EXCL makes an existing target an error, so no earlier file is overwritten.
    FileDescriptor out = openFile(to, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!out.valid()) return systemError("create", to, errno);
    auto digest = digestStream(in.get(), from, out.get(), to);
    // The open descriptor stays usable after this, even when the new mode is read-only.
    if (digest && ::fchmod(out.get(), static_cast<mode_t>(mode)) != 0) {
        return systemError("chmod", to, errno);
    }
    // The disk starts on it while the next files are copied; the final flush waits for less.
    if (digest) (void)::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    return digest;
}

}  // namespace ark
