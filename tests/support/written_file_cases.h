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

#include "shared_folder.h"

namespace ark::testing {

// How a file the user asked for lands in a folder: the mode it gets and where a symbolic link
// in its place sends it. Each case prepares the folder for a file written under kTargetName.
struct WrittenFileCase {
    const char* name;
    mode_t umask;
    // Prepares folder; returns the path whose file must hold the written bytes.
    std::function<std::filesystem::path(const std::filesystem::path& folder)> prepare;
    mode_t mode;
    bool plantsOthersLinks = false;  // see shared_folder::canPlantOthersLinks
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

// A link under kTargetName in folder, owned by owner, to a file of mode 0640 in a folder beside;
// returns that file.
inline std::filesystem::path linkedFile(const std::filesystem::path& folder, uid_t owner) {
    namespace fs = std::filesystem;
    fs::create_directory(folder / "elsewhere");
    put(folder / "elsewhere" / "real.bin", "old", 0640);
    EXPECT_TRUE(shared_folder::plantLink("elsewhere/real.bin", folder / kTargetName, owner));
    return folder / "elsewhere" / "real.bin";
}

}  // namespace written_file

inline std::vector<WrittenFileCase> writtenFileCases() {
    namespace fs = std::filesystem;
    using written_file::linkedFile;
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
        {"LinkToAFile", 022, [](const fs::path& f) { return linkedFile(f, ::geteuid()); }, 0640},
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
        // In a shared folder a link is followed when it is the writer's or the folder owner's, or
        // when the folder lacks the sticky bit or is not writable by all.
        {"OwnLinkInSharedFolder", 022,
         [](const fs::path& f) {
             shared_folder::makeShared(f);
             return linkedFile(f, ::geteuid());
         },
         0640},
        {"FolderOwnersLinkInSharedFolder", 022,
         [](const fs::path& f) {
             shared_folder::makeShared(f);
             EXPECT_EQ(::chown(f.c_str(), shared_folder::kOtherUser, gid_t(-1)), 0);
             return linkedFile(f, shared_folder::kOtherUser);
         },
         0640, true},
        {"OthersLinkInFolderWithoutStickyBit", 022,
         [](const fs::path& f) {
             fs::permissions(f, fs::perms(0777));
             return linkedFile(f, shared_folder::kOtherUser);
         },
         0640, true},
        {"OthersLinkInStickyFolderNotWritableByAll", 022,
         [](const fs::path& f) {
             fs::permissions(f, fs::perms(01775));
             return linkedFile(f, shared_folder::kOtherUser);
         },
         0640, true},
    };
}

// A link that another user planted in a shared folder, which a write refuses instead of
// following it to the file it names (a ".bashrc" in a home folder beside).
struct RefusedLink {
    std::filesystem::path writeInto;  // the folder to write kTargetName into
    std::filesystem::path link;       // the link to be refused
};

struct RefusedLinkCase {
    const char* name;
    std::function<RefusedLink(const std::filesystem::path& folder)> prepare;
};

inline void PrintTo(const RefusedLinkCase& c, std::ostream* out) {
    *out << c.name;
}

namespace written_file {

// folder/home/.bashrc, the file another user would like written, and the shared folder/shared.
inline std::filesystem::path sharedBesideHome(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "home");
    put(folder / "home" / ".bashrc", "old", 0644);
    std::filesystem::create_directory(folder / "shared");
    shared_folder::makeShared(folder / "shared");
    return folder / "shared";
}

}  // namespace written_file

inline std::vector<RefusedLinkCase> refusedLinkCases() {
    namespace fs = std::filesystem;
    using shared_folder::kOtherUser;
    using shared_folder::plantLink;
    using written_file::sharedBesideHome;
    return {
        {"OthersLinkToAFile",
         [](const fs::path& f) {
             const fs::path shared = sharedBesideHome(f);
             EXPECT_TRUE(plantLink("../home/.bashrc", shared / kTargetName, kOtherUser));
             return RefusedLink{shared, shared / kTargetName};
         }},
        {"OthersDanglingLink",
         [](const fs::path& f) {
             const fs::path shared = sharedBesideHome(f);
             EXPECT_TRUE(plantLink(f / "home" / ".profile", shared / kTargetName, kOtherUser));
             return RefusedLink{shared, shared / kTargetName};
         }},
        {"OthersLinkBehindOwnLink",
         [](const fs::path& f) {
             const fs::path shared = sharedBesideHome(f);
             fs::create_symlink("hop", shared / kTargetName);
             EXPECT_TRUE(plantLink("../home/.bashrc", shared / "hop", kOtherUser));
             return RefusedLink{shared, shared / "hop"};
         }},
        {"OthersLinkToAFolderOnTheWay",
         [](const fs::path& f) {
             const fs::path shared = sharedBesideHome(f);
             EXPECT_TRUE(plantLink("../home", shared / "in", kOtherUser));
             return RefusedLink{shared / "in", shared / "in"};
         }},
    };
}

// After a write of kTargetName into planted.writeInto failed with error: the error says which
// link was refused and what to do, and nothing reached the home folder or was left behind.
inline void expectRefused(const RefusedLink& planted, const std::filesystem::path& folder,
                          const std::string& error) {
    namespace fs = std::filesystem;
    const fs::path target = planted.writeInto / kTargetName;
    const std::string where =
        planted.link == target ? target.string() : target.string() + ": " + planted.link.string();
    EXPECT_EQ(error, where +
                         " is a link owned by another user in a shared folder; refused. "
                         "Choose another folder or remove the link.");
    EXPECT_EQ(written_file::read(folder / "home" / ".bashrc"), "old");
    std::vector<std::string> home;
    for (const auto& entry : fs::directory_iterator(folder / "home")) {
        home.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(home, std::vector<std::string>{".bashrc"});
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".incoming-")) << entry.path();
    }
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
