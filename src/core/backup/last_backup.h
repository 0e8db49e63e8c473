#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/error.h"

namespace ark {

// When the vault's last backup began, kept in the catalogue's config table (key "last_backup",
// "2026-12-18T13:05:09Z") by the backup itself, so that the desktop shows a timer's backups too.
inline constexpr std::string_view kLastBackupKey = "last_backup";

using BackupTime = std::chrono::sys_seconds;

[[nodiscard]] Status NoteLastBackup(const std::filesystem::path& database, BackupTime began);
// None when no backup has been noted.
[[nodiscard]] Result<std::optional<BackupTime>> LastBackupTime(
    const std::filesystem::path& database);

}  // namespace ark
