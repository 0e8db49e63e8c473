/*
 * Claims a file name by creating the file, starting from the clock in nanoseconds and counting up
 * while names are taken. The descriptor is closed again, so the caller gets a path to an empty
 * file.
 */
#include "core/unique_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

namespace ark {

namespace {

// Far more than a burst of concurrent imports can take; stops a loop on a broken folder.
constexpr int kMaxAttempts = 100000;

}  // namespace

Result<std::filesystem::path> CreateUniqueFile(const std::filesystem::path& dir,
                                               std::string_view prefix, std::string_view suffix) {
    std::int64_t number = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt, ++number) {
        const std::filesystem::path path =
            dir / (std::string(prefix) + std::to_string(number) + std::string(suffix));
        // O_EXCL makes the check and the create one step, so two processes that try the same
        // number cannot both get it.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // A taken name or an interrupted call goes on to the next number; another error, such as a
        // missing folder, would only repeat.
        if (errno != EEXIST && errno != EINTR) {
            return fail("create " + path.string() + ": " + std::strerror(errno));
        }
    }
    return fail("create in " + dir.string() + ": no free name");
}

}  // namespace ark
