#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/catalogue/database.h"

namespace ark {

// Names shown in a mounted folder are cut to this many bytes, which leaves room for a repeat's
// " (n)" within the 255 bytes a Linux file name may have.
inline constexpr std::size_t kLongestMountedName = 240;

// One catalogue entry as a file of the mounted folder.
struct MountedFile {
    std::int64_t id = 0;
    std::string storedName;
    std::uint64_t size = 0;
    std::time_t modified = 0;  // the entry's added time
    FileSeal seal;             // how its container is sealed
};

// The folder at one moment, by shown name.
using MountedListing = std::map<std::string, MountedFile, std::less<>>;

// A clear name as a file system holds it: '/', NUL and other control characters become '_', a
// name that is empty, "." or ".." gets a '_' before it, and a longer name is cut to
// kLongestMountedName bytes, never inside a UTF-8 character.
[[nodiscard]] std::string mountedName(std::string_view clearName);

// The folder of the entries given: by ascending id, the first entry of a name keeps it and the
// later ones are numbered as a batch decryption numbers them ("a (2).txt"). Entries whose name
// does not open (kLockedName) are left out: their contents would not open either.
[[nodiscard]] MountedListing listMountedFiles(std::span<const FileRecord> records);

// "2025-01-31T09:15:02Z" as seconds since the epoch; 0 for text of another shape.
[[nodiscard]] std::time_t addedTime(std::string_view rfc3339);

}  // namespace ark
