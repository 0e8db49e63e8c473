/*
 * Keeps a user's view of the vault fresh and opens files from it. A request for the listing
 * rereads account, keys and files once the copy is too old; opening a file uses the keys that the
 * last refresh left. Listing, keys and the times of logged opens each have their own mutex.
 */
#include "core/mount/mounted_vault.h"

#include <string>
#include <utility>

#include "core/container/container.h"

namespace ark {

namespace {

constexpr std::chrono::minutes kOpenRowFold{1};

}  // namespace

MountedVault::MountedVault(DBManager& db, Unlocked login, Options options)
    : db_(db),
      login_(std::move(login)),
      options_(std::move(options)),
      cache_(options_.cachedChunks),
      listing_(std::make_shared<const MountedListing>()),
      keys_(login_.keys) {}

std::shared_ptr<const MountedListing> MountedVault::listing() {
    // Held through the reread, so callers arriving together cause one refresh. Those still holding
    // the old listing keep it alive through their pointer.
    const std::lock_guard lock(listingMutex_);
    const auto now = options_.clock();
    if (!listedAt_ || now - *listedAt_ >= options_.refreshAfter) {
        listing_ = std::make_shared<const MountedListing>(readListing());
        listedAt_ = now;
    }
    return listing_;
}

// On a catalogue that cannot be read the folder stays as it was.
MountedListing MountedVault::readListing() {
    auto account = db_.FindAccount(username());
    if (!account) return *listing_;
    if (!*account || (*account)->credential != login_.credential) return {};
    // Fetched before the lock is taken: keys() locks keysMutex_ itself and would deadlock inside
    // the block.
    VaultKeys::Snapshot current = db_.CurrentKeys(keys());
    {
        const std::lock_guard lock(keysMutex_);
        keys_ = current;
    }
    auto files = db_.GetFiles((*account)->user.AccessLevel, *current);
    if (!files) return *listing_;
    return listMountedFiles(*files);
}

Result<ContainerReader> MountedVault::open(const MountedFile& file) {
    auto container = ContainerPath(db_.StorageDir(), file.storedName);
    if (!container) return std::unexpected(container.error());
    auto keys = this->keys()->keysFor(file.seal);
    if (!keys) return std::unexpected(keys.error());
    auto reader = ContainerReader::open(*container, keys->containerKey, file.size, cache_);
    if (reader) recordOpen(file.id);
    return reader;
}

VaultKeys::Snapshot MountedVault::keys() const {
    const std::lock_guard lock(keysMutex_);
    return keys_;
}

void MountedVault::recordOpen(std::int64_t id) {
    const auto now = options_.clock();
    {
        const std::lock_guard lock(openedMutex_);
        const auto last = lastOpenRow_.find(id);
        // A folded open does not move the time: opens at 0, 50 and 70 seconds write rows at 0 and
        // 70.
        if (last != lastOpenRow_.end() && now - last->second < kOpenRowFold) return;
        lastOpenRow_[id] = now;
    }
    db_.LogAction("MOUNT_OPEN", "file " + std::to_string(id), username());
}

}  // namespace ark
