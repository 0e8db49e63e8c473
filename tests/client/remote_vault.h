#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/catalogue/database.h"
#include "core/crypto/secret_bytes.h"

// A real vault in a temporary folder, served by the tunnel on a free port of 127.0.0.1 over TLS
// (with a certificate pair in that folder) and plain frames, with two users: "admin" (role admin,
// level 10) and "viewer" (role viewer, level 5), passwords kPassword.
class RemoteVault {
  public:
    static constexpr const char* kPassword = "correct horse";

    RemoteVault();
    ~RemoteVault();
    RemoteVault(const RemoteVault&) = delete;
    RemoteVault& operator=(const RemoteVault&) = delete;

    [[nodiscard]] QString address() const;
    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] const QString& keyHex() const { return keyHex_; }
    // The SHA-256 fingerprint of the certificate the tunnel shows, "AB:CD:...".
    [[nodiscard]] QString certificateFingerprint() const;
    // Starts the tunnel again on the same port with a certificate pair made anew, as an operator
    // does who deletes cert.pem; this draws a new session key too.
    void renewCertificate();
    [[nodiscard]] ark::DBManager& db() { return *db_; }
    // The keys the tunnel serves with, for changes made beside it.
    [[nodiscard]] const ark::VaultKeys& keys() const { return *keys_; }

    // One Argon2id derivation each.
    void addUser(const QString& name, const QString& role, std::int64_t level);
    // Seals content into a container the way an import does; returns the file's ID.
    std::int64_t storeFile(const QString& name, const QByteArray& content, std::int64_t level);
    // Changes an entry's level behind the client's back, so that its download is refused.
    void setFileLevel(std::int64_t id, std::int64_t level);
    // The catalogue as an administrator sees it.
    [[nodiscard]] std::vector<ark::FileRecord> files();
    [[nodiscard]] std::vector<ark::User> users();
    // The clear bytes of a stored file.
    [[nodiscard]] QByteArray content(const ark::FileRecord& file);

    // The storage folder taken away and put back: uploads fail to make their container.
    void hideStorage();
    void restoreStorage();

  private:
    void startTunnel();
    void stopTunnel();

    QTemporaryDir dir_;
    std::unique_ptr<ark::DBManager> db_;
    ark::VaultKeys::Snapshot keys_;
    std::thread tunnel_;
    std::uint16_t port_ = 0;
    QString keyHex_;
};
