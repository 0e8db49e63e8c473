#include "core/files/target_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <utility>
#include <vector>

namespace ark {

namespace io = container_io;

namespace {

// As many links as Linux follows in one open() before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

// The entry itself: a link is opened as the link, never as what it names.
io::FileDescriptor openEntry(int folder, const std::string& name) {
    int fd;
    do {
        fd = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return io::FileDescriptor(fd);
}

io::FileDescriptor openFolder(const char* path) {
    return io::openFile(path, O_PATH | O_DIRECTORY);
}

// One's own link is always followed; in a sticky folder that all may write, another's only when
// it is the folder owner's.
bool mayFollow(const struct stat& folder, const struct stat& link) {
    constexpr mode_t kShared = S_ISVTX | S_IWOTH;
    return link.st_uid == ::geteuid() || (folder.st_mode & kShared) != kShared ||
           link.st_uid == folder.st_uid;
}

// Puts the elements of path before those still to walk. "." and the empty element that a
// trailing slash leaves name the folder the walk is in, so they are dropped.
void walkNext(const std::filesystem::path& path, std::deque<std::string>& pending) {
    std::vector<std::string> names;
    for (const auto& element : path.relative_path()) {
        if (!element.empty() && element != ".") names.push_back(element.string());
    }
    pending.insert(pending.begin(), names.begin(), names.end());
}

Result<std::filesystem::path> readLink(int link, const std::filesystem::path& target) {
    std::vector<char> buffer(PATH_MAX);
    const ssize_t length = ::readlinkat(link, "", buffer.data(), buffer.size());
    if (length < 0) return io::systemError("read link", target, errno);
    if (static_cast<std::size_t>(length) == buffer.size()) {
        return io::systemError("read link", target, ENAMETOOLONG);
    }
    return std::filesystem::path(std::string(buffer.data(), std::size_t(length)));
}

std::unexpected<Error> refused(const std::filesystem::path& target,
                               const std::filesystem::path& link) {
    const std::string where = link.lexically_normal() == target.lexically_normal()
                                  ? target.string()
                                  : target.string() + ": " + link.lexically_normal().string();
    return fail(where +
                " is a link owned by another user in a shared folder; refused. Choose another "
                "folder or remove the link.");
}

}  // namespace

Result<TargetEntry> FindTargetEntry(const std::filesystem::path& target) {
    std::deque<std::string> pending;
    walkNext(target, pending);
    io::FileDescriptor folder = openFolder(target.is_absolute() ? "/" : ".");
    if (!folder.valid()) return io::systemError("create", target, errno);
    std::filesystem::path here = target.is_absolute() ? "/" : "";  // only for messages
    int links = 0;
    while (!pending.empty()) {
        std::string name = std::move(pending.front());
        pending.pop_front();
        io::FileDescriptor entry = openEntry(folder.get(), name);
        struct stat status {};
        if (!entry.valid() || ::fstat(entry.get(), &status) != 0) {
            if (errno == ENOENT && pending.empty()) {
                return TargetEntry{std::move(folder), std::move(name)};
            }
            return io::systemError("create", target, errno);
        }
        if (S_ISLNK(status.st_mode)) {
            struct stat folderStatus {};
            if (::fstat(folder.get(), &folderStatus) != 0) {
                return io::systemError("create", target, errno);
            }
            if (!mayFollow(folderStatus, status)) return refused(target, here / name);
            if (++links > kMaxLinks) return io::systemError("open", target, ELOOP);
            auto text = readLink(entry.get(), target);
            if (!text) return std::unexpected(text.error());
            if (text->is_absolute()) {
                folder = openFolder("/");
                if (!folder.valid()) return io::systemError("create", target, errno);
                here = "/";
            }
            walkNext(*text, pending);
            continue;
        }
        if (pending.empty()) return TargetEntry{std::move(folder), std::move(name)};
        if (!S_ISDIR(status.st_mode)) return io::systemError("create", target, ENOTDIR);
        folder = std::move(entry);
        here /= name;
    }
    // Nothing is left to name: the path ends in a folder ("/", or a link to ".").
    return io::systemError("replace", target, EISDIR);
}

}  // namespace ark
