#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "../server/tunnel_fixture.h"
#include "protocol/tunnel_client.h"

namespace ark::testing {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Every name in a folder, sorted.
inline std::vector<std::string> filesIn(const std::filesystem::path& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline constexpr std::string_view kLocalReadError = "read: Input/output error";

// Three full blocks of upload data, from a reader that can fail after the first block, or with
// a stop requested once the first block is sent.
inline Status uploadThreeBlocks(ark::TunnelClient& client, std::string_view name, bool failReading,
                                bool cancel) {
    std::stop_source stop;
    int blocks = 0;
    auto reader = [&](std::span<std::uint8_t> out) -> Result<std::size_t> {
        if (++blocks == 2 && failReading) return fail(std::string(kLocalReadError));
        if (blocks > 3) return std::size_t{0};
        std::fill(out.begin(), out.end(), std::uint8_t('u'));
        return out.size();
    };
    auto progress = [&](std::int64_t, std::int64_t) {
        if (cancel) stop.request_stop();
    };
    return client.upload(name, 3 * 65536, 5, reader, progress, stop.get_token());
}

// The real tunnel server on a real vault, reached through TunnelClient.
class ClientFixture : public TunnelFixture {
  protected:
    void TearDown() override {
        // The sessions must be over before the vault goes away.
        for (auto& client : clients_) client->hangUp();
        TunnelFixture::TearDown();
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    std::string keyHex() const { return sessionKeyHex(sessionKey); }

    ark::TunnelClient& connectClient(const TunnelSettings& settings = {}) {
        auto client = connectTunnel(address(), keyHex(), settings);
        EXPECT_TRUE(client) << client.error().message;
        if (!client) throw std::runtime_error("no connection");
        return keep(std::move(*client));
    }

    // A client that hangs up before the vault goes away.
    ark::TunnelClient& keep(std::unique_ptr<ark::TunnelClient> client) {
        return *clients_.emplace_back(std::move(client));
    }

    // A client logged in as a new user of that role and level.
    ark::TunnelClient& loggedIn(const std::string& name, const std::string& role,
                                std::int64_t level) {
        addUser(name, name + "-password", role, level);
        ark::TunnelClient& client = connectClient();
        auto loggedIn = client.login(name, name + "-password");
        EXPECT_TRUE(loggedIn) << loggedIn.error().message;
        return client;
    }

    std::int64_t catalogueCount() { return std::stoll(scalar("SELECT COUNT(*) FROM files")); }

    std::filesystem::path folder(const std::string& name) {
        const auto path = dir.path() / name;
        std::filesystem::create_directories(path);
        return path;
    }

  private:
    std::vector<std::unique_ptr<ark::TunnelClient>> clients_;
};

}  // namespace ark::testing
