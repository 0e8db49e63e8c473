#include "core/files/decrypt_to_file.h"

#include <string>
#include <utility>

#include "core/container/container.h"

namespace ark {

Status DecryptIntoFile(std::span<const std::uint8_t> containerKey,
                       const std::filesystem::path& container, ReplacingFile out,
                       std::int64_t expectedSize, std::stop_token stop) {
    std::int64_t total = 0;
    auto opened =
        DecryptFileStream(containerKey, container, [&](std::span<const std::uint8_t> clear) {
            if (stop.stop_requested()) return Status(fail("stopped"));
            total += static_cast<std::int64_t>(clear.size());
            return out.write(clear);
        });
    if (!opened) return opened;
    if (total < expectedSize) {
        return fail(out.target().string() + ": the container holds only " + std::to_string(total) +
                    " bytes, the catalogue says " + std::to_string(expectedSize));
    }
    return out.commit();
}

Status DecryptFileToPath(std::span<const std::uint8_t> containerKey,
                         const std::filesystem::path& container,
                         const std::filesystem::path& target, std::int64_t expectedSize,
                         std::stop_token stop) {
    auto out = ReplacingFile::Create(target);
    if (!out) return std::unexpected(out.error());
    return DecryptIntoFile(containerKey, container, std::move(*out), expectedSize, std::move(stop));
}

}  // namespace ark
