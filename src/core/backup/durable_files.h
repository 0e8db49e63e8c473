#pragma once

#include <filesystem>

#include "core/error.h"

namespace ark {

// Files and folders of a backup: nothing in it is for other users to read, and what is written
// reaches the disk before the manifest that says it is there.

// The modes of a generation's files, as of the vault's own: the catalogue's copy and the
// containers, which never change.
inline constexpr std::filesystem::perms kCatalogueMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
inline constexpr std::filesystem::perms kContainerMode = std::filesystem::perms::owner_read;

// Makes dir (and its parents) when missing and gives it mode 0700.
[[nodiscard]] Status MakePrivateFolder(const std::filesystem::path& dir);
// Flushes a file or a folder's entries to the disk.
[[nodiscard]] Status SyncPath(const std::filesystem::path& path);
// Flushes everything written to the file system that holds path: one call for a backup's many
// files, where a flush of each would cost far more.
[[nodiscard]] Status SyncFileSystem(const std::filesystem::path& path);
// Copies from to a new file to (mode 0600 while written, then mode), flushed; refuses an existing
// to.
[[nodiscard]] Status CopyFileDurably(const std::filesystem::path& from,
                                     const std::filesystem::path& to, std::filesystem::perms mode);
// A hard link at to of from; a copy where no link can be made (a file system without links, or
// a file with the most links it can have).
[[nodiscard]] Status LinkOrCopy(const std::filesystem::path& from, const std::filesystem::path& to,
                                std::filesystem::perms mode);

}  // namespace ark
