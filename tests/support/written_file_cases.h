#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace ark::testing {

// How a file the user asked for lands in a folder: the mode it gets and where a symbolic link
// in its place sends it. Each case prepares the folder for a file written under kTargetName.
struct WrittenFileCase {
    const char* name;
    mode_t umask;
    // Prepares folder; returns the path whose file must hold the written bytes.
    std::function<std::filesystem::path(const std::filesystem::path& folder)> prepare;
    mode_t mode;
};

inline void PrintTo(const WrittenFileCase& c, std::ostream* out) {
    *out << c.name;
}

inline constexpr const char* kTargetName = "target.bin";

namespace written_file {

inline void put(const std::filesystem::path& path, const std::string& content, mode_t mode) {
    std::ofstream(path, std::ios::binary) << content;
    std::filesystem::permissions(path, std::filesystem::perms(mode));
}

inline std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}

}  // namespace written_file

inline std::vector<WrittenFileCase> writtenFileCases() {
    namespace fs = std::filesystem;
    using written_file::put;
    return {
        {"NewFileUmask022", 022, [](const fs::path& f) { return f / kTargetName; }, 0644},
        {"NewFileUmask077", 077, [](const fs::path& f) { return f / kTargetName; }, 0600},
        {"ReplacedFileKeepsItsMode", 022,
         [](const fs::path& f) {
             put(f / kTargetName, "old", 0640);
             return f / kTargetName;
         },
         0640},
        {"ReplacedFileLosesSetIdBits", 022,
         [](const fs::path& f) {
             put(f / kTargetName, "old", 06750);
             return f / kTargetName;
         },
         0750},
        {"LinkToAFile", 022,
         [](const fs::path& f) {
             fs::create_directory(f / "elsewhere");
             put(f / "elsewhere" / "real.bin", "old", 0640);
             fs::create_symlink("elsewhere/real.bin", f / kTargetName);
             return f / "elsewhere" / "real.bin";
         },
         0640},
        {"ChainOfLinks", 022,
         [](const fs::path& f) {
             fs::create_directory(f / "elsewhere");
             put(f / "elsewhere" / "real.bin", "old", 0604);
             fs::create_symlink("real.bin", f / "elsewhere" / "hop");
             fs::create_symlink(f / "elsewhere" / "hop", f / kTargetName);
             return f / "elsewhere" / "real.bin";
         },
         0604},
        {"DanglingLink", 022,
         [](const fs::path& f) {
             fs::create_directory(f / "elsewhere");
             fs::create_symlink(f / "elsewhere" / "new.bin", f / kTargetName);
             return f / "elsewhere" / "new.bin";
         },
         0644},
    };
}

// Sets the process's file-creation mask for one test.
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t old_;
};

// After content was written under kTargetName in folder: it landed where the case says, with
// the case's mode, a link in the way is still that link, and no temporary file is left.
inline void expectWritten(const WrittenFileCase& c, const std::filesystem::path& folder,
                          const std::filesystem::path& landed, const std::string& content) {
    namespace fs = std::filesystem;
    EXPECT_EQ(written_file::read(landed), content);
    EXPECT_EQ(written_file::modeOf(landed), c.mode) << std::oct << written_file::modeOf(landed);
    const fs::path asked = folder / kTargetName;
    if (landed != asked) {
        EXPECT_TRUE(fs::is_symlink(asked)) << "the link was replaced";
    } else {
        EXPECT_FALSE(fs::is_symlink(asked));
    }
    for (const fs::path& place : {folder, landed.parent_path()}) {
        for (const auto& entry : fs::directory_iterator(place)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
        }
    }
}

}  // namespace ark::testing
