#include "core/files/replacing_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/container/unique_file.h"

namespace ark {

namespace io = container_io;

namespace {

// As many links as Linux follows in one open() before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

// The path an open() of target would write: every symbolic link at its end followed, a dangling
// one included. A path that cannot be examined is taken as it is; creating beside it reports why.
Result<std::filesystem::path> followLinks(const std::filesystem::path& target) {
    std::filesystem::path path = target;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
        std::vector<char> buffer(PATH_MAX);
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) return io::systemError("read link", target, errno);
        if (static_cast<std::size_t>(length) == buffer.size()) {
            return io::systemError("read link", target, ENAMETOOLONG);
        }
        const std::filesystem::path link(std::string(buffer.data(), std::size_t(length)));
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return io::systemError("open", target, ELOOP);
}

// Linux reports the mask without changing it; umask() would, for a moment, for every thread.
mode_t processUmask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("Umask:")) continue;
        const std::size_t digits = line.find_first_of("01234567", 6);
        unsigned mask = 0;
        if (digits == std::string::npos ||
            std::from_chars(line.data() + digits, line.data() + line.size(), mask, 8).ec !=
                std::errc{}) {
            break;
        }
        return mode_t(mask);
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A replaced file keeps its permission bits; a new one gets what open(..., 0666) would give it.
// Set-id bits are dropped, as the kernel drops them when someone else's bytes are written.
mode_t finalMode(const std::filesystem::path& resolved) {
    struct stat status {};
    if (::stat(resolved.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        return status.st_mode & 0777;
    }
    return 0666 & ~processUmask();
}

}  // namespace

Result<ReplacingFile> ReplacingFile::Create(const std::filesystem::path& target) {
    auto resolved = followLinks(target);
    if (!resolved) return std::unexpected(resolved.error());
    std::filesystem::path folder = resolved->parent_path();
    if (folder.empty()) folder = ".";
    auto created = CreateOpenUniqueFile(folder, ".incoming-", ".part");
    if (!created) return io::systemError("create", target, created.error());
    return ReplacingFile(target, std::move(*resolved), std::move(created->path),
                         std::move(created->file));
}

ReplacingFile::ReplacingFile(std::filesystem::path target, std::filesystem::path resolved,
                             std::filesystem::path temporary, io::FileDescriptor file)
    : target_(std::move(target)),
      resolved_(std::move(resolved)),
      temporary_(std::move(temporary)),
      file_(std::move(file)) {}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_)),
      resolved_(std::move(other.resolved_)),
      temporary_(std::exchange(other.temporary_, {})),
      file_(std::move(other.file_)) {}

ReplacingFile::~ReplacingFile() {
    abandon();
}

Status ReplacingFile::write(std::span<const std::uint8_t> bytes) {
    if (!file_.valid()) return io::systemError("write", target_, EBADF);
    return io::writeAll(file_.get(), bytes, target_);
}

Status ReplacingFile::commit() {
    Status done = [&]() -> Status {
        if (!file_.valid()) return io::systemError("write", target_, EBADF);
        if (::fsync(file_.get()) != 0) return io::systemError("sync", target_, errno);
        // Only now, with every byte in place, may others read it if the mode says so.
        if (::fchmod(file_.get(), finalMode(resolved_)) != 0) {
            return io::systemError("set the mode of", target_, errno);
        }
        if (const int error = file_.close(); error != 0) {
            return io::systemError("close", target_, error);
        }
        if (::rename(temporary_.c_str(), resolved_.c_str()) != 0) {
            return io::systemError("replace", target_, errno);
        }
        temporary_.clear();
        return {};
    }();
    if (!done) abandon();
    return done;
}

void ReplacingFile::abandon() {
    file_.close();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace ark
