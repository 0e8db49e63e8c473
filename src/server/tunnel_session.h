#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/catalogue/database.h"
#include "core/crypto/secret_bytes.h"
#include "core/error.h"
#include "protocol/frame_stream.h"
#include "protocol/json_fields.h"
#include "server/disk_reserve.h"
#include "server/nonce_memory.h"
#include "server/tunnel_sessions.h"

namespace ark {

class ContainerWriter;
class TunnelChannels;

// One tunnel session on the accepted socket of slot, which it owns and closes: opens the
// connection's channel (plain or TLS, see TunnelChannels), then reads requests until the peer
// leaves or sends a frame that does not open, and answers them. Once the channel is open there
// is no time-out: the client opens its connection before its user has typed the login.
// Uploads leave reserve free on the storage folder's file system.
void handleTunnelConn(SessionSlot slot, std::shared_ptr<TunnelChannels> channels, DBManager& db,
                      VaultKeys::Snapshot keys, std::shared_ptr<const SecretBytes> sessionKey,
                      DiskReserve reserve);

class TunnelSession {
  public:
    // peer is the remote address as the audit rows name it.
    TunnelSession(FrameStream stream, DBManager& db, VaultKeys::Snapshot keys, std::string peer,
                  DiskReserve reserve);
    void run();

  private:
    using Handler = void (TunnelSession::*)(const Json& payload);
    struct Command {
        std::string_view name;
        Handler handler;
    };
    static const Command kCommands[];

    // What the session may do at this moment. Not logged in: role "viewer", level 0.
    struct Rights {
        bool loggedIn = false;
        std::string role = "viewer";
        std::int64_t level = 0;
        [[nodiscard]] bool admin() const;
    };

    // tunnel_session.cpp
    void login(const Json& payload);
    void listFiles(const Json& payload);
    void listUsers(const Json& payload);
    void deleteFile(const Json& payload);
    void addUser(const Json& payload);
    void updateUser(const Json& payload);
    void resetPassword(const Json& payload);
    void deleteUser(const Json& payload);
    // tunnel_download.cpp
    void getFile(const Json& payload);
    [[nodiscard]] Status streamContainer(const StoredFile& file,
                                         std::span<const std::uint8_t> containerKey);
    // tunnel_upload.cpp
    void uploadFile(const Json& payload);
    // Reads the upload stream to its end message, sealing chunks into writer (null: discarding
    // them). Fails on "cancel", a chunk that does not decode, a failed write, the disk reserve
    // reached or a broken stream.
    [[nodiscard]] Status receiveUpload(ContainerWriter* writer);
    // Finishes the container and adds its catalogue row, unless the session's login no longer
    // stands: the account may have gone while the stream came in. Returns the new entry's ID.
    [[nodiscard]] Result<std::int64_t> catalogueUpload(ContainerWriter& writer,
                                                       const std::string& name, std::int64_t level,
                                                       const NewFileKeys& keys);

    // The next frame, refused (and the session ended) when it is one this server sent, or its
    // nonce was seen before: a frame accepted on this connection, or one that logged a session in
    // anywhere in this process.
    [[nodiscard]] Result<SecretText> receiveFresh();
    // The same into frame, whose storage is reused.
    [[nodiscard]] Status receiveFreshInto(SecretText& frame);
    // The same inside an upload stream, where a binary chunk's bytes go to chunk.
    [[nodiscard]] Result<FrameStream::Received> receiveFreshInStreamInto(SecretText& frame,
                                                                         SecretBytes& chunk);
    // Refuses the frame just received when its nonce logged a session in anywhere in this process.
    [[nodiscard]] Status freshNonce() const;
    // The audit row of a receive failure that ends the session for what the peer sent.
    void auditEnding(const Error& error);
    // The session user's rights as the catalogue holds them now, not as they were at login. An
    // account deleted, or whose password was set anew, logs the session out. No value when the
    // catalogue cannot be read: the caller refuses.
    [[nodiscard]] std::optional<Rights> currentRights();
    void logOut();

    // Write errors are not examined: a lost peer shows at the next read.
    void reply(std::string_view message);
    // The session's rights as the catalogue holds them now, when they are an administrator's;
    // otherwise sends the bare refusal (and records it) and returns none.
    [[nodiscard]] std::optional<Rights> administrator(std::string_view command);
    // Sends add_user's kind of error (and records the command as failed) and returns true when
    // level is out of range or above the administrator's own.
    [[nodiscard]] bool refusedLevel(const Rights& admin, std::int64_t level,
                                    const std::string& details);
    // The same for the password reset of an account above the administrator's own level; an
    // account whose level cannot be read is a failed reset.
    [[nodiscard]] bool refusedReset(const Rights& admin, std::string_view username,
                                    const std::string& details);
    // Records the administrator command as failed, sends error as add_user's kind of error and
    // returns true.
    bool refuseAdmin(std::string details, std::string_view error);
    // A catalogue's stored name inside the storage folder; refuses anything but a bare name.
    [[nodiscard]] Result<std::filesystem::path> containerPath(std::string_view storedName) const;
    // The server's keys, opened anew once a newer key generation has appeared.
    [[nodiscard]] const VaultKeys& keys() {
        keys_ = db_.CurrentKeys(std::move(keys_));
        return *keys_;
    }
    // Queues an audit row with the session's user as its actor ("anonymous" before a login).
    // Called before the reply, so that whoever reads the reply can find the row.
    void audit(std::string_view action, std::string_view details);
    // An administrator command's row: its details, and whether it failed.
    void auditAdmin(std::string details, bool done);

    FrameStream stream_;
    DBManager& db_;
    VaultKeys::Snapshot keys_;
    std::string peer_;
    DiskReserve reserve_;
    // Who logged in, and the credential they proved; empty while not logged in.
    std::string username_;
    std::string credential_;
    bool loggedIn_ = false;
    bool open_ = true;  // false once the stream can no longer be trusted
};

}  // namespace ark
