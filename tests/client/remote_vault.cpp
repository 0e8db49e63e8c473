/*
 * Runs a real vault server inside the test process and lets a test change its catalogue and
 * storage directly, beside the client's connection. The constructor prepares the catalogue, keys,
 * users and certificate in one temporary folder before it starts the tunnel thread, which serves
 * from them. That the tunnel is ready, and which session key it drew, is learned through
 * process-wide state, the listener pointer and the server log, so only one tunnel can be followed
 * at a time. A failed result from the catalogue or the sealing code ends the process through
 * qFatal, so callers get plain values.
 */
#include "remote_vault.h"

#include <sqlite3.h>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/container/container.h"
#include "core/crypto/crypto.h"
#include "poll_until.h"
#include "protocol/certificate_fingerprint.h"
#include "server/certificate.h"
#include "server/console_log.h"
#include "server/services.h"
#include "server/tunnel_listener.h"
#include "server/tunnel_server.h"
#include "server/tunnel_sessions.h"

namespace {

std::filesystem::path hiddenStorage(const std::filesystem::path& storage) {
    return storage.parent_path() / "storage-away";
}

}  // namespace

RemoteVault::RemoteVault() {
    if (!dir_.isValid()) qFatal("no temporary folder");
    auto db = ark::InitDB(dir_.path().toStdString());
    if (!db) qFatal("InitDB failed: %s", db.error().message.c_str());
    db_ = std::move(*db);
    // Must be set before the first addUser, which dereferences keys_.
    keys_ = ark::MasterKeyOnly(ark::GenerateSecretBytes(ark::kKeySize));
    addUser(QStringLiteral("admin"), QStringLiteral("admin"), 10);
    addUser(QStringLiteral("viewer"), QStringLiteral("viewer"), 5);

    ark::ensureCert(dir_.path().toStdString());
    startTunnel();
}

// Sessions outlive the listener, and the catalogue must outlive them: a session still ending
// (the client closed a moment ago) would otherwise record its end into a catalogue gone.
RemoteVault::~RemoteVault() {
    // The listener goes first, so that no new session joins the ones being waited for.
    stopTunnel();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    if (!ark::tunnelSessions().waitUntilNoneRun(deadline)) qWarning("tunnel sessions still run");
}

void RemoteVault::startTunnel() {
    const auto log = ark::resetOstrelLog();
    // Cleared so that the poll below cannot take an earlier tunnel's listener for the new one.
    ark::tcpListener.store(nullptr);
    ark::TunnelOptions options;
    options.certDir = dir_.path().toStdString();
    // The options are copied into the thread because the local is gone once this method returns.
    // On the first start port_ is 0; on a restart it holds the earlier number, so address() stays
    // valid.
    tunnel_ = std::thread([this, options] { ark::startSecureTunnel(*db_, keys_, port_, options); });
    if (!ark::testing::pollUntil([] { return ark::tcpListener.load() != nullptr; })) {
        qFatal("the tunnel is not listening; its log:\n%s", log->text().c_str());
    }
    port_ = ark::tcpListener.load()->port();
    // Read once, without waiting: the key has to be logged by the time the listener is published.
    const std::string text = log->text();
    const std::string title = "TCP TUNNEL KEY (COPY THIS):\n";
    const auto at = text.find(title);
    if (at == std::string::npos) qFatal("no session key in the log: %s", text.c_str());
    keyHex_ = QString::fromStdString(text.substr(at + title.size(), 64));
}

// Needs a running tunnel, since joining a thread that was not started throws. The listener is
// closed before the join because the thread stays in startSecureTunnel while it serves.
void RemoteVault::stopTunnel() {
    if (auto listener = ark::tcpListener.load()) listener->close();
    tunnel_.join();
    ark::tcpListener.store(nullptr);
}

void RemoteVault::renewCertificate() {
    stopTunnel();
    const std::filesystem::path folder = dir_.path().toStdString();
    // Both files go, so that ensureCert finds neither half of the old pair.
    std::filesystem::remove(folder / ark::kCertFileName);
    std::filesystem::remove(folder / ark::kKeyFileName);
    ark::ensureCert(folder);
    startTunnel();
}

// Read from the file at each call, so a test that compares fingerprints must take the old one
// before renewCertificate.
QString RemoteVault::certificateFingerprint() const {
    auto fingerprint = ark::certificateFileFingerprint(
        std::filesystem::path(dir_.path().toStdString()) / ark::kCertFileName);
    if (!fingerprint) qFatal("no certificate: %s", fingerprint.error().message.c_str());
    return QString::fromStdString(*fingerprint);
}

QString RemoteVault::address() const {
    return QStringLiteral("127.0.0.1:%1").arg(port_);
}

void RemoteVault::addUser(const QString& name, const QString& role, std::int64_t level) {
    auto added = db_->AddUser(name.toStdString(), kPassword, role.toStdString(), level, *keys_);
    if (!added) qFatal("AddUser failed: %s", added.error().message.c_str());
}

std::int64_t RemoteVault::storeFile(const QString& name, const QByteArray& content,
                                    std::int64_t level) {
    const std::filesystem::path clear = dir_.filePath(QStringLiteral("clear.tmp")).toStdString();
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // sealing reads the file.
    std::ofstream(clear, std::ios::binary).write(content.constData(), content.size());
    auto fileKeys = db_->KeysForNewFile(*keys_);
    if (!fileKeys) qFatal("no keys for a new file: %s", fileKeys.error().message.c_str());
    auto sealed = ark::EncryptFileStream(fileKeys->containerKey, clear, db_->StorageDir());
    if (!sealed) qFatal("sealing failed: %s", sealed.error().message.c_str());
    std::filesystem::remove(clear);
    // The record gets the container's bare file name; content() joins it to the storage folder
    // again.
    auto added = db_->AddFileRecord(name.toStdString(), sealed->path.filename().string(),
                                    sealed->clearSize, level, *fileKeys);
    if (!added) qFatal("AddFileRecord failed: %s", added.error().message.c_str());
    // The highest ID is taken for the new file, so IDs 1, 2 and 3 give 3. No other import may run
    // meanwhile.
    std::int64_t newest = 0;
    for (const ark::FileRecord& file : files()) newest = std::max(newest, file.ID);
    return newest;
}

void RemoteVault::setFileLevel(std::int64_t id, std::int64_t level) {
    const std::string path = (db_->StorageDir() / ark::kDatabaseFileName).string();
    sqlite3* conn = nullptr;
    sqlite3_stmt* stmt = nullptr;
    // A second connection to the database that db_ uses. It waits up to 5000 ms for a lock held
    // elsewhere, and without the create flag a missing database is an error. An id that matches no
    // row changes nothing and still ends in SQLITE_DONE.
    if (sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_busy_timeout(conn, 5000) != SQLITE_OK ||
        sqlite3_prepare_v2(conn, "UPDATE files SET min_access_level = ? WHERE id = ?", -1, &stmt,
                           nullptr) != SQLITE_OK) {
        qFatal("cannot change the level: %s", sqlite3_errmsg(conn));
    }
    sqlite3_bind_int64(stmt, 1, level);
    sqlite3_bind_int64(stmt, 2, id);
    if (sqlite3_step(stmt) != SQLITE_DONE) qFatal("level not changed: %s", sqlite3_errmsg(conn));
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
}

std::vector<ark::FileRecord> RemoteVault::files() {
    auto files = db_->GetFiles(10, *keys_);
    if (!files) qFatal("GetFiles failed: %s", files.error().message.c_str());
    return *files;
}

std::vector<ark::User> RemoteVault::users() {
    auto users = db_->GetUsers();
    if (!users) qFatal("GetUsers failed: %s", users.error().message.c_str());
    return *users;
}

QByteArray RemoteVault::content(const ark::FileRecord& file) {
    QByteArray bytes;
    auto opened = ark::DecryptFileStream(
        *keys_->masterKey(), db_->StorageDir() / file.StoredName,
        [&bytes](std::span<const std::uint8_t> chunk) {
            bytes.append(reinterpret_cast<const char*>(chunk.data()), qsizetype(chunk.size()));
            return ark::Status{};
        });
    if (!opened)
        qFatal("cannot open %s: %s", file.StoredName.c_str(), opened.error().message.c_str());
    return bytes;
}

// The database file lies in this folder too, so setFileLevel, storeFile and content(), which go by
// path, need restoreStorage first.
void RemoteVault::hideStorage() {
    std::filesystem::rename(db_->StorageDir(), hiddenStorage(db_->StorageDir()));
}

void RemoteVault::restoreStorage() {
    std::filesystem::rename(hiddenStorage(db_->StorageDir()), db_->StorageDir());
}
