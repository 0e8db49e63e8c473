#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace ark::testing::shared_folder {

// Folders several users write into, as /tmp, and links that another user plants there. The other
// user needs no account: an owner is only a number.
inline constexpr uid_t kOtherUser = 4242;

// Giving a link to another user takes lchown(), which needs root.
inline bool canPlantOthersLinks() {
    return ::geteuid() == 0;
}

inline constexpr const char* kNeedsRoot =
    "needs root: giving a link to another user takes lchown(); run as root to check that links "
    "of other users in shared folders are refused";

// Sticky and writable by all, as /tmp is.
inline void makeShared(const std::filesystem::path& folder) {
    std::filesystem::permissions(folder, std::filesystem::perms(01777));
}

// A link at link to pointsTo, owned by owner; false when it cannot be made so.
[[nodiscard]] inline bool plantLink(const std::filesystem::path& pointsTo,
                                    const std::filesystem::path& link, uid_t owner) {
    std::error_code error;
    std::filesystem::create_symlink(pointsTo, link, error);
    return !error && ::lchown(link.c_str(), owner, gid_t(-1)) == 0;
}

}  // namespace ark::testing::shared_folder
