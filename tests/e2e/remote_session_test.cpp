/*
 * Talks to a running headless server as remote clients do, through the tunnel and over HTTPS, and
 * checks the replies, the downloaded bytes and the server's storage folder. initTestCase starts
 * one server for all the tests, and cleanupTestCase stops it and expects a clean exit. The tests
 * share its vault, so each deletes the file or account it made; the upload test needs an empty
 * catalogue at its start, as it expects exactly one file after uploading.
 */
#include <httplib.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "arkwell_processes.h"
#include "core/catalogue/database.h"
#include "core/crypto/crypto.h"
#include "protocol/tunnel_client.h"
#include "qtest_suite.h"

namespace {

constexpr std::int64_t kFileLevel = 5;

// Reads the bytes unchanged, white space included. A file that cannot be opened gives an empty
// string.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The real headless server with the client's own TunnelClient and an HTTPS client that pins the
// server's certificate: one remote session from login to shutdown.
class RemoteSessionTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::optional<e2e::ServedVault> served;

    // Opens a new tunnel, not yet logged in. On failure it logs the reason and returns null, so
    // each caller checks the pointer before using it.
    std::unique_ptr<ark::TunnelClient> connect() {
        auto client = ark::connectTunnel("127.0.0.1:" + std::to_string(served->tunnelPort),
                                         ark::toHex(served->tunnelKey));
        if (!client) qWarning("connect: %s", client.error().message.c_str());
        return client ? std::move(*client) : nullptr;
    }

    // The result is false only when no HTTP response came; a refusal by the server is still a
    // result, with its status.
    httplib::Result catalogue(const std::string& user, const std::string& password) {
        httplib::SSLClient https("localhost", served->httpsPort);
        https.set_ca_cert_path(QDir(served->vault.dir).filePath("cert.pem").toStdString());
        https.enable_server_certificate_verification(true);
        https.set_basic_auth(user, password);
        return https.Get("/api/v1/files");
    }

  private slots:
    void initTestCase() {
        served = e2e::serveVault(dir.path());
        QVERIFY(served.has_value());
    }

    void uploadsDownloadsAndDeletesAFile() {
        auto admin = connect();
        QVERIFY(admin);
        const auto role = admin->login("admin", "admin-pass");
        // The error is asked for only when the call failed, since a successful result holds none.
        QVERIFY2(role, role ? "" : role.error().message.c_str());
        QCOMPARE(*role, std::string("admin"));

        // 3145851 bytes, an odd number, so a transfer in chunks of any even size ends with a
        // shorter one.
        const ark::Bytes content = ark::GenerateRandomBytes(3 * 1024 * 1024 + 123);
        const auto source = std::filesystem::path(dir.filePath("report.bin").toStdString());
        e2e::writeFile(QString::fromStdString(source.string()), content);
        const auto uploaded = admin->uploadFile(source, kFileLevel);
        QVERIFY2(uploaded, uploaded ? "" : uploaded.error().message.c_str());

        const auto files = admin->listFiles();
        QVERIFY(files && files->size() == 1);
        // A copy, so the ID is still at hand for the download and the delete below.
        const ark::FileRecord entry = files->front();
        QCOMPARE(entry.OriginalName, std::string("report.bin"));
        QCOMPARE(entry.FileSize, std::int64_t(content.size()));
        QCOMPARE(entry.MinAccessLevel, kFileLevel);

        const auto folder = std::filesystem::path(dir.filePath("downloads").toStdString());
        std::filesystem::create_directories(folder);
        // Only the ID and the folder are passed in; the file name in the returned path has to come
        // from the server.
        const auto written = ark::downloadToFolder(*admin, entry.ID, folder);
        QVERIFY2(written, written ? "" : written.error().message.c_str());
        QCOMPARE(*written, folder / "report.bin");
        QVERIFY(readAll(*written) == std::string(content.begin(), content.end()));

        // The catalogue over HTTPS, from a client that trusts only the server's own certificate.
        const auto listed = catalogue("admin", "admin-pass");
        QVERIFY2(listed, httplib::to_string(listed.error()).c_str());
        QCOMPARE(listed->status, 200);
        QVERIFY2(listed->body.find("\"OriginalName\":\"report.bin\"") != std::string::npos,
                 listed->body.c_str());
        const auto refused = catalogue("admin", "wrong");
        // A wrong password must still bring an answer, 401, and not a broken connection.
        QVERIFY(refused);
        QCOMPARE(refused->status, 401);

        QVERIFY(admin->deleteFile(entry.ID));
        const auto after = admin->listFiles();
        QVERIFY(after && after->empty());
        // Deleting must remove the encrypted file from the disk as well as its record from the
        // list.
        QCOMPARE(
            QDir(served->vault.dir + "/secure_storage").entryList({"enc_*"}, QDir::Files).size(),
            0);
        admin->hangUp();
    }

    void administersAUser() {
        auto admin = connect();
        QVERIFY(admin);
        QVERIFY(admin->login("admin", "admin-pass"));
        QVERIFY(admin->addUser("carol", "first-pass", "viewer", 1));
        // The level goes from 1 to 7, so the 7 found in the list below can only come from this
        // update.
        QVERIFY(admin->updateUser("carol", "viewer", 7));
        QVERIFY(admin->resetPassword("carol", "second-pass"));
        const auto users = admin->listUsers();
        QVERIFY(users.has_value());
        const auto carol = std::ranges::find(*users, std::string("carol"), &ark::User::Username);
        QVERIFY(carol != users->end());
        QCOMPARE(carol->AccessLevel, std::int64_t(7));

        // A second tunnel, opened while the admin's is still in use.
        auto session = connect();
        QVERIFY(session);
        // The old password must stop working, and the refusal must leave the connection usable,
        // because the next login goes through the same one.
        QVERIFY(!session->login("carol", "first-pass"));
        const auto role = session->login("carol", "second-pass");
        QVERIFY(role && *role == "viewer");
        // A viewer may not administer.
        QVERIFY(!session->listUsers());
        session->hangUp();

        QVERIFY(admin->deleteUser("carol"));
        auto later = connect();
        QVERIFY(later);
        // This password worked a moment ago, so the refusal is due to the deleted account.
        const auto gone = later->login("carol", "second-pass");
        QVERIFY(!gone);
        QCOMPARE(gone.error().message, std::string("Invalid"));
        later->hangUp();
        admin->hangUp();
    }

    void cleanupTestCase() {
        // QtTest calls this even when initTestCase failed, and then there is no server to stop.
        QVERIFY(served);
        QCOMPARE(::kill(served->server->pid(), SIGTERM), 0);
        // Waits for the process to end; its exit code is not valid before that.
        QVERIFY(served->server->finish());
        QCOMPARE(served->server->process.exitCode(), 0);
    }
};

ARK_QTEST_GUILESS_MAIN(RemoteSessionTest)
#include "remote_session_test.moc"
