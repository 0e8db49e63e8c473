#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/tunnel_sessions.h"
#include "tunnel_fixture.h"

extern char** environ;

namespace ark::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(60);

// tunnel_child serving the fixture's vault, with its open-file limits set to openFiles.
class ChildServer {
  public:
    ChildServer(const std::filesystem::path& vaultRoot, const SecretBytes& masterKey,
                unsigned openFiles) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const std::string root = vaultRoot.string();
        const std::string key = sessionKeyHex(masterKey);
        const std::string limit = std::to_string(openFiles);
        char* argv[] = {const_cast<char*>(TUNNEL_CHILD), const_cast<char*>(root.c_str()),
                        const_cast<char*>(key.c_str()), const_cast<char*>(limit.c_str()), nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, TUNNEL_CHILD, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~ChildServer() {
        ::close(stdin_);  // the child ends when its input closes
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(stdout_);
    }
    ChildServer(const ChildServer&) = delete;
    ChildServer& operator=(const ChildServer&) = delete;

    // The output so far once done(output) holds; fails the test when that does not come in time.
    const std::string& waitUntil(const std::function<bool(const std::string&)>& done,
                                 std::string_view what) {
        const auto deadline = Clock::now() + kPatience;
        while (!done(output_)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd ready{stdout_, POLLIN, 0};
            char buffer[4096];
            const ssize_t n = left.count() > 0 && ::poll(&ready, 1, int(left.count())) > 0
                                  ? ::read(stdout_, buffer, sizeof buffer)
                                  : 0;
            if (n <= 0) {
                ADD_FAILURE() << "no " << what << " in the child's output:\n" << output_;
                break;
            }
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        return output_;
    }

    const std::string& waitFor(std::string_view text) {
        return waitUntil(
            [&](const std::string& out) { return out.find(text) != std::string::npos; },
            "\"" + std::string(text) + "\"");
    }

    // The rest of the line that starts with marker, once the whole line is there.
    std::string lineAfter(std::string_view marker) {
        const auto at = waitFor(marker).find(marker) + marker.size();
        const auto end =
            waitUntil(
                [&](const std::string& out) { return out.find('\n', at) != std::string::npos; },
                "line end")
                .find('\n', at);
        return end == std::string::npos ? "" : output_.substr(at, end - at);
    }

    std::uint16_t port() { return static_cast<std::uint16_t>(std::stoi(lineAfter("PORT "))); }
    SecretBytes sessionKey() {
        return parseSessionKey(lineAfter("TCP TUNNEL KEY (COPY THIS):\n")).value();
    }

    std::size_t count(std::string_view text) const {
        std::size_t n = 0;
        for (auto at = output_.find(text); at != std::string::npos; at = output_.find(text, at + 1))
            ++n;
        return n;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string output_;
};

// Plain TCP connections that never send a frame.
std::vector<int> idleConnections(std::uint16_t port, std::size_t n) {
    std::vector<int> fds;
    for (std::size_t i = 0; i < n; ++i) {
        auto fd = connectTcp("127.0.0.1:" + std::to_string(port), std::chrono::seconds(5));
        EXPECT_TRUE(fd) << i << ": " << fd.error().message;
        if (fd) fds.push_back(*fd);
    }
    return fds;
}

void closeAll(std::vector<int>& fds) {
    for (const int fd : fds) ::close(fd);
    fds.clear();
}

class TunnelLimits : public TunnelFixture {
  protected:
    void SetUp() override {
        TunnelFixture::SetUp();
        addUser("alice", "pw", "viewer", 10);
        storeFile("kept.txt", "kept", 1);
        // This process holds one end of every connection too.
        raiseOpenFileLimit();
    }

    void expectLoginAndList(TunnelClient& client) {
        EXPECT_EQ(client.exchange(loginRequest("alice", "pw")),
                  R"({"role":"viewer","status":"ok"})");
        auto files = decodeFileList(client.exchange(listFilesRequest()));
        ASSERT_TRUE(files);
        ASSERT_EQ(files->size(), 1u);
        EXPECT_EQ((*files)[0].OriginalName, "kept.txt");
    }
};

TEST_F(TunnelLimits, AcceptingGoesOnAfterTheProcessRanOutOfDescriptors) {
    ChildServer child(dir.path(), *masterKey, 40);
    const std::uint16_t childPort = child.port();
    const SecretBytes key = child.sessionKey();

    // A session that logged in before the flood and stays idle through it.
    TunnelClient early(childPort, key);
    expectLoginAndList(early);

    // The kernel completes connections the child cannot take: open more than fit.
    std::vector<int> idle = idleConnections(childPort, 80);
    child.waitFor("TCP Accept Error: ");
    closeAll(idle);

    TunnelClient late(childPort, key);
    expectLoginAndList(late);
    auto files = decodeFileList(early.exchange(listFilesRequest()));
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 1u);
    EXPECT_EQ(child.count("TCP Accept Error: "), 1u);  // once for the whole burst
}

TEST_F(TunnelLimits, ConnectionsBeyondTheSessionBoundAreClosedAtOnce) {
    ChildServer child(dir.path(), *masterKey, kMaxTunnelSessions + 200);
    const std::uint16_t childPort = child.port();
    const SecretBytes key = child.sessionKey();

    std::vector<int> idle = idleConnections(childPort, kMaxTunnelSessions);
    TunnelClient extra(childPort, key);
    child.waitFor(" sessions are running; new connections are closed\n");
    EXPECT_TRUE(extra.closedByServer());
    TunnelClient another(childPort, key);
    EXPECT_TRUE(another.closedByServer());
    EXPECT_EQ(child.count("sessions are running"), 1u);  // one line for the run of refusals

    closeAll(idle);
    // The slots free up as the idle sessions see their peers leave.
    for (auto deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
        TunnelClient client(childPort, key);
        if (!client.trySend(listFilesRequest())) continue;
        if (auto reply = client.tryReceive()) {
            EXPECT_EQ(*reply, "null");
            break;
        }
    }
    TunnelClient late(childPort, key);
    expectLoginAndList(late);
}

}  // namespace
}  // namespace ark::testing
