#include "core/catalogue/shred_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace ark {

namespace {

// flock has no timeout: a bounded wait tries again at this pace.
constexpr auto kRetryEvery = std::chrono::milliseconds(20);

}  // namespace

Result<ShredHold> ShredHold::take(const std::filesystem::path& storageDir, Kind kind,
                                  std::chrono::steady_clock::time_point deadline) {
    const auto path = storageDir / kShredHoldName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail("open " + path.string() + ": " + std::strerror(errno));
    const int operation = (kind == Kind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    for (;;) {
        if (::flock(fd, operation) == 0) return ShredHold(fd);
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const int error = errno;
            ::close(fd);
            return fail("lock " + path.string() + ": " + std::strerror(error));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return fail(kind == Kind::Shared ? "a delete holds " + path.string()
                                             : "a backup holds " + path.string());
        }
        std::this_thread::sleep_for(kRetryEvery);
    }
}

ShredHold::ShredHold(ShredHold&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ShredHold::~ShredHold() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace ark
