#include "core/decrypt_to_file.h"

#include <string>

#include "core/container.h"
#include "core/container_io.h"
#include "core/unique_file.h"

namespace ark {

using namespace container_io;

namespace {

Status decryptInto(std::span<const std::uint8_t> masterKey, const std::filesystem::path& container,
                   const std::filesystem::path& tmpPath, std::int64_t expectedSize,
                   const std::stop_token& stop) {
    FileDescriptor out = openFile(tmpPath, O_WRONLY | O_TRUNC);
    if (!out.valid()) return systemError("open", tmpPath, errno);
    std::int64_t total = 0;
    auto opened = DecryptFileStream(masterKey, container, [&](std::span<const std::uint8_t> clear) {
        if (stop.stop_requested()) return Status(fail("stopped"));
        total += static_cast<std::int64_t>(clear.size());
        return writeAll(out.get(), clear, tmpPath);
    });
    if (!opened) return opened;
    if (total != expectedSize) {
        return fail("container holds " + std::to_string(total) + " bytes, catalogue says " +
                    std::to_string(expectedSize));
    }
    if (::fsync(out.get()) != 0) return systemError("sync", tmpPath, errno);
    if (const int error = out.close(); error != 0) return systemError("close", tmpPath, error);
    return {};
}

}  // namespace

Status DecryptFileToPath(std::span<const std::uint8_t> masterKey,
                         const std::filesystem::path& container,
                         const std::filesystem::path& target, std::int64_t expectedSize,
                         std::stop_token stop) {
    auto tmpPath = CreateUniqueFile(target.parent_path(), ".arkwell-", ".part");
    if (!tmpPath) return std::unexpected(tmpPath.error());
    Status done = decryptInto(masterKey, container, *tmpPath, expectedSize, stop);
    if (done && ::rename(tmpPath->c_str(), target.c_str()) != 0) {
        done = systemError("rename", target, errno);
    }
    if (!done) ::unlink(tmpPath->c_str());
    return done;
}

}  // namespace ark
