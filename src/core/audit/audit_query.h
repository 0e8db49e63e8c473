#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace ark {

// Which audit rows a reader wants. Every part is optional; unset parts match every row.
struct AuditFilter {
    // Part of the actor's name, in any letter case ("ali" finds "Alice").
    std::optional<std::string> actor = std::nullopt;
    // The exact action name.
    std::optional<std::string> action = std::nullopt;
    // Whole UTC days, both ends included.
    std::optional<std::chrono::year_month_day> from = std::nullopt;
    std::optional<std::chrono::year_month_day> to = std::nullopt;
};

// One page of a walk through audit_log, newest first: the rows with an id below beforeId.
struct AuditPageRequest {
    AuditFilter filter;
    std::int64_t beforeId = std::numeric_limits<std::int64_t>::max();
    int limit = 200;
};

// The values the filters can offer, each sorted.
struct AuditChoices {
    std::vector<std::string> actions;
    std::vector<std::string> actors;
};

}  // namespace ark
