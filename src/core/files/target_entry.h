#pragma once

#include <filesystem>
#include <string>

#include "core/container/container_io.h"
#include "core/error.h"

namespace ark {

// The folder entry that a file written at some path replaces.
struct TargetEntry {
    container_io::FileDescriptor folder;  // O_PATH, held so that the folder cannot be swapped
    std::string name;                     // may not exist yet
};

// Finds the entry the way open() would: every symbolic link on the way is followed, a dangling
// one included, but one in a shared folder (sticky and writable by all, like /tmp) is followed
// only if this user or the folder's owner owns it. That is the kernel's fs.protected_symlinks
// rule, applied here because the kernel never follows these links itself (the write is a rename
// onto the entry), and so that it holds where the setting is off. Errors name target.
[[nodiscard]] Result<TargetEntry> FindTargetEntry(const std::filesystem::path& target);

}  // namespace ark
