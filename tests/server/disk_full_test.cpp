#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/files/file_import.h"
#include "tunnel_fixture.h"

namespace ark::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPage = 4096;
constexpr std::size_t kFileSize = 600 * 1024;
constexpr std::string_view kFiller = "filler";

enum class Entry { Upload, Import };
enum class Room {
    None,              // the container does not fit
    ForContainerOnly,  // the container fits, its catalogue row does not
};

struct DiskFullCase {
    const char* name;
    Entry entry;
    Room room;
};

void PrintTo(const DiskFullCase& c, std::ostream* out) {
    *out << c.name;
}

// Why a case cannot run here, on standard error too, so that a run without root does not pass
// for one that checked a full disk.
std::string notRun(const std::string& missing) {
    const std::string message =
        "NOT RUN: " + missing + ", so an upload and an import meeting a full disk are untested";
    std::cerr << "[ DiskFull ] " << message << std::endl;
    return message;
}

// The vault's storage folder on a small file system of its own that the test fills up. Needs
// root (to mount it); skipped otherwise, loudly.
class DiskFull : public TunnelFixture, public ::testing::WithParamInterface<DiskFullCase> {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << notRun("not root (euid " + std::to_string(::geteuid()) +
                                   "): a small tmpfs for the vault's storage cannot be mounted");
        }
        fs::create_directory(storageDir());
        if (::mount("tmpfs", storageDir().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=8m,mode=0700") != 0) {
            GTEST_SKIP() << notRun(std::string("mounting a small tmpfs for the vault's storage "
                                               "failed (") +
                                   std::strerror(errno) + ")");
        }
        mounted_ = true;
        options.diskReserve.bytes = 0;  // the disk itself runs full here, not the reserve
        TunnelFixture::SetUp();
        addUser("up", "pw", "viewer", 10);
    }
    void TearDown() override {
        if (!mounted_) return;
        TunnelFixture::TearDown();
        vault.reset();
        ::umount2(storageDir().c_str(), MNT_DETACH);
    }

    // Takes all the free space but room bytes (whole pages).
    void leaveRoom(std::size_t room) {
        struct statvfs info {};
        ASSERT_EQ(::statvfs(storageDir().c_str(), &info), 0);
        const std::size_t free = info.f_bavail * info.f_frsize;
        ASSERT_GT(free, room + kFileSize);
        std::ofstream(storageDir() / kFiller, std::ios::binary) << std::string(free - room, 'f');
        ASSERT_EQ(::statvfs(storageDir().c_str(), &info), 0);
        ASSERT_EQ(info.f_bavail * info.f_frsize, room);
    }
    static std::size_t roomFor(Room room) {
        // Exactly the container's pages: nothing left for the database's journal.
        const std::size_t chunks = (kFileSize + kChunkSize - 1) / kChunkSize;
        const std::size_t container = 12 + kFileSize + 20 * chunks;
        return room == Room::None ? 8 * kPage : (container + kPage - 1) / kPage * kPage;
    }

    std::vector<std::string> leftovers() const {
        std::vector<std::string> names = storedFiles();
        std::erase(names, std::string(kFiller));
        return names;
    }

    bool mounted_ = false;
};

TEST_P(DiskFull, LeavesNoEntryAndNoContainerAndReportsTheError) {
    const DiskFullCase& c = GetParam();
    const std::string content(kFileSize, 'z');
    const fs::path source = dir.path() / "big.bin";
    std::ofstream(source, std::ios::binary) << content;
    leaveRoom(roomFor(c.room));

    if (c.entry == Entry::Import) {
        auto imported = ImportFile(db(), *keys, source, 5);
        ASSERT_FALSE(imported);
        EXPECT_FALSE(imported.error().message.empty());
    } else {
        auto client = connect();
        ASSERT_EQ(decodeReply(client->exchange(loginRequest("up", "pw")))->Status, "ok");
        ASSERT_EQ(decodeReply(client->exchange(uploadFileRequest("big.bin", kFileSize, 5)))->Status,
                  "ready");
        const auto bytes =
            std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
        for (std::size_t offset = 0; offset < bytes.size(); offset += kChunkSize) {
            client->send(
                chunkMessage(bytes.subspan(offset, std::min(kChunkSize, bytes.size() - offset))));
        }
        client->send(statusMessage(status::kEof));
        auto reply = decodeReply(client->receive());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Status, "error");
        EXPECT_FALSE(reply->Error.empty());
        // The connection still answers, and the catalogue has nothing new.
        auto listed = decodeFileList(client->exchange(listFilesRequest()));
        ASSERT_TRUE(listed);
        EXPECT_TRUE(listed->empty());
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), "0");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    // Once there is room again, the same file goes in.
    fs::remove(storageDir() / kFiller);
    auto imported = ImportFile(db(), *keys, source, 5);
    ASSERT_TRUE(imported) << imported.error().message;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), "1");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiskFull,
    ::testing::Values(
        DiskFullCase{"UploadWithoutRoom", Entry::Upload, Room::None},
        DiskFullCase{"UploadWithRoomForTheContainerOnly", Entry::Upload, Room::ForContainerOnly},
        DiskFullCase{"ImportWithoutRoom", Entry::Import, Room::None},
        DiskFullCase{"ImportWithRoomForTheContainerOnly", Entry::Import, Room::ForContainerOnly}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ark::testing
