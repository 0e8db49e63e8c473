#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_server.h"
#include "server/upload_slots.h"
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

// The established connections to port on this machine and the bytes their receiving ends have
// not read yet, from the kernel's tables of TCP sockets.
struct Unread {
    std::size_t connections = 0;
    std::size_t bytes = 0;
};

Unread unreadOnPort(std::uint16_t port) {
    Unread unread;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            const auto colon = local.rfind(':');
            if (state != "01" || colon == std::string::npos ||
                std::stoul(local.substr(colon + 1), nullptr, 16) != port) {
                continue;
            }
            ++unread.connections;
            unread.bytes += std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
        }
    }
    return unread;
}

// After the flood an honest client still logs in and lists the vault's one file.
void expectStillServes(TunnelClient& honest) {
    EXPECT_EQ(honest.exchange(loginRequest("alice", "pw")), R"({"role":"viewer","status":"ok"})");
    auto files = decodeFileList(honest.exchange(listFilesRequest()));
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0].OriginalName, "kept.txt");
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
    ChildServer child(dir.path(), *keys->masterKey(), 4096);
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
    expectStillServes(honest);
}

// Logged-in sessions stalled in the middle of the longest frames they may send cannot make the
// server grow without bound either: 64 of them, those the server takes as uploads after four
// whole chunks, the others inside a request, keep its peak resident size well below what 1 MiB
// frames let them pin (over 400 MiB once).
TEST_F(TunnelMemory, LoggedInSessionsStalledInsideTheirLongestFramesKeepTheServerSmall) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep shadow memory beside every byte; sizes say nothing here";
#endif
    constexpr std::size_t kSessions = 64;
    constexpr std::size_t kAllowedGrowthKiB = 128 * 1024;
    constexpr std::size_t kWholeChunksFirst = 4;
    constexpr std::size_t kHeldBack = 100;  // bytes of the last frame never sent
    addUser("alice", "pw", "viewer", 1);
    storeFile("kept.txt", "kept", 1);
    ChildServer child(dir.path(), *keys->masterKey(), 4096);
    const std::uint16_t childPort = child.port();
    const SecretBytes key = child.sessionKey();

    std::vector<std::unique_ptr<TunnelClient>> sessions;
    for (std::size_t i = 0; i < kSessions; ++i) {
        sessions.push_back(std::make_unique<TunnelClient>(childPort, key));
        sessions.back()->send(loginRequest("alice", "pw"));  // derived four at a time
    }
    for (auto& session : sessions) {
        ASSERT_EQ(session->receive(), R"({"role":"viewer","status":"ok"})");
    }
    // The derivations' working memory stays resident from here on; what follows comes on top.
    const std::size_t before = peakResidentKiB(child.pid());

    auto gcm = AesGcm::create(key);
    const std::string wholeChunk(chunkMessage(bytesOf(patterned(kChunkSize))));
    const auto sendAllButTheEnd = [&](TunnelClient& session, const Bytes& frame) {
        ASSERT_EQ(frame.size(), 4 + std::size_t{kServerFrameLimit});
        session.sendRaw(std::span(frame).first(frame.size() - kHeldBack));
    };
    std::size_t uploading = 0;
    for (auto& session : sessions) {
        const std::string reply =
            session->exchange(uploadFileRequest("stalled.bin", 5 * kChunkSize, 1));
        if (reply == kReady) {
            ++uploading;
            for (std::size_t i = 0; i < kWholeChunksFirst; ++i) {
                session->sendRaw(sealFrame(*gcm, wholeChunk).value());
            }
            sendAllButTheEnd(*session, sealFrame(*gcm, wholeChunk).value());
        } else {
            ASSERT_EQ(reply, errorMessage(uploadsBusyError()));
            const std::string head = R"({"cmd":"list_files","payload":")";
            const std::string tail = R"("})";
            const std::string padding(wholeChunk.size() - head.size() - tail.size(), 'x');
            sendAllButTheEnd(*session, sealFrame(*gcm, head + padding + tail).value());
        }
    }
    EXPECT_EQ(uploading, kMaxUploadsAtOnce);
    Unread unread;
    const bool allRead = pollUntil([&] {
        unread = unreadOnPort(childPort);
        return unread.connections >= kSessions && unread.bytes == 0;
    });
    ASSERT_TRUE(allRead) << "the server has not read what its " << unread.connections
                         << " connections sent: " << unread.bytes << " bytes are waiting";
    const std::size_t after = peakResidentKiB(child.pid());
    std::printf(
        "server peak resident size: %zu KiB after %zu logins, %zu KiB with %zu of them "
        "stalled inside uploads and %zu inside requests\n",
        before, kSessions, after, uploading, kSessions - uploading);
    EXPECT_LT(after - before, kAllowedGrowthKiB);

    TunnelClient honest(childPort, key);
    expectStillServes(honest);
    // Stalled uploads that end give their places back.
    sessions.clear();
    EXPECT_EQ(honest.exchange(uploadFileRequest("late.txt", 4, 1)), kReady);
    honest.send(chunkMessage(bytesOf("late")));
    EXPECT_EQ(honest.exchange(statusMessage(status::kEof)), kOk);
}

}  // namespace
}  // namespace ark::testing
