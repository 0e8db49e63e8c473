/*
 * Runs the headless server as a separate process and checks how it ends: with status 1 when a
 * listener's port is already taken, with status 0 after SIGTERM even while sessions are open. One
 * vault, made in initTestCase, serves both tests; each starts its own server on that folder and
 * judges it from outside by exit code, standard output and standard error. The signal test also
 * looks at the storage folder and reads the catalogue through the test's own database handle. It
 * expects an empty catalogue, so nothing else here may add files to the shared vault.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <future>
#include <thread>

#include "../server/raw_tls_connection.h"
#include "../server/taken_port.h"
#include "arkwell_processes.h"
#include "protocol/replies.h"
#include "protocol/requests.h"
#include "qtest_suite.h"

using ark::testing::TakenPort;
using e2e::Headless;

namespace {

// Reading drains the stream, so a second call would miss these lines; callers keep the list.
// Skipping empty parts drops the piece after the last newline, which keeps the size equal to the
// number of error lines.
QStringList errorLines(QProcess& process) {
    return QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

class HeadlessExitTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Declared after dir, so it is destroyed first and the database handle is gone before the
    // temporary folder is removed.
    std::optional<e2e::TestVault> vault;

  private slots:
    void initTestCase() {
        vault = e2e::makeVault(dir.path());
        QVERIFY(vault.has_value());
        QVERIFY(vault->db->AddUser("alice", "alice-pass", "viewer", 5, *vault->keys));
    }

    // There is no row with both ports free: nothing would fail then, and the server would run on
    // instead of ending by itself.
    void serviceThatCannotListenEndsTheProcess_data() {
        QTest::addColumn<bool>("httpsTaken");
        QTest::addColumn<bool>("tunnelTaken");
        QTest::newRow("both") << true << true;
        QTest::newRow("HTTPS") << true << false;
        QTest::newRow("tunnel") << false << true;
    }

    // A service manager learns of the failure: the error lines on standard error, status 1.
    void serviceThatCannotListenEndsTheProcess() {
        QFETCH(bool, httpsTaken);
        QFETCH(bool, tunnelTaken);
        // Both ports stay taken for the whole test, but a number is passed on only where the row
        // asks for a clash. The other service gets "0" and lets the system pick a free port.
        TakenPort https, tunnel;
        const QString httpsPort = httpsTaken ? QString::number(https.port()) : "0";
        const QString tunnelPort = tunnelTaken ? QString::number(tunnel.port()) : "0";
        Headless server(vault->dir, {"--megakey", vault->megakeyPath, "--http", httpsPort, "--tcp",
                                     tunnelPort});
        QVERIFY(server.finish());
        QCOMPARE(server.process.exitCode(), 1);

        const QStringList errors = errorLines(server.process);
        // One line for each failed service: 2 for "both", 1 for the other rows. Any further output
        // on standard error fails the test.
        QCOMPARE(errors.size(), int(httpsTaken) + int(tunnelTaken));
        const QString inUse = QStringLiteral(": Address already in use");
        if (httpsTaken) {
            QVERIFY(errors.contains("HTTPS Error: listen tcp :" + httpsPort + inUse));
            // The list above matches a whole line, while this is a substring search in the full
            // output, so the newline pins the end of the line.
            QVERIFY(server.out.contains("HTTPS Error: listen tcp :" + httpsPort + inUse + "\n"));
        }
        if (tunnelTaken) {
            QVERIFY2(errors.contains("TCP Error: listen tcp :" + tunnelPort + inUse),
                     qPrintable(errors.join('\n')));
        }
        // That line belongs to a stop by signal; a failed listener must not end the process that
        // way.
        QVERIFY(!server.out.contains(QStringLiteral("Shutting down")));
    }

    // SIGTERM with a tunnel upload half-way, an idle tunnel session and an HTTPS request that
    // never ends: the process still exits with 0, and the upload leaves nothing behind.
    void signalEndsEverySessionAndACutUploadLeavesNothing() {
        // The tunnel port is picked beforehand because the streams below need its number; the
        // HTTPS port is read from the log.
        const int tunnelPort = e2e::freePort();
        Headless server(vault->dir, {"--megakey", vault->megakeyPath, "--http", "0", "--tcp",
                                     QString::number(tunnelPort)});
        const ark::SecretBytes key = server.waitForTunnelKey();
        QVERIFY(!key.empty());
        const auto listening = server.waitForOutput(
            QRegularExpression(QStringLiteral("HTTPS Listening on :(\\d+)\\n")));
        QVERIFY(listening.hasMatch());

        auto idle = e2e::openFrameStream(tunnelPort, key);
        auto uploading = e2e::openFrameStream(tunnelPort, key);
        QVERIFY(idle && uploading);
        for (auto* stream : {&*idle, &*uploading}) {
            QVERIFY(stream->send(ark::loginRequest("alice", "alice-pass")));
            QCOMPARE(stream->receive().value_or(ark::SecretText()).view(),
                     std::string_view(R"({"role":"viewer","status":"ok"})"));
        }
        // Announces 200000 bytes, of which one chunk of 65536 is sent. The upload still lacks
        // 134464 bytes when the signal comes.
        QVERIFY(uploading->send(ark::uploadFileRequest("cut.bin", 200000, 1)));
        QCOMPARE(uploading->receive().value_or(ark::SecretText()).view(),
                 std::string_view(R"({"status":"ready"})"));
        const ark::Bytes block(65536, 0x42);
        QVERIFY(uploading->send(ark::chunkMessage(block)));

        auto slow = std::make_unique<ark::NeverEndingRequest>(listening.captured(1).toInt());
        QVERIFY(slow->served());

        QCOMPARE(::kill(server.pid(), SIGTERM), 0);
        // The slow request is released only after finish() has returned, so the exit cannot be
        // owed to that client going away.
        const bool finished = server.finish();
        slow.reset();
        QVERIFY(finished);
        QCOMPARE(server.process.exitCode(), 0);
        QVERIFY(server.out.endsWith(QStringLiteral("\n\nShutting down Corvane Vault...\n")));
        // Both sessions were ended by the server, not left for the peers to close.
        QVERIFY(!idle->receive());
        QVERIFY(!uploading->receive());

        const QStringList stored =
            QDir(vault->dir + "/secure_storage").entryList(QDir::Files | QDir::Hidden);
        // Names that start with the database's name may stay. A container, reserved name or
        // temporary from the cut upload would fail here.
        for (const QString& name : stored)
            QVERIFY2(name.startsWith("vault_metadata.db"), qPrintable(name));
        auto files = vault->db->GetFiles(10, *vault->keys);
        QVERIFY(files.has_value());
        QVERIFY(files->empty());
    }
};

ARK_QTEST_GUILESS_MAIN(HeadlessExitTest)
#include "headless_exit_test.moc"
