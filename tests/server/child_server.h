#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "core/crypto/secret_bytes.h"
#include "protocol/session_key.h"

extern char** environ;

namespace ark::testing {

inline constexpr auto kChildPatience = std::chrono::seconds(60);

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
        const auto deadline = std::chrono::steady_clock::now() + kChildPatience;
        while (!done(output_)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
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

    pid_t pid() const { return pid_; }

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

}  // namespace ark::testing
