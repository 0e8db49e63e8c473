/*
 * Creates files under names no other file has, by counting up from the current time until an
 * exclusive create succeeds. The loop works relative to an open folder descriptor, and the path
 * version opens that folder first and keeps only the name.
 */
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

std::expected<OpenUniqueFile, int> CreateOpenUniqueFile(int folder, std::string_view prefix,
                                                        std::string_view suffix) {
    std::int64_t number = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    // The clock gives only the first number: if 1734342000123456789 is taken, the next try is
    // 1734342000123456790. An interrupted open also moves on and uses up an attempt.
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt, ++number) {
        std::string name = std::string(prefix) + std::to_string(number) + std::string(suffix);
        const int fd =
            ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return OpenUniqueFile{std::move(name), container_io::FileDescriptor(fd)};
        if (errno != EEXIST && errno != EINTR) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

Result<std::filesystem::path> CreateUniqueFile(const std::filesystem::path& dir,
                                               std::string_view prefix, std::string_view suffix) {
    // When this open fails, its errno takes the place of the create's, so one failure branch
    // reports both.
    const container_io::FileDescriptor folder = container_io::openFile(dir, O_PATH | O_DIRECTORY);
    auto created = folder.valid() ? CreateOpenUniqueFile(folder.get(), prefix, suffix)
                                  : std::unexpected(errno);
    if (!created) return fail("create in " + dir.string() + ": " + std::strerror(created.error()));
    return dir / created->name;
}

}  // namespace ark
