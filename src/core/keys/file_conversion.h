#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "core/keys/file_rewrite.h"

namespace ark {

struct ConversionReport {
    std::int64_t total = 0;  // rows of the original format when the run began
    std::int64_t converted = 0;
    std::vector<std::string> failures;  // one line per file left in the original format
    bool stopped = false;               // a stop request ended the run early
    bool finished = false;              // every row is keyed: level_keys = keyed
};

// Seals every row of the original format anew under a data key of its own, one at a time by
// ascending id, and marks the vault keyed when none is left. megakey must hold the master key.
// Files that cannot be read are left as they are and reported; a rerun tries them again.
[[nodiscard]] Result<ConversionReport> ConvertFiles(KeyDatabase& database, const VaultKeys& megakey,
                                                    std::stop_token stop,
                                                    const ConversionObserver& observer = {});

}  // namespace ark
