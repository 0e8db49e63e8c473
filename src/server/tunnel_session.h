#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/database.h"
#include "core/error.h"
#include "core/secret_bytes.h"
#include "protocol/frame_stream.h"

namespace ark {

class ContainerWriter;

// One tunnel session on an accepted socket, which it owns and closes: reads requests until the
// peer leaves or sends a frame that does not open, and answers them.
void handleTunnelConn(int socketFd, DBManager& db, std::shared_ptr<const SecretBytes> masterKey,
                      std::shared_ptr<const SecretBytes> sessionKey);

class TunnelSession {
  public:
    TunnelSession(FrameStream stream, DBManager& db, std::shared_ptr<const SecretBytes> masterKey);
    void run();

  private:
    using Handler = void (TunnelSession::*)(const nlohmann::json& payload);
    struct Command {
        std::string_view name;
        Handler handler;
    };
    static const Command kCommands[];

    // tunnel_session.cpp
    void login(const nlohmann::json& payload);
    void listFiles(const nlohmann::json& payload);
    void listUsers(const nlohmann::json& payload);
    void deleteFile(const nlohmann::json& payload);
    void addUser(const nlohmann::json& payload);
    void updateUser(const nlohmann::json& payload);
    void resetPassword(const nlohmann::json& payload);
    void deleteUser(const nlohmann::json& payload);
    // tunnel_download.cpp
    void getFile(const nlohmann::json& payload);
    [[nodiscard]] Status streamContainer(const StoredFile& file);
    // tunnel_upload.cpp
    void uploadFile(const nlohmann::json& payload);
    [[nodiscard]] Status takeUpload(ContainerWriter& writer, const std::string& name,
                                    std::int64_t level);
    [[nodiscard]] Status receiveUpload(ContainerWriter& writer);

    // Write errors are not examined: a lost peer shows at the next read.
    void reply(std::string_view message);
    // Sends the bare refusal and returns true unless the session is an administrator's.
    [[nodiscard]] bool refusedUnlessAdmin();
    // A catalogue's stored name inside the storage folder; refuses anything but a bare name.
    [[nodiscard]] Result<std::filesystem::path> containerPath(std::string_view storedName) const;
    [[nodiscard]] std::span<const std::uint8_t> masterKey() const { return *masterKey_; }

    FrameStream stream_;
    DBManager& db_;
    std::shared_ptr<const SecretBytes> masterKey_;
    std::string role_ = "viewer";
    std::int64_t level_ = 0;
    bool loggedIn_ = false;
    bool open_ = true;  // false once the stream can no longer be trusted
};

}  // namespace ark
