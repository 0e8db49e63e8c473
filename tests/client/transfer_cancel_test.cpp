/*
 * Cancels uploads and downloads in the client's window and checks what the user is told and what
 * is left in the vault or the local folder. Each test logs in through a TunnelRelay that stalls
 * one direction, so that the transfer is certainly running when the button is pressed: an upload
 * is held after a number of bytes, a download gets no more answers. After an upload the app must
 * still hold the same connection, after a download a new one, and listsAgain then shows that the
 * connection held now answers.
 */
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <memory>

#include "client/file_list_model.h"
#include "client_test_case.h"
#include "protocol/tunnel_client.h"
#include "qtest_suite.h"
#include "tunnel_relay.h"

namespace {

// Several uploads a dropped folder or downloads ticked rows, and its ending is a count of files
// instead of the plain cancel message.
enum class Batch { Single, Several };

// Far more than the sockets between client and relay hold, so that an upload held by the relay
// is still under way when "Cancel" is pressed.
constexpr qsizetype kHeldUploadSize = qsizetype(32) << 20;
// Counts bytes on the wire from the moment of the call, TLS and framing included. One MiB of the
// 32 passes, so the upload has visibly begun.
constexpr std::int64_t kPassedBeforeHold = 1 << 20;
// This size need not outgrow the socket buffers, as the relay withholds the answers altogether.
constexpr qsizetype kDownloadSize = 300000;

void writeLocalFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("cannot write %s", qPrintable(path));
    }
}

}  // namespace

// Lets addColumn and QFETCH carry a Batch. It specialises a Qt template, so it has to stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Batch)

// "Cancel" in the progress dialog: an upload ends with the cancel message on its connection, a
// download by closing the connection and logging in again on a new one. Through a relay that
// holds the transfer under way.
class TransferCancelTest : public ClientTestCase {
    Q_OBJECT

  private slots:
    void cancelledUploadStoresNothing_data() {
        QTest::addColumn<Batch>("batch");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("ending");
        QTest::newRow("single") << Batch::Single << "held_single.bin"
                                << "Upload cancelled";
        // The held file is expected to go first, and cancelling ends the whole batch: the later
        // file, never begun, counts as failed too, which makes 2 of 2.
        QTest::newRow("batch") << Batch::Several << "held_batch.bin (1 of 2)"
                               << "2 of 2 files failed to upload.";
    }

    void cancelledUploadStoresNothing() {
        QFETCH(Batch, batch);
        QFETCH(QString, ending);
        QFETCH(QString, shown);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        // A folder for each row, because the batch row drops the whole folder and must find just
        // its two files there.
        const QString folder = local_->filePath(QStringLiteral("up_") + tag);
        const QString held = QStringLiteral("held_%1.bin").arg(tag);
        const QString later = QStringLiteral("later_%1.txt").arg(tag);
        // 32 << 20 is 33554432 bytes, which the dialog shows as 32.0 MiB.
        writeLocalFile(folder + QLatin1Char('/') + held, QByteArray(kHeldUploadSize, 'h'));
        if (batch == Batch::Several) writeLocalFile(folder + QLatin1Char('/') + later, "later");
        TunnelRelay relay(vault_->port());
        QVERIFY(enterVia(relay));
        const auto session = ui_->app.sharedTunnel();
        // Set only after the login: the relay lifts its limits whenever it accepts a connection,
        // and the login itself must not use up the count.
        relay.holdClientAfter(kPassedBeforeHold);
        if (batch == Batch::Single) {
            QVERIFY(ui_->trigger(QStringLiteral("uploadAction")));
            ui_->picker->answerNext(folder + QLatin1Char('/') + held);
        } else {
            ui_->dropOnWindow({folder});
            // A dropped folder is confirmed with Yes before the level dialog comes up.
            QVERIFY(ui_->answer(QMessageBox::Yes));
        }
        QTRY_VERIFY(ui_->dialog(QStringLiteral("levelDialog")));
        QVERIFY(!ui_->chooseLevel().isNull());

        // The dialog names the file and counts its bytes against its size.
        QTRY_VERIFY_WITH_TIMEOUT(figures().contains(QStringLiteral(" of 32.0 MiB")),
                                 kTransferTimeoutMs);
        QCOMPARE(fileShown(), shown);
        QVERIFY(ui_->click(QStringLiteral("cancelTransferButton")));
        // Released only after the click. The cancel message travels in the held direction, behind
        // the upload's bytes, and could not reach the server otherwise; released sooner, the
        // upload might finish.
        relay.releaseClient();
        QTRY_COMPARE_WITH_TIMEOUT(ui_->errorText(), ending, kTransferTimeoutMs);
        QVERIFY(!ui_->dialog(QStringLiteral("transferDialog")));
        // Looks for the names instead of counting, so other files in the vault do not matter.
        for (const ark::FileRecord& file : vault_->files()) {
            QVERIFY(QString::fromStdString(file.OriginalName) != held);
            QVERIFY(QString::fromStdString(file.OriginalName) != later);
        }
        // The same connection answers the next exchange.
        QCOMPARE(ui_->app.sharedTunnel(), session);
        QVERIFY(listsAgain());
    }

    void cancelledDownloadLeavesNoFile_data() {
        QTest::addColumn<Batch>("batch");
        QTest::addColumn<QString>("ending");
        QTest::newRow("single") << Batch::Single << "Download cancelled";
        QTest::newRow("batch") << Batch::Several << "Batch Complete: Downloaded 0/2 files.";
    }

    void cancelledDownloadLeavesNoFile() {
        QFETCH(Batch, batch);
        QFETCH(QString, ending);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        const QString first = QStringLiteral("first_%1.bin").arg(tag);
        const QString second = QStringLiteral("second_%1.bin").arg(tag);
        // Level 5 is the viewer's own level, and storing before the login puts both files into the
        // first list.
        vault_->storeFile(first, QByteArray(kDownloadSize, 'f'), 5);
        vault_->storeFile(second, QByteArray(kDownloadSize, 's'), 5);
        TunnelRelay relay(vault_->port());
        QVERIFY(enterVia(relay));
        // Kept so that the old connection can still be asked whether it is open after the app has
        // moved to another.
        const auto closed = ui_->app.sharedTunnel();
        // Comes after the login, which needs answers. The relay answers again on the next
        // connection it accepts, so the login that follows the cancel gets through.
        relay.stopAnswering();
        ui_->picker->answerNext(local_->path());
        if (batch == Batch::Single) {
            QVERIFY(ui_->tapRow(first));
            QVERIFY(ui_->click(QStringLiteral("downloadToFolderButton")));
        } else {
            QVERIFY(ui_->tickRow(first));
            QVERIFY(ui_->tickRow(second));
            QVERIFY(ui_->trigger(QStringLiteral("downloadAction")));
        }
        QTRY_VERIFY(closed->busy());
        // Either file may go first in a batch, and the label may carry a count after the name,
        // hence startsWith.
        QTRY_VERIFY(fileShown().startsWith(first) || fileShown().startsWith(second));
        QVERIFY(ui_->click(QStringLiteral("cancelTransferButton")));

        // A single cancel is reported as an error, a cancelled batch as information with its
        // count.
        if (batch == Batch::Single) {
            QTRY_COMPARE_WITH_TIMEOUT(ui_->errorText(), ending, kTransferTimeoutMs);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(ui_->infoText(), ending, kTransferTimeoutMs);
        }
        // Hidden files are listed too, so that a partial download under a dot name would be
        // noticed.
        QCOMPARE(QDir(local_->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        // Logged in again on a new connection, still in the browser.
        QVERIFY(!closed->isOpen());
        QVERIFY(ui_->app.isConnected());
        QVERIFY(ui_->app.sharedTunnel() != closed);
        QCOMPARE(ui_->app.MyRole, std::string("viewer"));
        QVERIFY(ui_->files());
        QVERIFY(listsAgain());
    }

    // The new connection cannot log in again once the account is gone: the session ends as
    // after a lost connection, and the server goes on serving another login.
    void cancelledDownloadOfARemovedAccountEndsTheSession() {
        vault_->storeFile(QStringLiteral("left_behind.bin"), QByteArray(kDownloadSize, 'l'), 5);
        // An account of its own, so that "viewer" remains for the login at the end.
        vault_->addUser(QStringLiteral("leaver"), QStringLiteral("viewer"), 5);
        TunnelRelay relay(vault_->port());
        QVERIFY(enterVia(relay, QStringLiteral("leaver")));
        relay.stopAnswering();
        ui_->picker->answerNext(local_->path());
        QVERIFY(ui_->tapRow(QStringLiteral("left_behind.bin")));
        QVERIFY(ui_->click(QStringLiteral("downloadToFolderButton")));
        QTRY_VERIFY(ui_->app.Tunnel().busy());
        // Removed only once the download is running: the first login has succeeded, and just the
        // one after the cancel can be refused.
        QVERIFY(vault_->db().DeleteUser("leaver", vault_->keys()));
        QVERIFY(ui_->click(QStringLiteral("cancelTransferButton")));

        QTRY_VERIFY_WITH_TIMEOUT(ui_->screenChild(QStringLiteral("connectButton")),
                                 kTransferTimeoutMs);
        QVERIFY(!ui_->app.isConnected());
        const auto* message = ui_->screenChild<QLabel>(QStringLiteral("connectMessage"));
        QVERIFY(message && message->isVisible());
        QCOMPARE(message->text(),
                 QStringLiteral("The connection to %1 was lost: Invalid").arg(relay.address()));
        // The cancel is still reported, besides the message about the lost connection.
        QTRY_COMPARE_WITH_TIMEOUT(ui_->errorText(), QStringLiteral("Download cancelled"),
                                  kTransferTimeoutMs);
        QCOMPARE(QDir(local_->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(ui_->closeErrorDialog());
        // Nothing types the address or the key again, so the connect screen must still hold those
        // of the first login.
        QVERIFY(ui_->click(QStringLiteral("connectButton")));
        ui_->logIn(QStringLiteral("viewer"), QString::fromLatin1(RemoteVault::kPassword));
        QTRY_VERIFY(ui_->files());
        QVERIFY(listsAgain());
    }

  private:
    [[nodiscard]] bool enterVia(const TunnelRelay& relay,
                                const QString& user = QStringLiteral("viewer")) {
        return ui_->enter(relay.address(), vault_->keyHex(), user,
                          QString::fromLatin1(RemoteVault::kPassword));
    }

    // Gives a null string while the dialog or its label is absent, so that a polling check simply
    // fails and tries again.
    [[nodiscard]] QString dialogLabel(const QString& name) const {
        const QDialog* shown = ui_->dialog(QStringLiteral("transferDialog"));
        const auto* label = shown ? shown->findChild<QLabel*>(name) : nullptr;
        return label ? label->text() : QString();
    }
    [[nodiscard]] QString figures() const { return dialogLabel(QStringLiteral("transferFigures")); }
    [[nodiscard]] QString fileShown() const { return dialogLabel(QStringLiteral("transferFile")); }

    // Closes the transfer's message and refreshes: the list comes over the connection the app
    // holds now.
    [[nodiscard]] bool listsAgain() {
        // The loop has no body: each test of the condition closes one message, until neither kind
        // is left.
        while (ui_->closeErrorDialog() || ui_->closeInfo()) {
        }
        if (!ui_->trigger(QStringLiteral("refreshAction")) || !ui_->errorText().isNull()) {
            return false;
        }
        // Asks the server directly over the app's current connection and compares the count with
        // the rows shown, so a dead connection or a stale view both fail.
        const auto listed = ui_->app.Tunnel().listFiles();
        return listed && ui_->files() && ui_->files()->rowCount() == int(listed->size());
    }
};

ARK_QTEST_MAIN(TransferCancelTest)
#include "transfer_cancel_test.moc"
