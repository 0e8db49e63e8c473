#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "../server/taken_port.h"
#include "arkwell/commands/shutdown.h"
#include "arkwell/console/server_console.h"
#include "core/crypto/crypto.h"
#include "protocol/tcp_connect.h"
#include "qtest_suite.h"
#include "server/console_log.h"
#include "server/server_mode.h"
#include "server/services.h"
#include "server/tunnel_listener.h"
#include "test_support.h"

namespace {

using ark::testing::TakenPort;

bool canConnect(const QString& address) {
    const auto fd = ark::connectTcp(address.toStdString(), std::chrono::seconds(5));
    if (fd) ::close(*fd);
    return fd.has_value();
}

// Each log line without its "[HH:MM:SS] " stamp.
QStringList unstamped(const QString& log) {
    QStringList lines = log.split(QLatin1Char('\n'));
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    for (QString& line : lines) line.remove(stamp);
    return lines;
}

}  // namespace

class ServerConsoleTest : public QObject {
    Q_OBJECT

    TestVault vault;
    QString megakeyPath;
    QString workDir;
    QString previousDir;
    std::unique_ptr<TestUi> ui;

    QLabel* label(const char* name) const { return ui->screenChild<QLabel>(QLatin1String(name)); }
    QPushButton* button(const char* name) const {
        return ui->screenChild<QPushButton>(QLatin1String(name));
    }
    // The log pane follows the log through queued calls: let them run first.
    QString logText() const {
        QCoreApplication::processEvents();
        return label("ostrelLog")->text();
    }
    QString status() const { return label("ostrelStatus")->text(); }

    // Enabled state of load, unlock and copy, in that order.
    QList<bool> buttons() const {
        return {button("loadKeyFileButton")->isEnabled(), button("unlockServerButton")->isEnabled(),
                button("copyTunnelKeyButton")->isEnabled()};
    }

    void load(const QString& path) {
        ui->picker->answerNext(path);
        QVERIFY(ui->click(QStringLiteral("loadKeyFileButton")));
    }

    void unlockWith(const QString& path) {
        load(path);
        QVERIFY(ui->click(QStringLiteral("unlockServerButton")));
    }

    void verifyFirstState() {
        QCOMPARE(status(), QStringLiteral("Status: Waiting for key file..."));
        QCOMPARE(buttons(), (QList<bool>{true, false, false}));
        QVERIFY(QRegularExpression(
                    QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] Ostrel ready. Locked.\\n$"))
                    .match(logText())
                    .hasMatch());
    }

  private slots:
    void initTestCase() {
        const auto megakey = vault.db().SetupFirstAdminWithMegakey("admin", "pw");
        QVERIFY(megakey.has_value());
        megakeyPath = vault.path(QStringLiteral("recovery_megakey.bin"));
        writeFile(megakeyPath, QByteArray(reinterpret_cast<const char*>(megakey->data()),
                                          qsizetype(megakey->size())));
        // The certificate files are made in the working directory.
        workDir = vault.path(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(workDir));
        previousDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(workDir));
    }

    void cleanupTestCase() { QDir::setCurrent(previousDir); }

    void init() {
        ark::httpPort = 0;
        ark::tcpPort = 0;
        ui = std::make_unique<TestUi>(vault.db());
        arkwell::showOstrelUI(ui->app);
    }

    void cleanup() {
        ark::stopServerMode();
        ui.reset();
    }

    void opensLockedWithItsWidgets() {
        verifyFirstState();
        QCOMPARE(label("ostrelHeading")->text(), QStringLiteral("OSTREL SERVER CONTROL"));
        QVERIFY(label("ostrelHeading")->font().bold());
        QVERIFY(label("ostrelStatus")->font().bold());
        QCOMPARE(button("copyTunnelKeyButton")->text(), QStringLiteral("Copy Tunnel Key"));
        QVERIFY(!button("copyTunnelKeyButton")->icon().isNull());
        // "&&" shows one ampersand; a single one would mark a shortcut instead.
        QCOMPARE(button("unlockServerButton")->text(), QStringLiteral("Unlock && Start Server"));
        QCOMPARE(button("loadKeyFileButton")->text(), QStringLiteral("Load Key File"));
        QCOMPARE(button("backToMainMenuButton")->text(), QStringLiteral("Back to Main Menu"));
        QLabel* log = label("ostrelLog");
        QVERIFY(log->wordWrap());
        // Monospaced: every character as wide as the next (QFontInfo misreads some mono fonts).
        const QFontMetrics metrics(log->font());
        QCOMPARE(metrics.horizontalAdvance(QLatin1Char('i')),
                 metrics.horizontalAdvance(QLatin1Char('W')));
        QVERIFY(ui->screenChild<QScrollArea>(QStringLiteral("ostrelLogScroll"))->widget() == log);
    }

    void wrongSizeIsRefused_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("one byte short") << qsizetype(ark::kMegakeySize - 1);
        QTest::newRow("one byte over") << qsizetype(ark::kMegakeySize + 1);
    }

    void wrongSizeIsRefused() {
        QFETCH(qsizetype, size);
        const QString path = vault.path(QStringLiteral("wrong.bin"));
        writeFile(path, randomBytes(std::size_t(size)));
        load(path);
        QCOMPARE(unstamped(logText()).at(1),
                 QStringLiteral("ERROR: Invalid File Size. Got %1 bytes, need 1048576.").arg(size));
        QCOMPARE(status(), QStringLiteral("Status: Invalid File Size"));
        QCOMPARE(buttons(), (QList<bool>{true, false, false}));
    }

    void wrongSizeDropsTheKeyLoadedBefore() {
        load(megakeyPath);
        QCOMPARE(status(), QStringLiteral("Status: Loaded (recovery_megakey.bin)"));
        QCOMPARE(unstamped(logText()).at(1),
                 QStringLiteral("Key file loaded into memory. Ready to unlock."));
        QCOMPARE(buttons(), (QList<bool>{true, true, false}));

        const QString path = vault.path(QStringLiteral("short.bin"));
        writeFile(path, randomBytes(10));
        load(path);
        QCOMPARE(status(), QStringLiteral("Status: Invalid File Size"));
        QCOMPARE(buttons(), (QList<bool>{true, false, false}));
    }

    void unreadableFileChangesNothingElse() {
        load(megakeyPath);
        load(vault.path(QStringLiteral("absent.bin")));
        QCOMPARE(unstamped(logText()).at(2), QStringLiteral("ERROR: Could not read file stream."));
        QCOMPARE(status(), QStringLiteral("Status: Loaded (recovery_megakey.bin)"));
        QCOMPARE(buttons(), (QList<bool>{true, true, false}));
    }

    void cancelledPickerChangesNothing() {
        ui->picker->answerNext(std::nullopt);
        QVERIFY(ui->click(QStringLiteral("loadKeyFileButton")));
        verifyFirstState();
    }

    void foreignMegakeyFailsAndAllowsAnotherFile() {
        const QString path = vault.path(QStringLiteral("foreign.bin"));
        writeFile(path, randomBytes(ark::kMegakeySize));
        unlockWith(path);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Status: Auth Failed"), kTaskTimeoutMs);
        const QStringList lines = unstamped(logText());
        QCOMPARE(
            lines.mid(2, 4),
            (QStringList{QStringLiteral("Verifying & Deriving keys..."),
                         QStringLiteral("DEBUG: Querying DB for lock..."),
                         QStringLiteral("ERROR: Auth Failed - Key Mismatch."),
                         QStringLiteral("DEBUG Info: cipher: message authentication failed")}));
        QCOMPARE(buttons(), (QList<bool>{true, false, false}));
        QVERIFY(!ark::isOstrelRunning);

        // The same file again: a new load is needed before another attempt.
        load(path);
        QCOMPARE(buttons(), (QList<bool>{true, true, false}));
    }

    void megakeyStartsTheServicesAndTheKeyIsCopied() {
        unlockWith(megakeyPath);
        QCOMPARE(buttons(), (QList<bool>{false, false, false}));
        QTRY_VERIFY_WITH_TIMEOUT(button("copyTunnelKeyButton")->isEnabled(), kTaskTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("HTTPS Listening on :")),
                                 kTaskTimeoutMs);
        QCOMPARE(status(), QStringLiteral("Status: SERVER ONLINE"));
        QCOMPARE(buttons(), (QList<bool>{false, false, true}));
        QVERIFY(
            logText().contains(QStringLiteral("SUCCESS! Vault Unlocked. Starting Listeners...")));
        QVERIFY(QFile::exists(QDir(workDir).filePath(QStringLiteral("cert.pem"))));
        QVERIFY(ark::isOstrelRunning);

        const QRegularExpression block(QStringLiteral(
            "\\n-{48}\\nTCP TUNNEL KEY \\(COPY THIS\\):\\n([0-9a-f]{64})\\n-{48}\\n\\n"));
        const auto match = block.match(logText());
        QVERIFY2(match.hasMatch(), qPrintable(logText()));

        QGuiApplication::clipboard()->clear();
        QVERIFY(ui->click(QStringLiteral("copyTunnelKeyButton")));
        QCOMPARE(QGuiApplication::clipboard()->text(), match.captured(1));
        auto* copied = ui->dialog<QMessageBox>(QStringLiteral("infoDialog"));
        QVERIFY(copied);
        QCOMPARE(copied->windowTitle(), QStringLiteral("Copied"));
        QCOMPARE(copied->text(), QStringLiteral("Tunnel Key copied to clipboard."));
        copied->button(QMessageBox::Ok)->click();

        // The log view follows the newest line.
        QScrollBar* bar =
            ui->screenChild<QScrollArea>(QStringLiteral("ostrelLogScroll"))->verticalScrollBar();
        QTRY_COMPARE(bar->value(), bar->maximum());
    }

    // The operator has two ports in front of them; the tunnel's line says which one clients need.
    void tunnelPortFollowsTheKeyBlockAndTheFingerprint() {
        unlockWith(megakeyPath);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("TCP TUNNEL Listening on :")),
                                 kTaskTimeoutMs);
        const auto tunnel = ark::tcpListener.load();
        QVERIFY(tunnel);
        // The HTTPS service logs from its own thread: its line may come in between.
        const QRegularExpression order(QStringLiteral(
            "TCP TUNNEL KEY \\(COPY THIS\\):\\n[0-9a-f]{64}\\n-{48}\\n\\n"
            "TLS CERTIFICATE SHA-256: [0-9A-F:]{95}\\n(?:[^\\n]*\\n)?"
            "TCP TUNNEL Listening on :(\\d+) \\(client users connect to this port with the key "
            "above\\)\\n"));
        const auto match = order.match(logText());
        QVERIFY2(match.hasMatch(), qPrintable(logText()));
        QCOMPARE(match.captured(1).toInt(), int(tunnel->port()));
        QVERIFY(canConnect(QStringLiteral("127.0.0.1:") + match.captured(1)));
    }

    void takenTunnelPortIsLoggedButTheKeyStillShows() {
        TakenPort taken;
        ark::tcpPort = taken.port();
        unlockWith(megakeyPath);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("TCP Error: ")), kTaskTimeoutMs);
        const QString log = logText();
        QVERIFY(log.indexOf(QStringLiteral("TCP TUNNEL KEY (COPY THIS):")) <
                log.indexOf(QStringLiteral("TCP Error: ")));
        QVERIFY(!log.contains(QStringLiteral("TCP TUNNEL Listening")));
        QTRY_VERIFY(button("copyTunnelKeyButton")->isEnabled());
        QCOMPARE(status(), QStringLiteral("Status: SERVER ONLINE"));
    }

    void backStopsTheServicesAndReopeningStartsAfresh() {
        unlockWith(megakeyPath);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("HTTPS Listening on :")),
                                 kTaskTimeoutMs);
        QTRY_VERIFY(button("copyTunnelKeyButton")->isEnabled());

        const QRegularExpression listening(QStringLiteral("HTTPS Listening on :(\\d+)"));
        const QString httpsAddress =
            QStringLiteral("127.0.0.1:") + listening.match(logText()).captured(1);
        const auto tunnel = ark::tcpListener.load();
        QVERIFY(tunnel);
        const QString tunnelAddress = QStringLiteral("127.0.0.1:%1").arg(tunnel->port());
        QVERIFY(canConnect(httpsAddress));

        QVERIFY(ui->click(QStringLiteral("backToMainMenuButton")));
        QComboBox* mode = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (mode = ui->screenChild<QComboBox>(QStringLiteral("modeSelect"))) != nullptr,
            kTaskTimeoutMs);
        QVERIFY(!ark::isOstrelRunning);
        QVERIFY(!canConnect(httpsAddress));
        QVERIFY(!canConnect(tunnelAddress));

        mode->setCurrentIndex(1);
        QVERIFY(ui->screenChild(QStringLiteral("ostrelLog")));
        verifyFirstState();
        // Nothing that the stopped services could still log reaches the new console.
        QCoreApplication::processEvents();
        verifyFirstState();
    }

    void closingTheWindowDuringAnUnlockLeavesNoServiceRunning() {
        unlockWith(megakeyPath);
        // The window closed while the unlock task runs: the run ends with the task unfinished.
        arkwell::finishAfterEventLoop(ui->app);
        const QString atEnd = QString::fromStdString(ark::ostrelLogData()->text());
        QVERIFY2(atEnd.contains(QStringLiteral("SUCCESS! Vault Unlocked.")), qPrintable(atEnd));
        QVERIFY(!ark::isOstrelRunning);
        // Services still running after the end would hold the database past its lifetime and
        // go on logging; stopping them now must find nothing left to report.
        ark::stopServerMode();
        QCOMPARE(QString::fromStdString(ark::ostrelLogData()->text()), atEnd);
    }

    void tunnelKeyIsTheTextAfterTheLastMarker_data() {
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("key");
        const QString a(64, QLatin1Char('a'));
        const QString b(64, QLatin1Char('b'));
        const QString marker = QStringLiteral("TCP TUNNEL KEY (COPY THIS):\n");
        QTest::newRow("no block") << QStringLiteral("[10:00:00] Ostrel ready. Locked.\n")
                                  << QString();
        QTest::newRow("marker without line break")
            << QStringLiteral("TCP TUNNEL KEY (COPY THIS):") + a << QString();
        QTest::newRow("short key") << marker + a.left(63) << QString();
        QTest::newRow("exactly the key") << marker + a << a;
        QTest::newRow("last block wins")
            << marker + a + QStringLiteral("\n") + marker + b + QStringLiteral("\n") << b;
    }

    void tunnelKeyIsTheTextAfterTheLastMarker() {
        QFETCH(QString, log);
        QFETCH(QString, key);
        const auto found = arkwell::tunnelKeyIn(log.toStdString());
        QCOMPARE(found.has_value(), !key.isNull());
        if (found) QCOMPARE(QString::fromStdString(*found), key);
    }
};

ARK_QTEST_MAIN(ServerConsoleTest)
#include "server_console_test.moc"
