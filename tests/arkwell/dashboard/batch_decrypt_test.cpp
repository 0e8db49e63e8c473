#include <QAbstractItemView>
#include <QAction>
#include <QDir>
#include <QMessageBox>
#include <QTest>

#include "qtest_suite.h"
#include "test_support.h"
#include "ui_common/ui_thread.h"

// The first chunk of a container: the nonce, one length field and 65536 sealed bytes.
constexpr qint64 kFirstChunkEnd = 12 + 4 + 65536 + 16;

class BatchDecryptTest : public QObject {
    Q_OBJECT

    VaultSession s;

    [[nodiscard]] QString outFolder(const QString& name = QStringLiteral("out")) const {
        const QString folder = s.vault->path(name);
        QDir().mkpath(folder);
        return folder;
    }
    void tickAll() {
        QAbstractItemModel* model = s.fileList()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            model->setData(model->index(row, 0), Qt::Checked, Qt::CheckStateRole);
        }
    }
    [[nodiscard]] int tickedRows() const {
        const QAbstractItemModel* model = s.fileList()->model();
        int ticked = 0;
        for (int row = 0; row < model->rowCount(); ++row) {
            ticked += model->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
        }
        return ticked;
    }
    // Decrypts every ticked entry into folder and returns the closing message.
    [[nodiscard]] QString decryptTickedInto(const QString& folder, int count) {
        s.ui->picker->answerNext(folder);
        s.action(QStringLiteral("decryptAction"))->trigger();
        if (s.ui->loadingText() != QStringLiteral("Decrypting %1 files...").arg(count)) return {};
        if (!QTest::qWaitFor([&] { return s.ui->dialog(QStringLiteral("infoDialog")); },
                             kTaskTimeoutMs)) {
            return {};
        }
        const auto* info = s.ui->dialog<QMessageBox>(QStringLiteral("infoDialog"));
        if (info->windowTitle() != QStringLiteral("Batch Complete")) return {};
        return info->text();
    }

  private slots:
    void init() { s.open(); }
    void cleanup() { s.close(); }

    // One entry cut at a chunk boundary opens without a bad chunk, but short: it fails, and the
    // file of that name in the folder keeps its bytes.
    void countsSuccessesAndClearsTheTicks() {
        const QByteArray alpha = randomBytes(10);
        const QByteArray beta = randomBytes(100000);
        s.vault->storeFile(*s.keys, "alpha.txt", alpha, 1);
        s.vault->storeFile(*s.keys, "beta.bin", beta, 5);
        const std::int64_t cut = s.vault->storeFile(*s.keys, "gamma.bin", randomBytes(70000), 7);
        s.vault->cutContainer(cut, kFirstChunkEnd);
        const QString out = outFolder();
        writeFile(out + "/gamma.bin", "old");
        s.logIn("chief", "admin", 10);
        tickAll();

        QCOMPARE(decryptTickedInto(out, 3), QStringLiteral("Successfully decrypted 2/3 files."));
        QVERIFY(s.ui->loadingText().isNull());
        QCOMPARE(filesIn(out), QStringList({"alpha.txt", "beta.bin", "gamma.bin"}));
        QCOMPARE(readFile(out + "/alpha.txt"), alpha);
        QCOMPARE(readFile(out + "/beta.bin"), beta);
        QCOMPARE(readFile(out + "/gamma.bin"), QByteArray("old"));
        QCOMPARE(tickedRows(), 0);

        QVERIFY(s.ui->errorText().isNull());
        s.ui->dialog<QMessageBox>(QStringLiteral("infoDialog"))->accept();
        QTRY_VERIFY(!s.ui->dialog(QStringLiteral("infoDialog")));
        s.action(QStringLiteral("decryptAction"))->trigger();
        QCOMPARE(s.ui->dialog<QMessageBox>(QStringLiteral("infoDialog"))->text(),
                 QStringLiteral("No files selected."));
    }

    // Only the last element of a name is used, and a name without one writes nothing.
    void writesOnlyInsideTheChosenFolder() {
        for (const char* name : {"..", "sub/.", "", "some/dir/kept.txt", "back\\slash.txt"}) {
            s.vault->storeFile(*s.keys, name, "content", 5);
        }
        const QString out = outFolder(QStringLiteral("out/inner"));
        s.logIn("chief", "admin", 10);
        tickAll();
        QCOMPARE(decryptTickedInto(out, 5), QStringLiteral("Successfully decrypted 2/5 files."));
        QCOMPARE(filesIn(out), QStringList({"kept.txt", "slash.txt"}));
        QCOMPARE(filesIn(s.vault->path(QStringLiteral("out"))), QStringList{"inner"});
    }

    // Within one batch a clashing name gets a number; a file in the folder before is replaced.
    void sameNamesInOneBatchAreNumbered() {
        for (const char* name : {"a/doc.tar.gz", "b\\doc.tar.gz", "doc.tar.gz", ".bashrc",
                                 "x/.bashrc", "README", "y/README"}) {
            s.vault->storeFile(*s.keys, name, name, 5);
        }
        const QString out = outFolder();
        writeFile(out + "/README", "there before");
        s.logIn("chief", "admin", 10);
        tickAll();
        QCOMPARE(decryptTickedInto(out, 7), QStringLiteral("Successfully decrypted 7/7 files."));
        QCOMPARE(filesIn(out), QStringList({".bashrc", ".bashrc (2)", "README", "README (2)",
                                            "doc.tar (2).gz", "doc.tar (3).gz", "doc.tar.gz"}));
        // Which twin comes first follows the batch's order; together they hold every entry.
        QStringList written;
        for (const QString& name : filesIn(out))
            written << QString::fromLatin1(readFile(out + '/' + name));
        written.sort();
        QCOMPARE(written, QStringList({".bashrc", "README", "a/doc.tar.gz", "b\\doc.tar.gz",
                                       "doc.tar.gz", "x/.bashrc", "y/README"}));
    }

    // Reported before any progress; nothing else follows, and the ticks stay.
    void aFolderThatCannotTakeFilesIsReportedFirst() {
        s.vault->storeFile(*s.keys, "alpha.txt", "a", 1);
        writeFile(s.vault->path(QStringLiteral("plain")), "a file, not a folder");
        s.logIn("chief", "admin", 10);
        tickAll();
        for (const QString& folder :
             {s.vault->path(QStringLiteral("absent")), s.vault->path(QStringLiteral("plain"))}) {
            s.ui->picker->answerNext(folder);
            s.action(QStringLiteral("decryptAction"))->trigger();
            QVERIFY(s.ui->loadingText().isNull());
            QVERIFY2(s.ui->errorText().startsWith(QStringLiteral("Cannot write into ") + folder),
                     qPrintable(s.ui->errorText()));
            QVERIFY(s.ui->closeErrorDialog());
            QVERIFY(ui::waitForBackgroundWork(QDeadlineTimer(kTaskTimeoutMs)));
            QCoreApplication::processEvents();
            QVERIFY(s.ui->loadingText().isNull());
            QVERIFY(s.ui->errorText().isNull());
            QVERIFY(!s.ui->dialog(QStringLiteral("infoDialog")));
            QCOMPARE(tickedRows(), 1);
        }
    }

    void dismissedFolderDialogChangesNothing() {
        s.vault->storeFile(*s.keys, "alpha.txt", "a", 1);
        s.logIn("chief", "admin", 10);
        tickAll();
        s.action(QStringLiteral("decryptAction"))->trigger();
        QCOMPARE(s.ui->picker->requests(), QStringList{"folder"});
        QVERIFY(s.ui->loadingText().isNull());
        QCOMPARE(tickedRows(), 1);
    }

    // Closing the window stops the batch before the next file; nothing half-written is left.
    void closingTheWindowLeavesOnlyWholeFiles() {
        QList<QByteArray> contents;
        for (int i = 0; i < 30; ++i) {
            contents << randomBytes(512 * 1024);
            s.vault->storeFile(*s.keys, QStringLiteral("f%1.bin").arg(i).toStdString(),
                               contents.last(), 5);
        }
        const QString out = outFolder();
        s.logIn("chief", "admin", 10);
        tickAll();
        s.ui->picker->answerNext(out);
        s.action(QStringLiteral("decryptAction"))->trigger();
        s.ui->window.close();
        QVERIFY(ui::waitForBackgroundWork(QDeadlineTimer(kTaskTimeoutMs)));
        QCoreApplication::processEvents();
        QVERIFY(!s.ui->dialog(QStringLiteral("infoDialog")));
        for (const QString& name : filesIn(out)) {
            QVERIFY2(name.endsWith(".bin") && !name.startsWith('.'), qPrintable(name));
            QCOMPARE(readFile(out + '/' + name), contents[name.mid(1).chopped(4).toInt()]);
        }
    }
};

ARK_QTEST_MAIN(BatchDecryptTest)
#include "batch_decrypt_test.moc"
