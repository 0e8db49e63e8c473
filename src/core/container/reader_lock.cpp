/*
 * Guards container files with advisory flock locks: readers wait for a shared one, then check the
 * path still leads there.
 */
#include "core/container/reader_lock.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ark {

Status LockForReading(int fd, const std::filesystem::path& path) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_SH);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail("lock " + path.string() + ": " + std::strerror(errno));
    struct stat held {};
    struct stat named {};
    // The lock belongs to the open file, not its name, so comparing inode and device reveals a
    // swap.
    if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
        return fail(std::string(kContainerReplaced));
    }
    return {};
}

bool LockForShredding(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace ark
