/*
 * Clears what interrupted work left in a vault's storage folder, by comparing the file names there
 * with the names stored in the catalogue. ClaimStorage takes the folder lock, runs RecoverStorage
 * only if that lock is exclusive, and then turns it into a shared one; this order matters, because
 * RecoverStorage refuses a shared lock. Leftovers that cannot be removed are counted and do not
 * stop the scan.
 */
#include "core/catalogue/storage_recovery.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "core/container/container.h"
#include "core/files/file_deletion.h"
#include "core/keys/file_conversion.h"
#include "core/keys/key_database.h"

namespace ark {

namespace {

constexpr std::string_view kContainerPrefix = "enc_";
constexpr std::string_view kContainerSuffix = ".dat";
constexpr std::string_view kTemporarySuffix = ".tmp";

// "enc_" digits ".dat": the names the import and the upload give containers.
bool isContainerName(std::string_view name) {
    // A name that passes both tests has at least 8 characters, as "enc_" and ".dat" cannot
    // overlap, so the length below cannot wrap around. "enc_.dat" leaves an empty number and is
    // refused.
    if (!name.starts_with(kContainerPrefix) || !name.ends_with(kContainerSuffix)) return false;
    const auto number = name.substr(
        kContainerPrefix.size(), name.size() - kContainerPrefix.size() - kContainerSuffix.size());
    return !number.empty() &&
           std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; });
}

// "enc_12.dat.tmp" counts, since cutting ".tmp" leaves "enc_12.dat".
bool isContainerTemporary(std::string_view name) {
    return name.ends_with(kTemporarySuffix) &&
           isContainerName(name.substr(0, name.size() - kTemporarySuffix.size()));
}

}  // namespace

Result<StorageRecovery> RecoverStorage(DBManager& db, const StorageLock& lock) {
    if (!lock.exclusive()) return fail("the storage folder is in use by another process");
    auto storedNames = db.GetStoredNames();
    if (!storedNames) return std::unexpected(storedNames.error());
    const std::unordered_set<std::string> catalogued(storedNames->begin(), storedNames->end());

    StorageRecovery found;
    std::error_code error;
    std::filesystem::directory_iterator entries(db.StorageDir(), error);
    if (error) return fail("list " + db.StorageDir().string() + ": " + error.message());
    for (const auto& entry : entries) {
        // Links and folders are nobody's containers.
        if (!entry.is_regular_file(error) || entry.is_symlink(error)) continue;
        const std::string name = entry.path().filename().string();
        if (isShredName(name) && !catalogued.contains(name)) {
            if (SecureDeleteFile(entry.path())) {
                ++found.finishedShreds;
            } else {
                ++found.notRemoved;
            }
            continue;
        }
        const bool temporary = isContainerTemporary(name);
        if (!temporary && !isContainerName(name)) continue;
        // A catalogued container stays even when it is empty. Temporaries skip this test and are
        // removed whatever the catalogue says.
        if (!temporary && catalogued.contains(name)) continue;
        const auto size = entry.file_size(error);
        if (error) continue;
        // A finished container is never empty: its base nonce alone takes 12 bytes.
        if (!temporary && size > 0) {
            ++found.unlistedContainers;
            continue;
        }
        // remove also returns false when the file is already gone, which counts as not removed.
        if (!std::filesystem::remove(entry.path(), error)) {
            ++found.notRemoved;
        } else if (temporary) {
            ++found.removedTemporaries;
        } else {
            ++found.removedReservations;
        }
    }
    // Alone here, no conversion of another process is still writing what the journal names.
    auto keys = KeyDatabase::open(db.StorageDir());
    // A key database that does not open adds one to the same count as a failed clean-up, and the
    // result is still returned.
    if (!keys || !CleanUpRewrites(**keys, true)) ++found.notRemoved;
    return found;
}

Result<StorageClaim> ClaimStorage(DBManager& db) {
    auto lock = StorageLock::acquire(db.StorageDir());
    if (!lock) return std::unexpected(lock.error());
    StorageClaim claim{std::move(*lock), std::nullopt};
    // recovery stays empty here, which tells the caller that no clean-up was tried, as opposed to
    // one that found nothing.
    if (!claim.lock.exclusive()) return claim;
    claim.recovery = RecoverStorage(db, claim.lock);
    // Shared from here on, whatever the clean-up found: this process works in the folder too.
    if (auto shared = claim.lock.share(); !shared) return std::unexpected(shared.error());
    return claim;
}

}  // namespace ark
