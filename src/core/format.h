#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace ark {

// "1023 B", "1.0 KiB", "1024.0 KiB", "1.0 MiB"...; negative sizes print in bytes.
[[nodiscard]] std::string formatBytes(std::int64_t size);
// "1 file", "12 files".
[[nodiscard]] std::string formatFileCount(std::int64_t count);

// The range of access levels that accounts and catalogue entries may be given.
inline constexpr std::int64_t kLowestLevel = 1;
inline constexpr std::int64_t kHighestLevel = 10;
[[nodiscard]] constexpr bool isAccessLevel(std::int64_t level) {
    return level >= kLowestLevel && level <= kHighestLevel;
}
inline constexpr std::string_view kLevelOutOfRange = "access level must be from 1 to 10";

struct LevelLabel {
    std::string_view text;
    std::int64_t level;
};

inline constexpr std::array<LevelLabel, 4> kLevelLabels{{
    {"Public (1)", 1},
    {"Internal (5)", 5},
    {"Secret (7)", 7},
    {"Top Secret (10)", 10},
}};
inline constexpr std::string_view kLevelPlaceholder = "(Select one)";
inline constexpr std::string_view kDefaultLevelLabel = "Internal (5)";

// Exact label text to level; anything else (or no selection) is 5.
[[nodiscard]] std::int64_t levelFromLabel(std::string_view label);
// The label preselected for a stored level: 1, 7 and 10 have their own, everything else is 5's.
[[nodiscard]] std::string_view labelForLevel(std::int64_t level);
// The desktop file list's mark: "TOP SECRET", "SECRET", "INTERNAL" or "PUBLIC".
[[nodiscard]] std::string_view levelMark(std::int64_t level);

// The last element of a path-like name, "/" and "\" both separating. Refuses "", ".", ".." and
// names with NUL, so that the result is always a plain file name inside the folder it joins.
[[nodiscard]] Result<std::string> lastPathElement(std::string_view name);

}  // namespace ark
