/*
 * Starts headless servers as separate processes on one shared vault and uses them as a client
 * would, over HTTPS and through the tunnel. Each test that connects takes the tunnel key from the
 * server's output, talks to the server, then signals it and expects status 0; the last test feeds
 * bad key files and expects status 1. The start and key file tests run for each entry of
 * kServerPrograms, the TLS and reserve tests with the default program. The vault is filled once
 * with a single catalogue record, and later checks count on finding exactly that one.
 */
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "arkwell_processes.h"
#include "core/catalogue/database.h"
#include "core/crypto/crypto.h"
#include "protocol/certificate_fingerprint.h"
#include "protocol/frame.h"
#include "protocol/frame_stream.h"
#include "protocol/replies.h"
#include "protocol/requests.h"
#include "protocol/session_key.h"
#include "protocol/tcp_connect.h"
#include "protocol/tunnel_client.h"
#include "protocol/tunnel_connect.h"
#include "qtest_suite.h"

using e2e::freePort;
using e2e::Headless;
using e2e::kTimeoutMs;
using e2e::ServerProgram;
using e2e::writeFile;

class HeadlessTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Paths are all that outlives initTestCase: the vault object is local there, so the tests see
    // the catalogue through the servers.
    QString vaultDir;
    QString megakeyPath;

  private slots:
    void initTestCase() {
        auto vault = e2e::makeVault(dir.path());
        QVERIFY(vault.has_value());
        // Adds a catalogue entry without writing a container for it, which is enough for the
        // listings; a download of report.pdf has nothing to read.
        QVERIFY(vault->db
                    ->AddFileRecord("report.pdf", "enc_1.dat", 2048, 1,
                                    *vault->db->KeysForNewFile(*vault->keys))
                    .has_value());
        vaultDir = vault->dir;
        megakeyPath = vault->megakeyPath;
    }

    void servesHttpsAndTheTunnelUntilSignalled_data() {
        QTest::addColumn<const ServerProgram*>("program");
        QTest::addColumn<int>("signal");
        // Crosses each program with both signals, so a program that handles SIGTERM but not SIGINT
        // fails in a row of its own.
        for (const ServerProgram* program : e2e::kServerPrograms) {
            QTest::newRow(qPrintable(program->name + ", SIGTERM")) << program << SIGTERM;
            QTest::newRow(qPrintable(program->name + ", SIGINT")) << program << SIGINT;
        }
    }

    void servesHttpsAndTheTunnelUntilSignalled() {
        QFETCH(const ServerProgram*, program);
        QFETCH(int, signal);
        const int tunnelPort = freePort();
        Headless server(
            vaultDir,
            {"--megakey", megakeyPath, "--http", "0", "--tcp", QString::number(tunnelPort)},
            *program);
        // The two listeners may log in either order, so the pattern has one alternative for each.
        // HTTPS first fills groups 1 and 2, the tunnel key first fills groups 3 and 4. The class
        // [\s\S] is used because a plain dot stops at a newline.
        const auto started = server.waitForOutput(QRegularExpression(
            QStringLiteral("HTTPS Listening on :(\\d+)\\n[\\s\\S]*TCP TUNNEL KEY \\(COPY "
                           "THIS\\):\\n([0-9a-f]{64})\\n|"
                           "TCP TUNNEL KEY \\(COPY THIS\\):\\n([0-9a-f]{64})\\n[\\s\\S]*HTTPS "
                           "Listening on :(\\d+)\\n")));
        QVERIFY2(started.hasMatch(), qPrintable(server.out));
        // Groups of the alternative that did not match are empty, so joining the pair gives the
        // one that did: "40123" and "" give 40123.
        const int httpsPort = (started.captured(1) + started.captured(4)).toInt();
        const QString keyHex = started.captured(2) + started.captured(3);
        QVERIFY(server.out.startsWith(QStringLiteral("[")));
        QVERIFY(server.out.contains(
            QStringLiteral("] SUCCESS! Vault Unlocked. Starting Listeners...\n")));
        QVERIFY(QFile::exists(QDir(vaultDir).filePath(QStringLiteral("cert.pem"))));

        httplib::SSLClient https("127.0.0.1", httpsPort);
        // The client is given nothing to check the server's certificate against, so verification
        // would refuse the connection.
        https.enable_server_certificate_verification(false);
        https.set_basic_auth("admin", "admin-pass");
        const auto catalogue = https.Get("/api/v1/files");
        // The result is false when no response came at all; the status and body may be read only
        // after this check.
        QVERIFY(catalogue);
        QCOMPARE(catalogue->status, 200);
        QVERIFY2(catalogue->body.find("\"OriginalName\":\"report.pdf\"") != std::string::npos,
                 catalogue->body.c_str());

        // After the key block and the fingerprint, the port to hand to client users.
        const auto portLine = server.waitForOutput(QRegularExpression(
            QStringLiteral("\\nTLS CERTIFICATE SHA-256: [0-9A-F:]+\\n(?:[^\\n]*\\n)?TCP TUNNEL "
                           "Listening on :(\\d+) \\(client users connect to this port with the "
                           "key above\\)\\n")));
        QVERIFY2(portLine.hasMatch(), qPrintable(server.out));
        // At most one other line may stand between the fingerprint and this one, which leaves room
        // for the HTTPS listener logging at its own pace.
        QCOMPARE(portLine.captured(1).toInt(), tunnelPort);

        const auto key = ark::parseSessionKey(keyHex.toStdString());
        QVERIFY(key.has_value());
        // The listener opens right after the key block is logged: allow it a moment.
        ark::Result<int> fd = ark::fail("not tried");
        // The macro evaluates the assignment again until it succeeds or time runs out, so each try
        // is a new connection and the successful one is left in fd.
        QTRY_VERIFY_WITH_TIMEOUT((fd = ark::connectTcp("127.0.0.1:" + std::to_string(tunnelPort),
                                                       std::chrono::seconds(5))),
                                 kTimeoutMs);
        // This test speaks the tunnel's frames directly over plain TCP; the tests below go through
        // openTunnel and its client.
        auto tunnel =
            ark::FrameStream::create(*fd, *key, ark::kClientFrameLimit, ark::TunnelEnd::Client);
        QVERIFY(tunnel.has_value());
        QVERIFY(tunnel->send(ark::loginRequest("admin", "admin-pass")).has_value());
        const auto login = tunnel->receive();
        QVERIFY(login.has_value());
        QCOMPARE(ark::decodeReply(*login)->Role, std::string("admin"));
        QVERIFY(tunnel->send(ark::listFilesRequest()).has_value());
        const auto list = tunnel->receive();
        QVERIFY(list.has_value());
        const auto files = ark::decodeFileList(*list);
        QVERIFY(files.has_value());
        // Exactly the record from initTestCase. A test that left an upload in the shared vault
        // would break this count.
        QCOMPARE(files->size(), std::size_t(1));
        QCOMPARE(files->front().OriginalName, std::string("report.pdf"));

        QCOMPARE(::kill(static_cast<pid_t>(server.process.processId()), signal), 0);
        QVERIFY(server.finish());
        QCOMPARE(server.process.exitCode(), 0);
        // The farewell must be the very last output, so nothing may be logged after it.
        QVERIFY2(server.out.endsWith(QStringLiteral("\n\nShutting down Corvane Vault...\n")),
                 qPrintable(server.out));
        QVERIFY(server.process.readAllStandardError().isEmpty());
    }

    // The fingerprint line follows the key block on standard output, and -tunnel-tls-only leaves
    // only TLS clients in.
    void tlsOnlyServesTlsClientsUnderThePrintedCertificate() {
        const int tunnelPort = freePort();
        Headless server(vaultDir, {"--megakey", megakeyPath, "--http", "0", "--tcp",
                                   QString::number(tunnelPort), "--tunnel-tls-only"});
        // Stricter than the pattern in the test above: the key, a rule of 48 dashes, an empty line
        // and the fingerprint must follow each other with nothing in between.
        const auto started = server.waitForOutput(QRegularExpression(
            QStringLiteral("TCP TUNNEL KEY \\(COPY THIS\\):\\n([0-9a-f]{64})\\n-{48}\\n\\nTLS "
                           "CERTIFICATE SHA-256: ([0-9A-F:]+)\\n")));
        QVERIFY2(started.hasMatch(), qPrintable(server.out));
        const std::string keyHex = started.captured(1).toStdString();
        const std::string fingerprint = started.captured(2).toStdString();
        // Computed afresh from the file in the vault folder, so the printed fingerprint is tied to
        // the certificate stored there and not merely well formed.
        const auto onDisk = ark::certificateFileFingerprint(
            QDir(vaultDir).filePath(QStringLiteral("cert.pem")).toStdString());
        QVERIFY(onDisk.has_value());
        QCOMPARE(fingerprint, *onDisk);

        const std::string address = "127.0.0.1:" + std::to_string(tunnelPort);
        // Starts out as a failure, which the retried assignment below replaces; declared outside
        // the macro so the open tunnel is still there afterwards.
        std::expected<ark::OpenedTunnel, ark::TunnelConnectFailure> tls =
            std::unexpected(ark::TunnelConnectFailure{});
        // Passes the printed fingerprint on, so the client connects with just what a user could
        // copy from the output.
        QTRY_VERIFY_WITH_TIMEOUT(
            (tls = ark::openTunnel(address, keyHex, ark::TunnelChannel::Tls, fingerprint)),
            kTimeoutMs);
        const auto role = tls->client->login("admin", "admin-pass");
        QVERIFY(role.has_value());
        QCOMPARE(*role, std::string("admin"));
        // Opening a plain tunnel still succeeds here; the refusal shows at the first exchange, the
        // login. Key and password are the right ones, so the missing TLS is what makes the
        // difference.
        auto plain = ark::openTunnel(address, keyHex, ark::TunnelChannel::Plain, "");
        QVERIFY(plain.has_value());
        QVERIFY(!plain->client->login("admin", "admin-pass").has_value());
        tls->client->hangUp();

        QCOMPARE(::kill(static_cast<pid_t>(server.process.processId()), SIGTERM), 0);
        QVERIFY(server.finish());
        QCOMPARE(server.process.exitCode(), 0);
        QVERIFY(server.process.readAllStandardError().isEmpty());
    }

    // -upload-reserve reaches the tunnel: with more to keep free than any disk holds, an upload
    // is refused in place of "ready" with the text the user sees, and the session goes on.
    void uploadReserveRefusesUploadsThatWouldLeaveLessFree() {
        const int tunnelPort = freePort();
        // The reserve counts in MiB: 2000000000 / 1073741824 MiB per PiB is about 1.86, which the
        // message below rounds to 1.9 PiB.
        Headless server(vaultDir, {"--megakey", megakeyPath, "--http", "0", "--tcp",
                                   QString::number(tunnelPort), "--upload-reserve", "2000000000"});
        const auto started = server.waitForOutput(QRegularExpression(
            QStringLiteral("TCP TUNNEL KEY \\(COPY THIS\\):\\n([0-9a-f]{64})\\n")));
        QVERIFY2(started.hasMatch(), qPrintable(server.out));
        const std::string address = "127.0.0.1:" + std::to_string(tunnelPort);
        std::expected<ark::OpenedTunnel, ark::TunnelConnectFailure> tunnel =
            std::unexpected(ark::TunnelConnectFailure{});
        QTRY_VERIFY_WITH_TIMEOUT(
            (tunnel = ark::openTunnel(address, started.captured(1).toStdString(),
                                      ark::TunnelChannel::Plain, "")),
            kTimeoutMs);
        ark::TunnelClient& client = *tunnel->client;
        QVERIFY(client.login("admin", "admin-pass").has_value());

        // Announces 5 bytes at level 1. The reader delivers nothing, as the refusal comes in place
        // of "ready", before any content is due.
        const auto uploaded = client.upload(
            "small.txt", 5, 1,
            [](std::span<std::uint8_t>) -> ark::Result<std::size_t> { return std::size_t{0}; });
        QVERIFY(!uploaded.has_value());
        QCOMPARE(uploaded.error().message,
                 std::string("The server's disk is nearly full: uploads must leave 1.9 PiB free. "
                             "Ask the server's operator to free disk space, then upload again."));
        // Asked over the same connection, this shows both that the session survived the refusal
        // and that no entry for small.txt was added.
        const auto files = client.listFiles();
        QVERIFY(files.has_value());
        QCOMPARE(files->size(), std::size_t(1));
        client.hangUp();

        QCOMPARE(::kill(static_cast<pid_t>(server.process.processId()), SIGTERM), 0);
        QVERIFY(server.finish());
        QCOMPARE(server.process.exitCode(), 0);
    }

    void refusedKeyFilesExit1_data() {
        QTest::addColumn<const ServerProgram*>("program");
        QTest::addColumn<qsizetype>("size");  // -1: no file at all
        QTest::addColumn<QString>("errors");  // KEY stands for the key file's path
        // The foreign key has the right size and fails only when the vault is unlocked, so its
        // message names neither program nor file. The short one has 1048576 - 1 = 1048575 bytes
        // and is turned down for its size.
        for (const ServerProgram* program : e2e::kServerPrograms) {
            const QString prefix = program->name + ": Megakey file KEY: ";
            QTest::newRow(qPrintable(program->name + ", foreign Megakey"))
                << program << qsizetype(ark::kMegakeySize)
                << "ERROR: Auth Failed - Key Mismatch.\nDEBUG Info: cipher: message "
                   "authentication failed\n";
            QTest::newRow(qPrintable(program->name + ", too short"))
                << program << qsizetype(ark::kMegakeySize - 1)
                << prefix + "Invalid File Size. Got 1048575 bytes, need 1048576.\n";
            QTest::newRow(qPrintable(program->name + ", missing"))
                << program << qsizetype(-1) << prefix + "No such file or directory\n";
        }
    }

    void refusedKeyFilesExit1() {
        QFETCH(const ServerProgram*, program);
        QFETCH(qsizetype, size);
        QFETCH(QString, errors);
        const QString path = dir.filePath(QStringLiteral("other_key.bin"));
        // All rows share this path, so the file of an earlier row has to go first; otherwise the
        // "missing" row would find it.
        QFile::remove(path);
        if (size >= 0) writeFile(path, ark::GenerateRandomBytes(std::size_t(size)));

        Headless server(vaultDir, {"--megakey", path, "--http", "0", "--tcp", "0"}, *program);
        QVERIFY(server.finish());
        QCOMPARE(server.process.exitCode(), 1);
        // Compares the whole of standard error, so an extra line fails too. The replacement is
        // case-sensitive and leaves "Key Mismatch" and "Megakey" as they are.
        QCOMPARE(QString::fromUtf8(server.process.readAllStandardError()),
                 errors.replace(QStringLiteral("KEY"), path));
        // Neither listener may open before the key file has been accepted.
        QVERIFY(!server.out.contains(QStringLiteral("Listening")));
    }
};

ARK_QTEST_GUILESS_MAIN(HeadlessTest)
#include "headless_test.moc"
