/*
 * Replaces mounting in a build without libfuse3: both entry points ignore their arguments and
 * refuse with the same text, runMount on standard error with status 1 and start as an error
 * result.
 */
#include <iostream>

#include "mount/folder_mount.h"
#include "mount/mount_command.h"

namespace mount {

namespace {

constexpr std::string_view kNoFuse = "this build cannot mount a vault: libfuse3 was not found";

}  // namespace

int runMount(std::string_view program, const std::filesystem::path&, std::string_view) {
    std::cerr << program << ": " << kNoFuse << "\n";
    return 1;
}

struct FolderMount::Session {};

FolderMount::~FolderMount() = default;

ark::Result<std::unique_ptr<FolderMount>> FolderMount::start(ark::DBManager&, ark::Unlocked,
                                                             const std::filesystem::path&) {
    return ark::fail(std::string(kNoFuse));
}

}  // namespace mount
