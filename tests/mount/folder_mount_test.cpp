/*
 * Starts a folder mount for a logged-in user and checks how it ends and when it refuses to start.
 * One test keeps a file open while the mount is destroyed, the other names a folder that does not
 * exist. Both log in first, because start takes over the login.
 */
#include "mount/folder_mount.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "mounted_folder_fixture.h"

namespace ark::testing {
namespace {

namespace fs = std::filesystem;

using FolderMountTest = MountedFolderTest;

TEST_F(FolderMountTest, EndingItUnmountsAndFailsTheReadsOfFilesStillOpen) {
    const std::string content = placedBytes(200000, 5);
    import("held.bin", content);
    auto login = db().Authenticate("alice", "alice-pass");
    ASSERT_TRUE(login) << login.error().message;
    auto mounted = mount::FolderMount::start(db(), std::move(*login), mountPoint());
    ASSERT_TRUE(mounted) << mounted.error().message;
    EXPECT_EQ((*mounted)->folder(), mountPoint());
    ASSERT_TRUE(isMountPoint(mountPoint()));

    const OpenedFile held(shown("held.bin"));
    ASSERT_GE(held.fd(), 0) << std::strerror(held.error());
    char byte = 0;
    ASSERT_EQ(::pread(held.fd(), &byte, 1, 100000), 1);
    EXPECT_EQ(byte, content[100000]);

    // Ending the mount runs on another thread so that a hang can be noticed. After 30 seconds the
    // process aborts, since the destructor of this future would otherwise wait for the stuck
    // thread.
    auto ended = std::async(std::launch::async, [&] { mounted->reset(); });
    if (ended.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        unmountLazily(mountPoint());
        std::fprintf(stderr, "the mounted folder did not end within 30 s\n");
        std::abort();
    }
    EXPECT_EQ(::pread(held.fd(), &byte, 1, 0), -1) << "a held file still reads";
    EXPECT_FALSE(isMountPoint(mountPoint()));
    EXPECT_TRUE(fs::is_empty(mountPoint()));
}

// The folder absent is never created, and the message must name its full path.
TEST_F(FolderMountTest, AFolderThatIsNotThereIsRefused) {
    auto login = db().Authenticate("alice", "alice-pass");
    ASSERT_TRUE(login) << login.error().message;
    auto mounted = mount::FolderMount::start(db(), std::move(*login), dir.path() / "absent");
    ASSERT_FALSE(mounted);
    EXPECT_EQ(mounted.error().message,
              "mount point " + (dir.path() / "absent").string() + ": not a folder");
}

}  // namespace
}  // namespace ark::testing
