#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/catalogue/database.h"
#include "core/error.h"
#include "core/mount/chunk_cache.h"
#include "core/mount/container_reader.h"
#include "core/mount/mounted_listing.h"

namespace ark {

// What a vault mounted for one user shows and reads: the folder of the entries the account may
// see, read again from the catalogue when the copy is older than refreshAfter, and readers of its
// files. The account's level is read at each refresh; an account that is gone, or whose
// password was set anew since the login, sees an empty folder. The session's keys follow new key
// generations at each refresh, so files added after one open as well.
class MountedVault {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    struct Options {
        std::chrono::milliseconds refreshAfter{1000};
        std::size_t cachedChunks = 32;
        Clock clock = std::chrono::steady_clock::now;
    };

    MountedVault(DBManager& db, Unlocked login, Options options);

    [[nodiscard]] std::shared_ptr<const MountedListing> listing();
    // A reader of the file; the first open of a file in a minute writes a MOUNT_OPEN row.
    [[nodiscard]] Result<ContainerReader> open(const MountedFile& file);
    [[nodiscard]] const std::string& username() const { return login_.user.Username; }

  private:
    [[nodiscard]] MountedListing readListing();
    [[nodiscard]] VaultKeys::Snapshot keys() const;
    void recordOpen(std::int64_t id);

    DBManager& db_;
    const Unlocked login_;
    const Options options_;
    ChunkCache cache_;

    std::mutex listingMutex_;
    std::shared_ptr<const MountedListing> listing_;
    std::optional<std::chrono::steady_clock::time_point> listedAt_;

    mutable std::mutex keysMutex_;
    VaultKeys::Snapshot keys_;
    std::mutex openedMutex_;
    std::map<std::int64_t, std::chrono::steady_clock::time_point> lastOpenRow_;  // by file id
};

}  // namespace ark
