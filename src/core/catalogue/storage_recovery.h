#pragma once

#include <optional>

#include "core/catalogue/database.h"
#include "core/catalogue/storage_lock.h"
#include "core/error.h"

namespace ark {

// What a start found in the storage folder that an import or upload left unfinished.
struct StorageRecovery {
    int removedTemporaries = 0;   // containers still being written when their process ended
    int removedReservations = 0;  // container names reserved but still empty, never catalogued
    int unlistedContainers = 0;   // finished containers that no catalogue row names: kept
    int finishedShreds = 0;       // containers of deleted files whose shred was cut short
    int notRemoved = 0;           // leftovers whose removal failed
};

// Removes container temporary files and empty reserved container names that no catalogue row
// names, finishes the shreds of deleted files' containers, and counts finished containers that
// no row names (the master key still opens those, so they stay). A temporary file holds
// ciphertext only. Refused unless lock is held alone: another process's import, upload or shred
// in progress looks exactly like a leftover.
[[nodiscard]] Result<StorageRecovery> RecoverStorage(DBManager& db, const StorageLock& lock);

// This process's share of the storage folder. When no other process is working there, what the
// last one left unfinished is cleared first; recovery then holds what that found, or why it
// failed (the claim holds all the same).
struct StorageClaim {
    StorageLock lock;
    std::optional<Result<StorageRecovery>> recovery;
};
[[nodiscard]] Result<StorageClaim> ClaimStorage(DBManager& db);

}  // namespace ark
