#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/container/container_io.h"
#include "core/error.h"
#include "core/files/target_entry.h"

namespace ark {

// A file the user asked for, written whole or not at all. The bytes go to a hidden temporary
// file (owner-only while it fills) beside the file that target names, following symbolic links
// as FindTargetEntry does; commit() gives it the mode a new file gets (0666 less the umask), or
// the mode of the file it replaces, and moves it over that file. Errors name target, never the
// temporary file. Dropped or abandoned before commit(), the temporary file is removed.
class ReplacingFile {
  public:
    [[nodiscard]] static Result<ReplacingFile> Create(const std::filesystem::path& target);

    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&&) = delete;
    ~ReplacingFile();

    [[nodiscard]] Status write(std::span<const std::uint8_t> bytes);
    // Writes at offset without moving write()'s position; several threads may write at once.
    [[nodiscard]] Status writeAt(std::span<const std::uint8_t> bytes, std::uint64_t offset) const;
    [[nodiscard]] Status commit();
    void abandon();

    const std::filesystem::path& target() const { return target_; }

  private:
    ReplacingFile(std::filesystem::path target, TargetEntry entry, std::string temporary,
                  container_io::FileDescriptor file);

    std::filesystem::path target_;
    TargetEntry entry_;
    std::string temporary_;  // a name in entry_'s folder
    container_io::FileDescriptor file_;
};

}  // namespace ark
