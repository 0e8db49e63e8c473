#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "child_server.h"
#include "tunnel_fixture.h"

namespace ark::testing {
namespace {

// The peak resident size of a process so far, from /proc/<pid>/status.
std::size_t peakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
    }
    ADD_FAILURE() << "no VmHWM for process " << pid;
    return 0;
}

// Sealed requests that cost the most once parsed: nested arrays and a flat list of numbers just
// short of the limit before a login, then nested arrays as long as a logged-in session may send,
// which ends the session.
std::vector<Bytes> hostileFrames(const SecretBytes& key) {
    const auto room = [](std::uint32_t limit) {
        return limit - kNonceSize - kTagSize - listFilesWith("").size();
    };
    const auto nested = [](std::size_t size) {
        return std::string(size / 2, '[') + std::string(size / 2, ']');
    };
    std::string zeros = "[0";
    while (zeros.size() + 3 <= room(kPreLoginFrameLimit)) zeros += ",0";
    zeros += "]";
    auto gcm = AesGcm::create(key);
    std::vector<Bytes> frames;
    for (const std::string& payload :
         {nested(room(kPreLoginFrameLimit)), zeros, nested(room(kPreLoginFrameLimit)),
          nested(room(kServerFrameLimit))}) {
        frames.push_back(sealFrame(*gcm, listFilesWith(payload)).value());
    }
    return frames;
}

// Waits until the server has closed fd, having sent nothing.
void expectClosedWithoutReply(int fd) {
    pollfd ready{fd, POLLIN, 0};
    char byte;
    ASSERT_GT(::poll(&ready, 1, int(std::chrono::milliseconds(kChildPatience).count())), 0);
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
}

// Connections that never log in must not be able to make the server grow: 64 of them, each
// sending frames built to cost the most, keep its peak resident size well below what parsing
// them would take (over 1 GiB once).
using TunnelMemory = TunnelFixture;

TEST_F(TunnelMemory, HostileFramesBeforeALoginKeepTheServerSmall) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine; sizes say nothing here";
#endif
    constexpr std::size_t kConnections = 64;
    constexpr std::size_t kAllowedGrowthKiB = 256 * 1024;
    addUser("alice", "pw", "viewer", 10);
    storeFile("kept.txt", "kept", 1);
    ChildServer child(dir.path(), *masterKey, 4096);
    const std::uint16_t childPort = child.port();
    const SecretBytes key = child.sessionKey();
    const std::vector<Bytes> frames = hostileFrames(key);
    const std::size_t before = peakResidentKiB(child.pid());

    std::vector<int> fds;
    for (std::size_t i = 0; i < kConnections; ++i) {
        auto fd = connectTcp("127.0.0.1:" + std::to_string(childPort), std::chrono::seconds(5));
        ASSERT_TRUE(fd) << fd.error().message;
        fds.push_back(*fd);
    }
    for (const Bytes& frame : frames) {
        for (const int fd : fds) (void)writeAll(fd, frame);  // the last one is refused unread
    }
    for (const int fd : fds) {
        expectClosedWithoutReply(fd);
        ::close(fd);
    }
    const std::size_t after = peakResidentKiB(child.pid());
    std::printf("server peak resident size: %zu KiB before, %zu KiB after %zu x %zu frames\n",
                before, after, kConnections, frames.size());
    EXPECT_LT(after - before, kAllowedGrowthKiB);

    TunnelClient honest(childPort, key);
    EXPECT_EQ(honest.exchange(loginRequest("alice", "pw")), R"({"role":"viewer","status":"ok"})");
    auto files = decodeFileList(honest.exchange(listFilesRequest()));
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0].OriginalName, "kept.txt");
}

}  // namespace
}  // namespace ark::testing
