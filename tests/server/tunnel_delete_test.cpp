#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/files/file_deletion.h"
#include "server/server_mode.h"
#include "tunnel_fixture.h"

namespace ark::testing {
namespace {

using namespace std::chrono_literals;

std::chrono::steady_clock::time_point in(std::chrono::milliseconds wait) {
    return std::chrono::steady_clock::now() + wait;
}

// A FIFO under a container's name holds the shred at its open until someone reads from it: a
// shred as long as the test wants, standing in for a very large file.
class TunnelDelete : public TunnelFixture {
  protected:
    std::int64_t plantEndlessContainer() {
        EXPECT_EQ(::mkfifo((storageDir() / "enc_1.dat").c_str(), 0600), 0);
        EXPECT_TRUE(db().AddFileRecord("huge.bin", "enc_1.dat", std::int64_t{10} << 30, 1,
                                       *db().KeysForNewFile(*keys)));
        return std::stoll(scalar("SELECT MAX(id) FROM files"));
    }
    // Lets the held shred write its random block and finish.
    void releaseShred() {
        std::vector<std::string> shreds = storedFiles();
        std::erase_if(shreds, [](const std::string& name) { return !isShredName(name); });
        ASSERT_EQ(shreds.size(), 1u);
        const int reader = ::open((storageDir() / shreds.front()).c_str(), O_RDONLY);
        ASSERT_GE(reader, 0);
        std::vector<char> sink(65536);
        while (::read(reader, sink.data(), sink.size()) > 0) {
        }
        ::close(reader);
        ASSERT_TRUE(WaitForShreds(in(60s)));
    }
    std::unique_ptr<TunnelClient> adminClient() {
        addUser("root", "pw", "admin", 10);
        auto client = connect();
        EXPECT_EQ(client->exchange(loginRequest("root", "pw")),
                  R"({"role":"admin","status":"ok"})");
        return client;
    }
};

TEST_F(TunnelDelete, RepliesOnceTheRowIsGoneWhileTheShredRunsOn) {
    const std::int64_t kept = storeFile("kept.txt", "kept", 1);
    const std::int64_t id = plantEndlessContainer();
    auto client = adminClient();

    EXPECT_EQ(client->exchange(deleteFileRequest(id)), kOk);
    EXPECT_FALSE(WaitForShreds(in(50ms)));
    // The next exchange is in step, and the file is no longer listed.
    auto files = decodeFileList(client->exchange(listFilesRequest()));
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0].ID, kept);

    releaseShred();
    EXPECT_EQ(storedFiles(), std::vector<std::string>{containerOf(kept)});
}

TEST_F(TunnelDelete, ARowThatCannotBeDeletedKeepsItsContainerAndTheSessionInStep) {
    const std::int64_t id = storeFile("locked.txt", patterned(100000), 1);
    const std::string container = containerOf(id);
    auto client = adminClient();

    std::string reply;
    {
        const CatalogueWriter otherWriter(storageDir() / kDatabaseFileName);
        reply = client->exchange(deleteFileRequest(id));
    }
    EXPECT_EQ(reply, R"({"error":"database is locked","status":"error"})");
    ASSERT_TRUE(WaitForShreds(in(60s)));
    EXPECT_EQ(storedFiles(), std::vector<std::string>{container});

    // One frame only: the download that follows is answered in step, whole.
    EXPECT_EQ(client->exchange(getFileRequest(id)),
              R"({"filename":"locked.txt","size":100000,"status":"ok"})");
    const std::string content = patterned(100000);
    EXPECT_EQ(client->receive(), chunkMessage(bytesOf(content.substr(0, 65536))));
    EXPECT_EQ(client->receive(), chunkMessage(bytesOf(content.substr(65536))));
    EXPECT_EQ(client->receive(), R"({"status":"eof"})");

    EXPECT_EQ(client->exchange(deleteFileRequest(id)), kOk);
    ASSERT_TRUE(WaitForShreds(in(60s)));
    EXPECT_TRUE(storedFiles().empty());
}

// Process exit ends every session for good, so it runs in a child process of its own.
TEST_F(TunnelDelete, ExitWaitsForARunningShredWithinItsBound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto exitWithShredRunning = [this] {
        // The child set up a vault folder of its own, which no destructor removes after _Exit.
        const auto leave = [this](int status) {
            std::error_code ignored;
            std::filesystem::remove_all(dir.path(), ignored);
            std::_Exit(status);
        };
        const std::int64_t id = plantEndlessContainer();
        {
            auto client = adminClient();
            if (client->exchange(deleteFileRequest(id)) != kOk) leave(10);
        }
        if (stopServerModeForExit(in(200ms))) leave(11);  // the shred still ran
        releaseShred();
        if (!stopServerModeForExit(in(60s))) leave(12);
        leave(storedFiles().empty() ? 0 : 13);
    };
    EXPECT_EXIT(exitWithShredRunning(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ark::testing
