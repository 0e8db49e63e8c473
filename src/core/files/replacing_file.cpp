/*
 * Writes a file beside its target and puts it in place with a rename, so that readers of the
 * target see the old content or the new, not a part. Create() finds the folder entry and opens the
 * temporary file, the write calls fill it, and commit() syncs, sets the mode, closes and renames,
 * in that order. The name in temporary_ is the mark of ownership: while it is set, abandon()
 * removes that file, and the destructor calls abandon().
 */
#include "core/files/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>
#include <utility>

#include "core/container/unique_file.h"

namespace ark {

namespace io = container_io;

namespace {

// Linux reports the mask without changing it; umask() would, for a moment, for every thread.
mode_t processUmask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("Umask:")) continue;
        // The search starts at 6, just past "Umask:", and the digits are octal: "0022" gives 022,
        // which is 18.
        const std::size_t digits = line.find_first_of("01234567", 6);
        unsigned mask = 0;
        if (digits == std::string::npos ||
            std::from_chars(line.data() + digits, line.data() + line.size(), mask, 8).ec !=
                std::errc{}) {
            break;
        }
        return mode_t(mask);
    }
    // Reached when /proc gave no usable line. The mask can only be read here by setting it, hence
    // the second call to put it back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A replaced file keeps its permission bits; a new one gets what open(..., 0666) would give it.
// Set-id bits are dropped, as the kernel drops them when someone else's bytes are written.
mode_t finalMode(const TargetEntry& entry) {
    struct stat status {};
    // Looks at the entry itself, since that is what the rename replaces. With no regular file
    // there, the new-file mode applies: 0644 under a umask of 022.
    if (::fstatat(entry.folder.get(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode)) {
        return status.st_mode & 0777;
    }
    return 0666 & ~processUmask();
}

}  // namespace

Result<ReplacingFile> ReplacingFile::Create(const std::filesystem::path& target) {
    auto entry = FindTargetEntry(target);
    if (!entry) return std::unexpected(entry.error());
    // Made in the entry's own folder, because a rename cannot cross file systems.
    auto created = CreateOpenUniqueFile(entry->folder.get(), ".incoming-", ".part");
    if (!created) return io::systemError("create", target, created.error());
    return ReplacingFile(target, std::move(*entry), std::move(created->name),
                         std::move(created->file));
}

ReplacingFile::ReplacingFile(std::filesystem::path target, TargetEntry entry, std::string temporary,
                             io::FileDescriptor file)
    : target_(std::move(target)),
      entry_(std::move(entry)),
      temporary_(std::move(temporary)),
      file_(std::move(file)) {}

// The exchange leaves other's temporary_ empty, so that its destructor does not unlink the file
// that now belongs to this object.
ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_)),
      entry_(std::move(other.entry_)),
      temporary_(std::exchange(other.temporary_, {})),
      file_(std::move(other.file_)) {}

ReplacingFile::~ReplacingFile() {
    abandon();
}

Status ReplacingFile::write(std::span<const std::uint8_t> bytes) {
    if (!file_.valid()) return io::systemError("write", target_, EBADF);
    return io::writeAll(file_.get(), bytes, target_);
}

Status ReplacingFile::writeAt(std::span<const std::uint8_t> bytes, std::uint64_t offset) const {
    if (!file_.valid()) return io::systemError("write", target_, EBADF);
    return io::writeAllAt(file_.get(), bytes, static_cast<off_t>(offset), target_);
}

Status ReplacingFile::commit() {
    Status done = [&]() -> Status {
        if (!file_.valid()) return io::systemError("write", target_, EBADF);
        // Synced before the rename, so that the target's name is not given to bytes that have yet
        // to reach the disk.
        if (::fsync(file_.get()) != 0) return io::systemError("sync", target_, errno);
        // Only now, with every byte in place, may others read it if the mode says so.
        if (::fchmod(file_.get(), finalMode(entry_)) != 0) {
            return io::systemError("set the mode of", target_, errno);
        }
        // A close can still report a write error, so it comes while the old file is in place.
        if (const int error = file_.close(); error != 0) {
            return io::systemError("close", target_, error);
        }
        const int folder = entry_.folder.get();
        if (::renameat(folder, temporary_.c_str(), folder, entry_.name.c_str()) != 0) {
            return io::systemError("replace", target_, errno);
        }
        // The temporary name no longer exists; a later abandon() has nothing to unlink.
        temporary_.clear();
        return {};
    }();
    if (!done) abandon();
    return done;
}

void ReplacingFile::abandon() {
    file_.close();
    if (!temporary_.empty()) ::unlinkat(entry_.folder.get(), temporary_.c_str(), 0);
    temporary_.clear();
}

}  // namespace ark
