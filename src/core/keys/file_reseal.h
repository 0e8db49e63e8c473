#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "core/keys/file_rewrite.h"

namespace ark {

struct ResealReport {
    std::int64_t total = 0;  // rows on older generations when the run began
    std::int64_t resealed = 0;
    std::int64_t skipped = 0;           // rows whose old level key the session does not reach
    std::vector<std::string> failures;  // one line per row that could not be read
    bool stopped = false;               // a stop request ended the run early

    [[nodiscard]] bool finished() const { return !stopped && skipped == 0 && failures.empty(); }
};

// Seals every row of an older generation anew under a fresh data key boxed to the newest one,
// one at a time by ascending id, opening the old box with what session reaches. Rows out of its
// reach are skipped and counted; a stop request ends the run after the current row.
[[nodiscard]] Result<ResealReport> ResealFiles(KeyDatabase& database, const VaultKeys& session,
                                               std::stop_token stop,
                                               const ConversionObserver& observer = {});

}  // namespace ark
