/*
 * Locks a vault's storage folder with flock on a descriptor opened on the folder itself. The lock
 * lives as long as that descriptor: moving a StorageLock hands the descriptor on, and destroying
 * its last owner closes it and so gives up the lock.
 */
#include "core/catalogue/storage_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace ark {

namespace {

std::unexpected<Error> lockError(const std::filesystem::path& dir, int error) {
    return fail("lock " + dir.string() + ": " + std::strerror(error));
}

int retryingFlock(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

Result<StorageLock> StorageLock::acquire(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return lockError(dir, errno);
    if (retryingFlock(fd, LOCK_EX | LOCK_NB) == 0) return StorageLock(fd, true);
    // EWOULDBLOCK means that another process holds a lock; without LOCK_NB this call waits until
    // the shared lock is granted.
    if (errno == EWOULDBLOCK && retryingFlock(fd, LOCK_SH) == 0) return StorageLock(fd, false);
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return lockError(dir, error);
}

StorageLock::StorageLock(StorageLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), exclusive_(std::exchange(other.exclusive_, false)) {}

StorageLock::~StorageLock() {
    if (fd_ >= 0) ::close(fd_);
}

Status StorageLock::share() {
    if (fd_ < 0) return fail("storage lock moved away");
    if (retryingFlock(fd_, LOCK_SH) != 0) return fail(std::string("lock: ") + std::strerror(errno));
    exclusive_ = false;
    return {};
}

}  // namespace ark
