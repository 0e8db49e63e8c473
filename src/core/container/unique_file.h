#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/container/container_io.h"
#include "core/error.h"

namespace ark {

// Creates a new empty file (mode 0600) in dir named prefix + nanoseconds since 1970 + suffix,
// e.g. "enc_1734342000123456789.dat". Never returns the name of a file that already exists: the
// create is exclusive and a taken name moves on to the next number.
[[nodiscard]] Result<std::filesystem::path> CreateUniqueFile(const std::filesystem::path& dir,
                                                             std::string_view prefix,
                                                             std::string_view suffix);

struct OpenUniqueFile {
    std::string name;                   // within the folder
    container_io::FileDescriptor file;  // open for writing
};

// CreateUniqueFile in the folder that the descriptor folder refers to (O_PATH will do), keeping
// the descriptor that created the file, so that nothing reopens it by name. Fails with the errno
// of the create (EEXIST when no free name was found).
[[nodiscard]] std::expected<OpenUniqueFile, int> CreateOpenUniqueFile(int folder,
                                                                      std::string_view prefix,
                                                                      std::string_view suffix);

}  // namespace ark
