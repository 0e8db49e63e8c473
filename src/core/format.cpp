/*
 * Turns sizes, counts and access levels into the text shown to users, and reduces path-like names
 * to a plain file name. The functions keep no state.
 */
#include "core/format.h"

#include <cstdio>
#include <string>

namespace ark {

std::string formatFileCount(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

std::string formatBytes(std::int64_t size) {
    if (size < 1024) return std::to_string(size) + " B";
    // The unit follows from the whole number of bytes, not from the rounded figure.
    int unit = 1;
    double divisor = 1024.0;
    // 1048575 >> 10 is 1023, so it stays in KiB and prints as "1024.0 KiB"; one byte more gives
    // "1.0 MiB". The largest int64 stops at unit 6, the last letter.
    for (std::int64_t shifted = size >> 10; shifted >= 1024; shifted >>= 10) {
        ++unit;
        divisor *= 1024.0;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %ciB", static_cast<double>(size) / divisor,
                  "KMGTPE"[unit - 1]);
    return text;
}

std::int64_t levelFromLabel(std::string_view label) {
    for (const LevelLabel& candidate : kLevelLabels) {
        if (candidate.text == label) return candidate.level;
    }
    return 5;
}

std::string_view labelForLevel(std::int64_t level) {
    for (const LevelLabel& candidate : kLevelLabels) {
        if (candidate.level == level) return candidate.text;
    }
    return kDefaultLevelLabel;
}

// Works by thresholds, unlike labelForLevel: level 8 is marked "SECRET" here but gets the label
// "Internal (5)" there.
std::string_view levelMark(std::int64_t level) {
    if (level >= 10) return "TOP SECRET";
    if (level >= 7) return "SECRET";
    if (level >= 5) return "INTERNAL";
    return "PUBLIC";
}

Result<std::string> lastPathElement(std::string_view name) {
    const std::size_t separator = name.find_last_of("/\\");
    const std::string_view last =
        separator == std::string_view::npos ? name : name.substr(separator + 1);
    // A trailing separator leaves an empty element, which is refused: "a/b" gives "b", "a/" fails.
    if (last.empty() || last == "." || last == ".." || name.find('\0') != std::string_view::npos) {
        return fail("invalid file name");
    }
    return std::string(last);
}

}  // namespace ark
