#include "core/files/decrypt_to_file.h"

#include <string>
#include <utility>

#include "core/container/container.h"

namespace ark {

Status DecryptIntoFile(std::span<const std::uint8_t> containerKey,
                       const std::filesystem::path& container, ReplacingFile out,
                       std::int64_t expectedSize, std::stop_token stop) {
    // Each opening thread writes its chunks at their place, as sealing does.
    auto total = DecryptFileAtOffsets(
        containerKey, container,
        [&out](std::span<const std::uint8_t> clear, std::uint64_t offset) {
            return out.writeAt(clear, offset);
        },
        std::move(stop));
    if (!total) return std::unexpected(total.error());
    if (static_cast<std::int64_t>(*total) < expectedSize) {
        return fail(out.target().string() + ": the container holds only " + std::to_string(*total) +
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
