#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace ark::fuzz {

// A folder of this fuzzer's own under the temp folder, removed when the process exits.
inline const std::filesystem::path& scratchDir() {
    // Never destroyed: the exit handler that removes the folder still needs its name.
    static const auto* dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "arkwell-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchDir(), ignored);
        });
        return new std::filesystem::path(pattern);
    }();
    return *dir;
}

}  // namespace ark::fuzz
