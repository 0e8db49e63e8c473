#include "core/container/unique_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace ark {

namespace {

// Far more than a burst of concurrent imports can take; stops a loop on a broken folder.
constexpr int kMaxAttempts = 100000;

}  // namespace

std::expected<OpenUniqueFile, int> CreateOpenUniqueFile(const std::filesystem::path& dir,
                                                        std::string_view prefix,
                                                        std::string_view suffix) {
    std::int64_t number = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt, ++number) {
        const std::filesystem::path path =
            dir / (std::string(prefix) + std::to_string(number) + std::string(suffix));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return OpenUniqueFile{path, container_io::FileDescriptor(fd)};
        if (errno != EEXIST && errno != EINTR) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

Result<std::filesystem::path> CreateUniqueFile(const std::filesystem::path& dir,
                                               std::string_view prefix, std::string_view suffix) {
    auto created = CreateOpenUniqueFile(dir, prefix, suffix);
    if (!created) return fail("create in " + dir.string() + ": " + std::strerror(created.error()));
    return std::move(created->path);
}

}  // namespace ark
