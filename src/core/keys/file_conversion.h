#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/keys/key_database.h"
#include "core/keys/vault_keys.h"

namespace ark {

// The moments of one file's conversion, each reached once its change is on disk.
enum class ConversionStep {
    Reserved,  // the new container's name is claimed and journalled
    Written,   // the new container is complete, not catalogued yet
    Switched,  // the row names the new container and has its key; the old one is journalled
    Shredded,  // the old container went to the shred and its journal row is gone
};

struct ConversionObserver {
    // Rows done (converted or failed) of the total: once with none done before the first file,
    // then after each file.
    std::function<void(std::int64_t done, std::int64_t total)> progress;
    std::function<void(ConversionStep step, std::int64_t fileId)> step;
};

struct ConversionReport {
    std::int64_t total = 0;  // rows of the original format when the run began
    std::int64_t converted = 0;
    std::vector<std::string> failures;  // one line per file left in the original format
    bool stopped = false;               // a stop request ended the run early
    bool finished = false;              // every row is keyed: level_keys = keyed
};

// Clears what an interrupted conversion left in the journal: replaced containers are shredded
// always; containers being written only when alone is set, the caller holding the storage lock
// alone (another process's run may still write them otherwise).
[[nodiscard]] Status CleanUpRewrites(KeyDatabase& database, bool alone);

// Seals every row of the original format anew under a data key of its own, one at a time by
// ascending id, and marks the vault keyed when none is left. megakey must hold the master key.
// Files that cannot be read are left as they are and reported; a rerun tries them again.
[[nodiscard]] Result<ConversionReport> ConvertFiles(KeyDatabase& database, const VaultKeys& megakey,
                                                    std::stop_token stop,
                                                    const ConversionObserver& observer = {});

}  // namespace ark
