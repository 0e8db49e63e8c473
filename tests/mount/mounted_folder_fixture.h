#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "core/files/file_import.h"
#include "core/mount/mounted_vault.h"
#include "kernel_fuse.h"
#include "mount/fuse_mount.h"
#include "vault_fixture.h"

namespace ark::testing {

// Bytes whose value tells where in the file they are, so that a read at the wrong place shows.
inline std::string placedBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 65536 * 7 + seed) & 0xff);
    }
    return bytes;
}

// A real vault with an administrator and the viewer "alice" (level 5), mounted for alice at
// mnt/ through the kernel and served on a thread of the test; the teardown unmounts it in every
// case.
class MountedFolderTest : public VaultFixture {
  protected:
    void SetUp() override {
        if (const std::string why = whyNoKernelFuse(); !why.empty()) {
            GTEST_SKIP() << "NO KERNEL FUSE HERE, the mount is not tested: " << why;
        }
        VaultFixture::SetUp();
        auto megakey = db().SetupFirstAdminWithMegakey("admin", "admin-pass");
        ASSERT_TRUE(megakey) << megakey.error().message;
        auto unlocked = db().RecoverWithMegakey(*megakey);
        ASSERT_TRUE(unlocked) << unlocked.error().message;
        keys = std::move(*unlocked);
        ASSERT_TRUE(db().AddUser("alice", "alice-pass", "viewer", 5, *keys));
        std::filesystem::create_directories(mountPoint());
        std::filesystem::create_directories(originals());
    }

    void TearDown() override {
        if (!serving.valid()) return;
        EXPECT_TRUE(unmountLazily(mountPoint())) << "fusermount3 -u -z " << mountPoint();
        if (serving.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            std::fprintf(stderr, "the FUSE session did not end within 30 s of its unmount\n");
            std::abort();
        }
        const Status served = serving.get();
        EXPECT_TRUE(served) << served.error().message;
        fuse.reset();
    }

    std::filesystem::path mountPoint() const { return dir.path() / "mnt"; }
    std::filesystem::path originals() const { return dir.path() / "originals"; }
    std::filesystem::path shown(const std::string& name) const { return mountPoint() / name; }

    // Imports a clear file of content at level; the original stays in originals().
    std::int64_t import(const std::string& name, const std::string& content,
                        std::int64_t level = 5) {
        const std::filesystem::path source = originals() / name;
        std::ofstream(source, std::ios::binary | std::ios::trunc) << content;
        auto imported = ImportFile(db(), *keys, source, level);
        EXPECT_TRUE(imported) << imported.error().message;
        return imported ? imported->id : 0;
    }

    // Mounts alice's view; call once the files are in.
    void mount() {
        auto login = db().Authenticate("alice", "alice-pass");
        ASSERT_TRUE(login) << login.error().message;
        vault = std::make_unique<MountedVault>(db(), std::move(*login), MountedVault::Options{});
        auto mounted = mount::FuseMount::mount(*vault, mountPoint());
        ASSERT_TRUE(mounted) << mounted.error().message;
        fuse = std::move(*mounted);
        serving = std::async(std::launch::async, [this] { return fuse->serve(); });
    }

    VaultKeys::Snapshot keys;
    std::unique_ptr<MountedVault> vault;
    std::unique_ptr<mount::FuseMount> fuse;
    std::future<Status> serving;
};

// A descriptor closed when it goes.
class OpenedFile {
  public:
    explicit OpenedFile(const std::filesystem::path& path, int flags = O_RDONLY)
        : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0600)), error_(fd_ < 0 ? errno : 0) {}
    ~OpenedFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    int fd() const { return fd_; }
    int error() const { return error_; }

  private:
    int fd_;
    int error_;
};

}  // namespace ark::testing
