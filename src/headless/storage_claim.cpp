#include "headless/storage_claim.h"

#include "core/catalogue/storage_recovery.h"

namespace headless {

namespace {

// Never released by hand: tunnel sessions may still write after main returns, and the lock must
// outlive them. The kernel drops it when the process is gone. Held here it counts as live, not
// lost, to the end (volatile, as a store never read back could be left out).
ark::StorageLock* volatile heldLock = nullptr;

void report(const ark::StorageRecovery& found, std::ostream& console) {
    const int removed = found.removedTemporaries + found.removedReservations;
    if (removed > 0) {
        console << "Storage: removed " << removed
                << " unfinished container file(s) left by an interrupted import or upload\n";
    }
    if (found.finishedShreds > 0) {
        console << "Storage: finished shredding " << found.finishedShreds
                << " deleted file(s) whose shredding an earlier run left unfinished\n";
    }
    if (found.notRemoved > 0) {
        console << "Storage: could not remove " << found.notRemoved
                << " unfinished container file(s)\n";
    }
    if (found.unlistedContainers > 0) {
        console << "Storage: " << found.unlistedContainers
                << " container(s) without a catalogue entry kept; the master key still opens "
                   "them\n";
    }
}

}  // namespace

void claimStorage(ark::DBManager& db, std::ostream& console) {
    auto claim = ark::ClaimStorage(db);
    if (!claim) {
        console << "Storage: " << claim.error().message << "\n" << std::flush;
        return;
    }
    if (claim->recovery) {
        if (*claim->recovery) {
            report(**claim->recovery, console);
        } else {
            console << "Storage: clean-up skipped: " << claim->recovery->error().message << "\n";
        }
    }
    console << std::flush;
    heldLock = new ark::StorageLock(std::move(claim->lock));
}

}  // namespace headless
