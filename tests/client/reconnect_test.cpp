/*
 * Breaks or silences the connection at chosen moments and checks that the client ends on the
 * connect screen and can get back in. The tests enter through a TunnelRelay, which passes traffic
 * to the vault's real tunnel until it is told to cut, drop or stop answering. The fault is set
 * after the login, so it meets the action under test. Most tests then call
 * onConnectScreenAfterLoss and reconnectAndList, in that order, since the second presses the
 * button the first waits for. Transfers are also checked for what they leave behind, in the local
 * folder or in the vault.
 */
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <chrono>
#include <memory>

#include "client/file_list_model.h"
#include "client_test_case.h"
#include "client_ui.h"
#include "protocol/tunnel_client.h"
#include "qtest_suite.h"
#include "remote_vault.h"
#include "tunnel_relay.h"
#include "ui_common/ui_thread.h"

namespace {

// A cut ends the connection and can be noticed by itself; with silence it stays open, and the
// reply limit has to end the wait.
enum class Fault { Cut, Silence };

// The expected text in commandMeetingALostConnection_data spells this number out, so the two must
// change together.
constexpr std::chrono::milliseconds kShortReplyLimit{300};

// Files big enough that a transfer takes many frames; each travels as Base64 (4/3 of its size)
// and the cut falls inside the second file or upload.
constexpr qsizetype kFileSize = 300000;

}  // namespace

// Lets the enum travel through QVariant, which the data columns need. The macro has to stand at
// global scope, hence its place after the anonymous namespace.
Q_DECLARE_METATYPE(Fault)

// A connection that breaks off or goes silent, and the way back in; through a relay in front of a
// real tunnel.
class ReconnectTest : public ClientTestCase {
    Q_OBJECT

  private slots:
    void commandMeetingALostConnection_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("action");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("because");
        const QString noReply = QStringLiteral("no reply from the server within 300 milliseconds");
        // An empty reason means that its wording is left open: the message must still give one,
        // but which one is not compared.
        QTest::newRow("file list cut") << "viewer"
                                       << "refreshAction" << Fault::Cut << QString();
        QTest::newRow("file list unanswered") << "viewer"
                                              << "refreshAction" << Fault::Silence << noReply;
        QTest::newRow("user list cut") << "admin"
                                       << "settingsAction" << Fault::Cut << QString();
        QTest::newRow("user list unanswered") << "admin"
                                              << "settingsAction" << Fault::Silence << noReply;
    }

    void commandMeetingALostConnection() {
        QFETCH(QString, user);
        QFETCH(QString, action);
        QFETCH(Fault, fault);
        QFETCH(QString, because);
        TunnelRelay relay(vault_->port());
        QVERIFY(enterVia(relay, user));
        if (fault == Fault::Cut) {
            relay.cutAfterServerBytes(10);
        } else {
            // Shortened so that the unanswered command gives up after 300 milliseconds. It is set
            // on the tunnel of this login, after the login's own replies have arrived.
            ui_->app.Tunnel().setReplyTimeout(kShortReplyLimit);
            relay.stopAnswering();
        }
        QVERIFY(ui_->trigger(action));
        // A command the user gave reports its failure in an error dialog, in contrast to a loss
        // while idle, where no dialog is expected.
        QTRY_VERIFY(!ui_->errorText().isEmpty());
        QVERIFY(onConnectScreenAfterLoss(relay, because));
        QVERIFY(reconnectAndList(relay));
    }

    void serverGoneWhileIdle_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("shown");
        QTest::newRow("file browser") << "viewer"
                                      << "fileList";
        QTest::newRow("file actions") << "viewer"
                                      << "fileActionsDialog";
        QTest::newRow("user administration") << "admin"
                                             << "userList";
    }

    // Nothing is asked of the server: the watch of the idle connection alone notices its close.
    void serverGoneWhileIdle() {
        QFETCH(QString, user);
        QFETCH(QString, shown);
        // Stored at level 5 so that the viewer's list has a row to tap.
        vault_->storeFile(QStringLiteral("idle.txt"), "idle", 5);
        TunnelRelay relay(vault_->port());
        QVERIFY(enterVia(relay, user));
        // For "fileList" nothing more is needed, as the login ends there. The other two rows show
        // that an open dialog and the administration are left as well.
        if (shown == QStringLiteral("fileActionsDialog")) {
            QVERIFY(ui_->tapRow(QStringLiteral("idle.txt")));
            QTRY_VERIFY(ui_->dialog(shown));
        } else if (shown == QStringLiteral("userList")) {
            QVERIFY(ui_->trigger(QStringLiteral("settingsAction")));
            QTRY_VERIFY(ui_->screenChild(shown));
        }
        relay.dropConnections();
        QVERIFY(
            onConnectScreenAfterLoss(relay, QStringLiteral("the server closed the connection")));
        // The user was not waiting for anything, so the message on the connect screen is enough.
        QVERIFY(ui_->errorText().isNull());
        QVERIFY(reconnectAndList(relay));
    }

    void batchDownloadCutOffEndsWithItsSummaryAndNoPartialFile() {
        for (const char* name : {"first.bin", "second.bin", "third.bin"}) {
            vault_->storeFile(QString::fromLatin1(name), QByteArray(kFileSize, name[0]), 5);
        }
        TunnelRelay relay(vault_->port());
        QVERIFY(enterVia(relay, QStringLiteral("viewer")));
        for (const char* name : {"first.bin", "second.bin", "third.bin"}) {
            QVERIFY(ui_->tickRow(QString::fromLatin1(name)));
        }
        // As Base64 a file of 300000 bytes becomes 400000. The cut at 600000 therefore falls after
        // the first file is complete and before the second ends at 800000.
        relay.cutAfterServerBytes(kFileSize * 2);
        ui_->picker->answerNext(local_->path());
        QVERIFY(ui_->trigger(QStringLiteral("downloadAction")));
        QTRY_COMPARE_WITH_TIMEOUT(ui_->infoText(),
                                  QStringLiteral("Batch Complete: Downloaded 1/3 files."),
                                  kTransferTimeoutMs);
        // Hidden files are listed too, so a partial file under a dotted temporary name would also
        // be found.
        const QStringList saved = QDir(local_->path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(saved.size(), 1);
        // Only the size is compared, so it does not matter which of the three files the batch took
        // first.
        QCOMPARE(QFileInfo(local_->filePath(saved.front())).size(), kFileSize);
        QVERIFY(onConnectScreenAfterLoss(relay, QString()));
        // reconnectAndList closes error dialogs but not this summary, so it has to go first.
        QVERIFY(ui_->closeInfo());
        QVERIFY(reconnectAndList(relay));
    }

    void singleDownloadCutOffLeavesNothing() {
        vault_->storeFile(QStringLiteral("whole.bin"), QByteArray(kFileSize, 'w'), 5);
        TunnelRelay relay(vault_->port());
        QVERIFY(enterVia(relay, QStringLiteral("viewer")));
        // The cut at 150000 bytes is well inside the 400000 that the file takes as Base64.
        relay.cutAfterServerBytes(kFileSize / 2);
        QVERIFY(ui_->tapRow(QStringLiteral("whole.bin")));
        ui_->picker->answerNext(local_->path());
        QVERIFY(ui_->click(QStringLiteral("downloadToFolderButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!ui_->errorText().isEmpty(), kTransferTimeoutMs);
        // Not even an empty or partial file may remain under any name.
        QCOMPARE(QDir(local_->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(onConnectScreenAfterLoss(relay, QString()));
        QVERIFY(reconnectAndList(relay));
    }

    void uploadsCutOffStoreNothing_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QStringList>("stored");
        // A batch goes in name order: the cut falls inside the second file.
        QTest::newRow("single") << QStringList{"b_big.bin"} << QString() << QStringList();
        // The small file is through before the cut, while the big one and the one after it fail,
        // which makes 2 of 3.
        QTest::newRow("batch") << QStringList{"a_small.txt", "b_big.bin", "c_later.txt"}
                               << QStringLiteral("2 of 3 files failed to upload.")
                               << QStringList{"a_small.txt"};
    }

    void uploadsCutOffStoreNothing() {
        QFETCH(QStringList, files);
        QFETCH(QString, summary);
        QFETCH(QStringList, stored);
        QDir().mkpath(local_->filePath(QStringLiteral("up")));
        for (const QString& name : files) {
            // The big file has 1200000 bytes, or 1600000 as Base64, so the cut after 600000 client
            // bytes falls inside it. The few bytes of a_small.txt sent before it do not change
            // that.
            const QByteArray content =
                name == QStringLiteral("b_big.bin") ? QByteArray(kFileSize * 4, 'b') : "small";
            writeFile(local_->filePath(QStringLiteral("up/") + name), content);
        }
        TunnelRelay relay(vault_->port());
        QVERIFY(enterVia(relay, QStringLiteral("viewer")));
        relay.cutAfterClientBytes(kFileSize * 2);
        // The two ways in differ: one file goes through the picker, while the batch is a folder
        // dropped on the window, which asks for a confirmation first. Both meet again at the level
        // dialog.
        if (files.size() == 1) {
            QVERIFY(ui_->trigger(QStringLiteral("uploadAction")));
            ui_->picker->answerNext(local_->filePath(QStringLiteral("up/") + files.front()));
        } else {
            ui_->dropOnWindow({local_->filePath(QStringLiteral("up"))});
            QVERIFY(ui_->answer(QMessageBox::Yes));
        }
        QTRY_VERIFY(ui_->dialog(QStringLiteral("levelDialog")));
        QVERIFY(!ui_->chooseLevel().isNull());
        QTRY_VERIFY_WITH_TIMEOUT(!ui_->errorText().isEmpty(), kTransferTimeoutMs);
        if (!summary.isEmpty()) QCOMPARE(ui_->errorText(), summary);
        QVERIFY(onConnectScreenAfterLoss(relay, QString()));
        QStringList catalogued;
        for (const ark::FileRecord& file : vault_->files()) {
            catalogued << QString::fromStdString(file.OriginalName);
        }
        // Goes through the files of this upload one by one, so others in the vault do not matter.
        // A file that broke off must be missing from the catalogue altogether, not listed with
        // part of its content.
        for (const QString& name : files) {
            QCOMPARE(catalogued.contains(name), stored.contains(name));
        }
        QVERIFY(reconnectAndList(relay));
    }

    void closingDuringAStuckDownloadEndsIt() {
        vault_->storeFile(QStringLiteral("stuck.bin"), QByteArray(kFileSize, 's'), 5);
        TunnelRelay relay(vault_->port());
        QVERIFY(enterVia(relay, QStringLiteral("viewer")));
        // The reply limit is left alone here, so that it is the shutdown and not a short timeout
        // that has to end the transfer.
        relay.stopAnswering();
        QVERIFY(ui_->tapRow(QStringLiteral("stuck.bin")));
        ui_->picker->answerNext(local_->path());
        QVERIFY(ui_->click(QStringLiteral("downloadToFolderButton")));
        // Shutting down before the transfer has begun would prove nothing.
        QTRY_VERIFY(ui_->app.Tunnel().busy());
        // True only when the transfer has ended, not merely when the wait ran out.
        QVERIFY(ui_->app.shutDown());
        // A deadline of zero has already passed, so this does not wait: it holds only if no
        // background work is left at this moment.
        QVERIFY(ui::waitForBackgroundWork(QDeadlineTimer(0)));
        QCOMPARE(QDir(local_->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

  private:
    // A short write counts as a failure as well. qFatal ends the whole run, because a QVERIFY in a
    // helper would merely return from the helper and let the test go on without its file.
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            qFatal("cannot write %s", qPrintable(path));
        }
    }

    // Uses the relay's address in place of the vault's own, with the vault's key; a direct login
    // would bypass the faults.
    [[nodiscard]] bool enterVia(const TunnelRelay& relay, const QString& user) {
        return ui_->enter(relay.address(), vault_->keyHex(), user,
                          QString::fromLatin1(RemoteVault::kPassword));
    }

    // The connect screen with the relay's address and the key kept and the message saying the
    // connection was lost (and why, when because is given).
    [[nodiscard]] bool onConnectScreenAfterLoss(const TunnelRelay& relay, const QString& because) {
        // Waits for the screen to come back before reading its fields, as the loss may be noticed
        // some time after the fault.
        if (!QTest::qWaitFor([this] { return ui_->screenChild(QStringLiteral("connectButton")); },
                             kTransferTimeoutMs)) {
            qWarning("the connect screen did not come back");
            return false;
        }
        const auto* address = ui_->screenChild<QLineEdit>(QStringLiteral("serverAddress"));
        const auto* key = ui_->screenChild<QLineEdit>(QStringLiteral("sessionKey"));
        const auto* message = ui_->screenChild<QLabel>(QStringLiteral("connectMessage"));
        const QString lost = QStringLiteral("The connection to %1 was lost: ").arg(relay.address());
        const bool sessionGone = !ui_->dialog(QStringLiteral("fileActionsDialog"));
        const bool kept = address->text() == relay.address() && key->text() == vault_->keyHex();
        // The message must be longer than its fixed beginning, so some reason has to follow even
        // when because is empty; every text contains the empty string.
        const bool told = message && message->isVisible() && message->text().startsWith(lost) &&
                          message->text().size() > lost.size() && message->text().contains(because);
        // The caller sees just true or false, so the log tells which part failed and what the
        // message said.
        if (!kept || !told) {
            qWarning("kept %s, message %s", kept ? "yes" : "no",
                     message ? qPrintable(message->text()) : "(none)");
        }
        return kept && told && sessionGone && !ui_->app.isConnected();
    }

    // Closes the error, presses Connect with what the screen kept and logs in; the browser then
    // lists the catalogue over the new connection.
    [[nodiscard]] bool reconnectAndList(const TunnelRelay& relay) {
        // Several errors may be open at once; the loop closes them until none is left, and the
        // work is done in the condition.
        while (ui_->closeErrorDialog()) {
        }
        if (!ui_->click(QStringLiteral("connectButton"))) return false;
        // Logs in as the viewer even where the admin lost the connection, so that the file browser
        // is the screen to wait for.
        ui_->logIn(QStringLiteral("viewer"), QString::fromLatin1(RemoteVault::kPassword));
        if (!QTest::qWaitFor([this] { return ui_->files() != nullptr; }, kTransferTimeoutMs)) {
            return false;
        }
        // Asks the server anew over the new connection and compares the number with the rows
        // shown, so a list left over from before the loss is not enough.
        const auto listed = ui_->app.Tunnel().listFiles();
        return listed && ui_->files()->rowCount() == int(listed->size()) &&
               ui_->app.lastAddress() == relay.address() && ui_->errorText().isNull();
    }
};

ARK_QTEST_MAIN(ReconnectTest)
#include "reconnect_test.moc"
