/*
 * Mounts a vault at a folder and serves it in the background for as long as the FolderMount lives.
 * start sets up the vault, the mount and the serving task in that order, and the destructor ends
 * the task before the rest is taken down.
 */
#include "mount/folder_mount.h"

#include <future>
#include <utility>

#include "core/mount/mounted_vault.h"
#include "mount/fuse_mount.h"

namespace mount {

// The order of the members matters: they are destroyed from the last to the first, so the mount
// goes before the vault it holds a reference to.
struct FolderMount::Session {
    std::unique_ptr<ark::MountedVault> vault;
    std::unique_ptr<FuseMount> fuse;
    std::future<ark::Status> serving;
};

FolderMount::FolderMount(std::unique_ptr<Session> session, std::filesystem::path folder)
    : session_(std::move(session)), folder_(std::move(folder)) {}

ark::Result<std::unique_ptr<FolderMount>> FolderMount::start(ark::DBManager& db,
                                                             ark::Unlocked login,
                                                             const std::filesystem::path& dir) {
    auto session = std::make_unique<Session>();
    session->vault =
        std::make_unique<ark::MountedVault>(db, std::move(login), ark::MountedVault::Options{});
    auto mounted = FuseMount::mount(*session->vault, dir);
    if (!mounted) return std::unexpected(mounted.error());
    session->fuse = std::move(*mounted);
    // The task borrows a raw pointer to the mount. It stays valid because the session owns the
    // mount and the destructor waits for the task.
    session->serving =
        std::async(std::launch::async, [fuse = session->fuse.get()] { return fuse->serve(); });
    return std::unique_ptr<FolderMount>(new FolderMount(std::move(session), dir));
}

FolderMount::~FolderMount() {
    // Must come before the get, which waits for serve to return and would otherwise block until
    // the session ended in some other way.
    session_->fuse->stop();
    (void)session_->serving.get();
}

}  // namespace mount
