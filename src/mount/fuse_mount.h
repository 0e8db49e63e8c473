#pragma once

#include <pthread.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/error.h"
#include "core/mount/mounted_vault.h"

struct fuse;

namespace mount {

// What the session's threads share: the vault, the owner the files show, the files open.
struct ServedFolder;

// Why a vault cannot be mounted at dir (not a folder, no usable /dev/fuse), or nothing.
[[nodiscard]] ark::Status canMountAt(const std::filesystem::path& dir);

// A vault mounted at a folder through the kernel's FUSE: read-only (every write, create,
// rename, chmod or delete answers EROFS), for the mounting user alone (no allow_other, the
// kernel checks the modes: files 0400, the folder 0500, both the mounting user's), and read
// with direct_io, so that the kernel's page cache keeps no clear pages.
class FuseMount {
  public:
    [[nodiscard]] static ark::Result<std::unique_ptr<FuseMount>> mount(
        ark::MountedVault& vault, const std::filesystem::path& dir);
    ~FuseMount();
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    // Answers the kernel on several threads until the folder is unmounted (fusermount3 -u DIR)
    // or the session is told to end: by stop(), or after endOnShutdownSignals() by SIGINT,
    // SIGTERM or SIGHUP.
    [[nodiscard]] ark::Status serve();
    // Tells serve(), on another thread, to end; the folder is unmounted when this goes.
    void stop();
    // Installs the signal handlers that end serve() and unblocks those signals in the calling
    // thread, which must be the one that calls serve(); threads started before keep them
    // blocked, so that the signals reach the session's threads.
    [[nodiscard]] ark::Status endOnShutdownSignals();

  private:
    FuseMount(std::unique_ptr<ServedFolder> served, struct fuse* fuse);

    std::unique_ptr<ServedFolder> served_;
    struct fuse* fuse_;
    std::mutex servingMutex_;
    std::optional<pthread_t> serving_;  // the thread in serve()
    bool handlingSignals_ = false;
};

}  // namespace mount
