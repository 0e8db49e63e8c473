#include "arkwell/start/megakey_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/catalogue/database.h"

namespace arkwell {

namespace {

ark::Status saveError(const std::filesystem::path& path, std::string_view step, int error) {
    return ark::fail("Could not save the Megakey (" + std::string(step) + " " + path.string() +
                     "): " + std::strerror(error));
}

// Writes all of data, resuming after interruptions and partial writes.
bool writeAll(int fd, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        data = data.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// Where a write to path lands, as an absolute path: its links resolved, a dangling last one too
// (open() with O_CREAT follows it); only normalised where the links cannot be read.
std::filesystem::path resolved(const std::filesystem::path& given) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path path = fs::absolute(given, error);
    // 40 links, as the kernel follows at most.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(path, error)); ++hops) {
        const fs::path target = fs::read_symlink(path, error);
        if (error) break;
        path = path.parent_path() / target;  // an absolute target replaces the whole path
    }
    fs::path real = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : real;
}

}  // namespace

ark::Status writeMegakeyFile(const std::filesystem::path& path, std::span<const std::uint8_t> key) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return saveError(path, "open", errno);

    // The mode of open() only applies to a new file; an existing one keeps its own.
    const char* failedStep = nullptr;
    if (::fchmod(fd, 0600) != 0) {
        failedStep = "chmod";
    } else if (!writeAll(fd, key)) {
        failedStep = "write";
    } else if (::fsync(fd) != 0) {
        failedStep = "sync";
    }
    int stepError = errno;
    if (::close(fd) != 0 && failedStep == nullptr) {
        failedStep = "close";
        stepError = errno;
    }
    if (failedStep == nullptr) return {};
    ::unlink(path.c_str());
    return saveError(path, failedStep, stepError);
}

bool liesWithin(const std::filesystem::path& file, const std::filesystem::path& folder) {
    const std::filesystem::path relative = resolved(file).lexically_relative(resolved(folder));
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace arkwell
