/*
 * Uploads files through the client's window, by drop and from the toolbar, and then compares what
 * the dialogs said with what the vault's catalogue holds. A test enters as the viewer, puts its
 * files under local_, starts the upload and passes the level dialog through chooseLevel(), unless
 * it expects no dialog. The transfer goes on while the test waits, so its outcome is awaited in
 * the info or error text before stored() and levelOf() look into the vault. levelOf() also shows
 * that a refused upload left no entry.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <memory>

#include "client/file_list_model.h"
#include "client_test_case.h"
#include "client_ui.h"
#include "qtest_suite.h"
#include "remote_vault.h"

namespace {

// Makes the missing parent folders first, so a nested path such as drop/sub/deeper/c.txt needs no
// setup. A failure ends the whole test program through qFatal(), since a test without its input
// would prove nothing. Empty bytes are fine: 0 written equals size 0.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("cannot write %s", qPrintable(path));
    }
}

}  // namespace

// Drop and toolbar uploads, against a real tunnel.
class UploadsTest : public ClientTestCase {
    Q_OBJECT

  private slots:
    // The folder is searched at every depth, and its files are stored under their bare names:
    // drop/sub/b.txt becomes b.txt. The third file has 65537 bytes, one more than 64 KiB, so that
    // its content is also compared past that size.
    void droppedFolderUploadsEveryNestedFile() {
        QVERIFY(enter(QStringLiteral("viewer")));
        writeFile(local_->filePath("drop/a.txt"), "first");
        writeFile(local_->filePath("drop/sub/b.txt"), "second");
        writeFile(local_->filePath("drop/sub/deeper/c.txt"), QByteArray(65537, 'c'));
        ui_->dropOnWindow({local_->filePath("drop")});
        QCOMPARE(ui_->question(), QStringLiteral("Batch Upload: Upload 3 files?"));
        QVERIFY(ui_->answer(QMessageBox::Yes));
        chooseLevel(QStringLiteral("Public (1)"), QStringLiteral("Start Upload"));
        QTRY_COMPARE_WITH_TIMEOUT(ui_->infoText(), QStringLiteral("Success: Batch Upload Complete"),
                                  kTransferTimeoutMs);
        QCOMPARE(stored(QStringLiteral("a.txt")), QByteArray("first"));
        QCOMPARE(stored(QStringLiteral("b.txt")), QByteArray("second"));
        QCOMPARE(stored(QStringLiteral("c.txt")), QByteArray(65537, 'c'));
        QCOMPARE(levelOf(QStringLiteral("c.txt")), 1);
        // The browser is built afresh and lists them.
        QTRY_VERIFY(ui_->files() && ui_->files()->rowCount() >= 3);
    }

    // A folder that holds only another empty folder counts as no files, so neither the question
    // nor the level dialog comes up.
    void droppedEmptyFolderAsksNothing() {
        QVERIFY(enter(QStringLiteral("viewer")));
        QVERIFY(QDir().mkpath(local_->filePath("empty/inner")));
        ui_->dropOnWindow({local_->filePath("empty")});
        QCOMPARE(ui_->question(), QString());
        QVERIFY(!ui_->dialog(QStringLiteral("levelDialog")));
    }

    // Answering No ends the batch before a level is asked for, and the catalogue gets no entry.
    void declinedBatchSendsNothing() {
        QVERIFY(enter(QStringLiteral("viewer")));
        writeFile(local_->filePath("declined.txt"), "no");
        ui_->dropOnWindow({local_->filePath("declined.txt")});
        QCOMPARE(ui_->question(), QStringLiteral("Batch Upload: Upload 1 files?"));
        QVERIFY(ui_->answer(QMessageBox::No));
        QVERIFY(!ui_->dialog(QStringLiteral("levelDialog")));
        QCOMPARE(levelOf(QStringLiteral("declined.txt")), -1);
    }

    // An empty file must be stored as an entry, not skipped: stored() gives an empty array for it
    // but "<not stored>" when the entry is missing. The empty label keeps the preselected level,
    // so the catalogue shows 5.
    void toolbarUploadAtTheDefaultLevel() {
        QVERIFY(enter(QStringLiteral("viewer")));
        writeFile(local_->filePath("single.bin"), QByteArray());
        QVERIFY(ui_->trigger(QStringLiteral("uploadAction")));
        // The picker's answer is set before the level dialog is accepted, so that it is ready when
        // a file is asked for.
        ui_->picker->answerNext(local_->filePath("single.bin"));
        chooseLevel(QString(), QStringLiteral("Select File"));
        QTRY_COMPARE_WITH_TIMEOUT(ui_->infoText(), QStringLiteral("Success: Upload Complete"),
                                  kTransferTimeoutMs);
        QCOMPARE(stored(QStringLiteral("single.bin")), QByteArray());
        QCOMPARE(levelOf(QStringLiteral("single.bin")), 5);
    }

    void failedUploadsAreShownAsErrors() {
        QVERIFY(enter(QStringLiteral("viewer")));
        writeFile(local_->filePath("fails/x.txt"), "x");
        writeFile(local_->filePath("fails/y.txt"), "y");
        vault_->hideStorage();
        ui_->dropOnWindow({local_->filePath("fails")});
        QVERIFY(ui_->answer(QMessageBox::Yes));
        chooseLevel(QString(), QStringLiteral("Start Upload"));
        QTRY_COMPARE_WITH_TIMEOUT(
            ui_->errorText(), QStringLiteral("2 of 2 files failed to upload."), kTransferTimeoutMs);
        QCOMPARE(ui_->infoText(), QString());
        // Closed before the second attempt: that one waits for any error text, and the text of the
        // first dialog would satisfy it at once.
        QVERIFY(ui_->closeErrorDialog());

        QVERIFY(ui_->trigger(QStringLiteral("uploadAction")));
        ui_->picker->answerNext(local_->filePath("fails/x.txt"));
        chooseLevel(QString(), QStringLiteral("Select File"));
        QTRY_VERIFY_WITH_TIMEOUT(!ui_->errorText().isEmpty(), kTransferTimeoutMs);
        QCOMPARE(ui_->infoText(), QString());
        vault_->restoreStorage();
        QCOMPARE(levelOf(QStringLiteral("x.txt")), -1);
    }

    // Supplies the rows for the test of the same name without _data, where QFETCH reads the kind.
    void singleUploadRefusesWhatIsNoRegularFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("socket") << "socket";
    }

    // A plain open for reading blocks on a FIFO that has no writer, so the refusal has to come
    // without waiting on the pipe. The later upload and the shutdown show that neither the
    // connection nor a task stayed stuck.
    void singleUploadRefusesWhatIsNoRegularFile() {
        QFETCH(QString, kind);
        QVERIFY(enter(QStringLiteral("viewer")));
        const QString special = local_->filePath(QStringLiteral("special"));
        QVERIFY(makeSpecialFile(kind, special));
        QVERIFY(ui_->trigger(QStringLiteral("uploadAction")));
        ui_->picker->answerNext(special);
        chooseLevel(QString(), QStringLiteral("Select File"));
        QTRY_COMPARE_WITH_TIMEOUT(
            ui_->errorText(),
            special + ": not a regular file; pipes, sockets and devices cannot be uploaded",
            kTransferTimeoutMs);
        QVERIFY(ui_->closeErrorDialog());
        QCOMPARE(levelOf(QStringLiteral("special")), -1);

        // The connection is still in step: the next upload is answered and stored.
        writeFile(local_->filePath("after.txt"), "after");
        QVERIFY(ui_->trigger(QStringLiteral("uploadAction")));
        ui_->picker->answerNext(local_->filePath("after.txt"));
        chooseLevel(QString(), QStringLiteral("Select File"));
        QTRY_COMPARE_WITH_TIMEOUT(ui_->infoText(), QStringLiteral("Success: Upload Complete"),
                                  kTransferTimeoutMs);
        QCOMPARE(stored(QStringLiteral("after.txt")), QByteArray("after"));
        // Nothing is left waiting on the pipe: the window closes with every task ended.
        QVERIFY(ui_->app.shutDown());
    }

    // The pipe and the socket count in the question (3 files) and then among the failures (2 of
    // 3), while the plain file beside them is still stored.
    void droppedFolderCountsPipesAndSocketsAsFailed() {
        QVERIFY(enter(QStringLiteral("viewer")));
        writeFile(local_->filePath("mixed/plain.txt"), "plain");
        QVERIFY(makeSpecialFile(QStringLiteral("fifo"), local_->filePath("mixed/pipe")));
        QVERIFY(makeSpecialFile(QStringLiteral("socket"), local_->filePath("mixed/sock")));
        ui_->dropOnWindow({local_->filePath("mixed")});
        QCOMPARE(ui_->question(), QStringLiteral("Batch Upload: Upload 3 files?"));
        QVERIFY(ui_->answer(QMessageBox::Yes));
        chooseLevel(QString(), QStringLiteral("Start Upload"));
        QTRY_COMPARE_WITH_TIMEOUT(
            ui_->errorText(), QStringLiteral("2 of 3 files failed to upload."), kTransferTimeoutMs);
        QCOMPARE(stored(QStringLiteral("plain.txt")), QByteArray("plain"));
        QCOMPARE(levelOf(QStringLiteral("pipe")), -1);
        QCOMPARE(levelOf(QStringLiteral("sock")), -1);
        QVERIFY(ui_->app.shutDown());
    }

  private:
    // A FIFO (no writer) or a bound Unix socket at path.
    [[nodiscard]] static bool makeSpecialFile(const QString& kind, const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        if (kind == QStringLiteral("fifo")) return ::mkfifo(name.constData(), 0600) == 0;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Strictly less than the array, so that the zeroed address keeps a terminating zero: with
        // 108 bytes in sun_path on Linux, a name may have 107. A longer path makes the helper fail
        // instead of being cut short.
        if (std::size_t(name.size()) >= sizeof address.sun_path) return false;
        std::copy(name.begin(), name.end(), address.sun_path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound =
            fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // bind() made the file system entry, and closing the descriptor does not remove it, so a
        // socket file stays at path.
        if (fd >= 0) ::close(fd);
        return bound;
    }

    // Picks label (none: leaves the preselection) in the level dialog and presses accept.
    void chooseLevel(const QString& label, const QString& accept) {
        QTRY_VERIFY(ui_->dialog(QStringLiteral("levelDialog")));
        auto* levels = ui_->visible<QComboBox>(QStringLiteral("levelSelect"));
        QVERIFY(levels);
        // Tests that get this far also check the preselected level, which is the one an empty
        // label accepts.
        QCOMPARE(levels->currentText(), QStringLiteral("Internal (5)"));
        // The text that comes back must equal accept: "Start Upload" for a drop, "Select File" for
        // the toolbar.
        QCOMPARE(ui_->chooseLevel(label), accept);
    }

    // The clear content of the catalogue entry with this name.
    [[nodiscard]] QByteArray stored(const QString& name) {
        for (const ark::FileRecord& file : vault_->files()) {
            if (QString::fromStdString(file.OriginalName) == name) return vault_->content(file);
        }
        return "<not stored>";
    }

    // -1 when nothing of that name is catalogued.
    [[nodiscard]] std::int64_t levelOf(const QString& name) {
        for (const ark::FileRecord& file : vault_->files()) {
            if (QString::fromStdString(file.OriginalName) == name) return file.MinAccessLevel;
        }
        return -1;
    }
};

ARK_QTEST_MAIN(UploadsTest)
#include "uploads_test.moc"
