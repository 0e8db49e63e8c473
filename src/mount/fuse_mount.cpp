/*
 * Serves a MountedVault to the kernel as one flat, read-only folder through libfuse.
 * FuseMount::mount creates the session with a ServedFolder as its private data, and serve runs a
 * loop on several threads that calls the handlers in kOperations. Paths are looked up in the
 * vault's present listing, while an open file travels as an OpenFile address in fi->fh from
 * openForReading through readFile to releaseFile. stop only asks the loop to end; the unmount is
 * in the destructor, which must not run before serve has returned, since it destroys the handle
 * the loop uses.
 */
#include "mount/fuse_mount.h"

#include <fuse.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mount {

// An open file: its catalogue entry as it was at the open, and its reader.
struct OpenFile {
    ark::MountedFile file;
    ark::ContainerReader reader;
};

struct ServedFolder {
    ark::MountedVault& vault;
    uid_t owner;
    gid_t group;
    // The kernel releases no file that a reader still holds when the session ends; their keys
    // go with the session.
    std::mutex openMutex;
    // Owns each OpenFile under the same address that fi->fh carries. openMutex guards the map
    // alone: readFile reaches its OpenFile without the lock, which works because adding or erasing
    // other entries does not move it.
    std::map<const OpenFile*, std::unique_ptr<OpenFile>> open;
};

namespace {

// Usable only inside a handler, as fuse_get_context describes the request being served on the
// current thread.
ServedFolder& served() {
    return *static_cast<ServedFolder*>(fuse_get_context()->private_data);
}

// The file a path names in the folder's present listing.
std::optional<ark::MountedFile> findFile(std::string_view path) {
    if (!path.starts_with('/')) return std::nullopt;
    const auto listing = served().vault.listing();
    // The leading slash is dropped and the rest is the key, so "/a.txt" looks up "a.txt".
    const auto found = listing->find(path.substr(1));
    if (found == listing->end()) return std::nullopt;
    return found->second;
}

// Valid between openForReading, which stores the address, and releaseFile, which destroys the
// object.
OpenFile& openFile(const fuse_file_info* fi) {
    return *reinterpret_cast<OpenFile*>(fi->fh);
}

void describeFile(const ark::MountedFile& file, struct stat* st) {
    st->st_mode = S_IFREG | 0400;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(file.size);
    // st_blocks counts units of 512 bytes, rounded up: 513 bytes give (513 + 511) / 512 = 2
    // blocks, 1 byte gives 1 and an empty file 0.
    st->st_blocks = static_cast<blkcnt_t>((file.size + 511) / 512);
    st->st_atime = st->st_mtime = st->st_ctime = file.modified;
}

void* initFilesystem(fuse_conn_info*, fuse_config* config) {
    config->direct_io = 1;
    config->kernel_cache = 0;
    // A file added or deleted elsewhere shows within a second or two.
    config->entry_timeout = 1.0;
    config->attr_timeout = 1.0;
    // A failed lookup is not remembered, so a file added just after one is found at the next try.
    config->negative_timeout = 0.0;
    // libfuse replaces the private data with what init returns. Any other value here would leave
    // served() with a wrong pointer in every later handler.
    return fuse_get_context()->private_data;
}

int getAttributes(const char* path, struct stat* st, fuse_file_info* fi) {
    std::memset(st, 0, sizeof *st);
    st->st_uid = served().owner;
    st->st_gid = served().group;
    if (std::string_view(path) == "/") {
        st->st_mode = S_IFDIR | 0500;
        st->st_nlink = 2;
        return 0;
    }
    // An open file answers from the entry saved at its open, so its attributes stay available and
    // unchanged even if the listing no longer has it.
    if (fi != nullptr) {
        describeFile(openFile(fi).file, st);
        return 0;
    }
    const auto file = findFile(path);
    if (!file) return -ENOENT;
    describeFile(*file, st);
    return 0;
}

int readFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
    if (std::string_view(path) != "/") return -ENOENT;
    // Offset 0 in each fill hands libfuse the whole listing in one call and leaves it to split the
    // answer, which is why the offset argument is ignored. In this mode a result other than 0
    // means that memory ran out.
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
    for (const auto& [name, file] : *served().vault.listing()) {
        struct stat st {};
        describeFile(file, &st);
        if (fill(buffer, name.c_str(), &st, 0, fuse_fill_dir_flags{}) != 0) return -ENOMEM;
    }
    return 0;
}

int openForReading(const char* path, fuse_file_info* fi) {
    // The kernel refuses writes to a read-only mount before they come here; this holds if not.
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    const auto file = findFile(path);
    if (!file) return -ENOENT;
    auto reader = served().vault.open(*file);
    if (!reader) return -EIO;
    auto opened = std::make_unique<OpenFile>(OpenFile{*file, std::move(*reader)});
    // The address stays right after the move into the map below: only the unique_ptr moves, not
    // the OpenFile.
    fi->fh = reinterpret_cast<std::uint64_t>(opened.get());
    fi->direct_io = 1;
    fi->keep_cache = 0;
    const std::lock_guard lock(served().openMutex);
    served().open.emplace(opened.get(), std::move(opened));
    return 0;
}

int readFile(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    if (offset < 0) return -EINVAL;
    const auto out = std::span(reinterpret_cast<std::uint8_t*>(buffer), size);
    const auto got = openFile(fi).reader.read(static_cast<std::uint64_t>(offset), out);
    if (!got) return -EIO;
    // The kernel takes a result of 0 or more as the number of bytes read. With direct_io a short
    // count reaches the reading program as it is, and 0 tells it that the file has ended.
    return static_cast<int>(*got);
}

int releaseFile(const char*, fuse_file_info* fi) {
    const std::lock_guard lock(served().openMutex);
    // Destroys the OpenFile and its reader. FUSE sends one release for each successful open, after
    // the last descriptor and mapping are gone, so no read can still need it.
    served().open.erase(&openFile(fi));
    return 0;
}

// The braces set every pointer to null, and libfuse takes a null operation as one that is not
// provided.
const fuse_operations kOperations = [] {
    fuse_operations operations{};
    operations.init = initFilesystem;
    operations.getattr = getAttributes;
    operations.readdir = readFolder;
    operations.open = openForReading;
    operations.read = readFile;
    operations.release = releaseFile;
    return operations;
}();

constexpr int kWakeSignal = SIGUSR1;

// Empty but needed: the default action of SIGUSR1 would end the process, and an ignored signal
// would not interrupt the wait.
void ignoreWakeSignal(int) {}

// Without SA_RESTART, so that the wait it interrupts returns; unblocked in the calling thread.
void installWakeHandler() {
    struct sigaction action {};
    action.sa_handler = ignoreWakeSignal;
    sigemptyset(&action.sa_mask);
    sigaction(kWakeSignal, &action, nullptr);
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, kWakeSignal);
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
}

// The mount options: read-only, the kernel checking the modes, no allow_other.
constexpr const char* kMountOptions =
    "ro,default_permissions,noatime,fsname=arkwell,subtype=arkwell";

}  // namespace

FuseMount::FuseMount(std::unique_ptr<ServedFolder> served, struct fuse* fuse)
    : served_(std::move(served)), fuse_(fuse) {}

ark::Status canMountAt(const std::filesystem::path& dir) {
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error)) {
        return ark::fail("mount point " + dir.string() + ": not a folder");
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        return ark::fail("/dev/fuse: " + std::string(std::strerror(errno)) +
                         ": this system cannot mount FUSE file systems");
    }
    return {};
}

ark::Result<std::unique_ptr<FuseMount>> FuseMount::mount(ark::MountedVault& vault,
                                                         const std::filesystem::path& dir) {
    if (auto possible = canMountAt(dir); !possible) return std::unexpected(possible.error());
    auto served = std::make_unique<ServedFolder>(vault, ::getuid(), ::getgid());
    const char* argv[] = {"arkwell", "-o", kMountOptions};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    // libfuse keeps the raw pointer to the ServedFolder, so that object must outlive the session.
    // Moving the unique_ptr into the FuseMount leaves its address as it was.
    struct fuse* fuse = fuse_new(&args, &kOperations, sizeof kOperations, served.get());
    fuse_opt_free_args(&args);
    if (fuse == nullptr) return ark::fail("cannot set up the FUSE session");
    if (fuse_mount(fuse, dir.c_str()) != 0) {
        // The handle exists although the mount failed, and no FuseMount owns it yet, so it is
        // destroyed here.
        fuse_destroy(fuse);
        return ark::fail("cannot mount the vault at " + dir.string());
    }
    return std::unique_ptr<FuseMount>(new FuseMount(std::move(served), fuse));
}

FuseMount::~FuseMount() {
    // The signal handlers refer to the session, so they are removed while it still exists; the
    // unmount likewise needs the handle that fuse_destroy frees.
    if (handlingSignals_) fuse_remove_signal_handlers(fuse_get_session(fuse_));
    fuse_unmount(fuse_);
    fuse_destroy(fuse_);
}

ark::Status FuseMount::endOnShutdownSignals() {
    if (fuse_set_signal_handlers(fuse_get_session(fuse_)) != 0) {
        return ark::fail("cannot handle the shutdown signals");
    }
    // Lets the destructor remove the handlers only if they were installed.
    handlingSignals_ = true;
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
    // Comes after the handlers are in place: a signal that was pending while blocked is delivered
    // now and ends the session, where the default action would end the process.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    return {};
}

void FuseMount::stop() {
    fuse_exit(fuse_);
    // The loop sees the request to end once its thread is woken; a signal with a handler of
    // its own interrupts the wait without ending anything else.
    const std::lock_guard lock(servingMutex_);
    if (serving_) pthread_kill(*serving_, kWakeSignal);
}

ark::Status FuseMount::serve() {
    {
        const std::lock_guard lock(servingMutex_);
        serving_ = pthread_self();
    }
    installWakeHandler();
    // 0 after an unmount, the signal's number after a shutdown signal, -errno on failure.
    const int ended = fuse_loop_mt(fuse_, nullptr);
    {
        const std::lock_guard lock(servingMutex_);
        // From here on stop finds no thread to wake. Clearing this under the mutex keeps stop from
        // signalling a thread that has left serve and may be gone.
        serving_.reset();
    }
    // Only a negative result is a failure: after SIGTERM the loop returns 15, and serve still
    // reports success.
    if (ended < 0) {
        return ark::fail("the FUSE session failed: " + std::string(std::strerror(-ended)));
    }
    return {};
}

}  // namespace mount
