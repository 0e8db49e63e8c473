/*
 * Holds every batch worker at a gate, so that batch imports and batch decryptions can only queue,
 * and shows that key wrappings, single decryptions and single imports still finish. The gate is
 * put in place after the login and before the batch is started; once it opens, the queued work
 * runs to its end and the results are checked. The last test turns to the shutdown, which must let
 * held work end before the keys are wiped.
 */
#include <QAbstractItemView>
#include <QAction>
#include <QDir>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <atomic>

#include "arkwell/app/key_wrapping_task.h"
#include "arkwell/commands/shutdown.h"
#include "qtest_suite.h"
#include "task_gate.h"
#include "test_support.h"
#include "ui_common/ui_thread.h"

class BackgroundWorkTest : public QObject {
    Q_OBJECT

    VaultSession s;

    // Returns once the batch is confirmed, not when it is done. The level dialog is confirmed as
    // it opens, which stores the files at level 5.
    void dropAndImport(const QStringList& paths) {
        s.drop(paths);
        QVERIFY(s.ui->clickIn(QStringLiteral("batchImportDialog"), QStringLiteral("yesButton")));
        QVERIFY(s.ui->clickIn(QStringLiteral("levelDialog"), QStringLiteral("confirmButton")));
    }
    // A new account's key wrapping (a real Argon2id derivation), to its end.
    void wrapKeyForNewAccount(const std::string& name) {
        bool wrapped = false;
        arkwell::runKeyWrapping(
            s.ui->app,
            [this, name](const ark::VaultKeys& keys) {
                return s.vault->db().AddUser(name, "a password", "viewer", 5, keys);
            },
            [&wrapped] { wrapped = true; });
        // QTRY handles events while it waits, so that results queued for this thread can arrive.
        QTRY_VERIFY_WITH_TIMEOUT(wrapped, kTaskTimeoutMs);
    }
    void decryptFirstRowInto(const QString& folder) {
        QAbstractItemView* list = s.fileList();
        const QPoint at = list->visualRect(list->model()->index(0, 0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QDialog* actions = s.ui->dialog(QStringLiteral("actionDialog"));
        QVERIFY(actions);
        s.ui->picker->answerNext(folder);
        QTest::mouseClick(actions->findChild<QPushButton*>(QStringLiteral("decryptToFolderButton")),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(s.ui->dialog(QStringLiteral("infoDialog")), kTaskTimeoutMs);
        // Both dialogs are closed, so the next step finds the dashboard free.
        QVERIFY(s.ui->closeInfoDialog());
        QVERIFY(s.ui->clickIn(QStringLiteral("actionDialog"), QStringLiteral("dismissButton")));
    }
    void importOneFile(const QString& path) {
        s.action(QStringLiteral("importAction"))->trigger();
        s.ui->picker->answerNext(path);
        QVERIFY(s.ui->clickIn(QStringLiteral("importFileDialog"), QStringLiteral("confirmButton")));
        QTRY_VERIFY_WITH_TIMEOUT(s.ui->loadingText().isNull(), kTaskTimeoutMs);
    }
    [[nodiscard]] QString outFolder() const {
        const QString folder = s.vault->path(QStringLiteral("out"));
        QDir().mkpath(folder);
        return folder;
    }

  private slots:
    void init() { s.open(); }
    void cleanup() { s.close(); }

    void shortWorkFinishesWhileBatchImportsWait() {
        const QByteArray kept = randomBytes(150000);
        // The only file in the vault at login, so decryptFirstRowInto is bound to meet it.
        s.vault->storeFile(*s.keys, "kept.bin", kept, 5);
        const QString first = s.makeFile("first.bin", randomBytes(70000));
        const QString second = s.makeFile("second.txt", "second");
        const QString third = s.makeFile("third.txt", "third");
        const QString single = s.makeFile("single.txt", "single");
        s.logIn("chief", "admin", 10);
        TaskGate gate;
        QVERIFY(holdEveryBatchWorker(gate, kTaskTimeoutMs));

        dropAndImport({first, second});
        dropAndImport({third});
        QVERIFY(s.ui->app.Imports().running());
        // The counts of queued batches add up: 2 files and 1 file make 3.
        QCOMPARE(s.ui->app.Imports().total(), 3);

        wrapKeyForNewAccount("newcomer");
        QVERIFY(s.vault->db().Authenticate("newcomer", "a password"));
        // The account is there, while no file of the batches has been imported: the catalogue
        // still has its one row, written as name|level|size.
        QCOMPARE(s.ui->app.Imports().done(), 0);
        QCOMPARE(s.catalogue(), QStringList{"kept.bin|5|150000"});
        const QString out = outFolder();
        decryptFirstRowInto(out);
        QCOMPARE(readFile(out + "/kept.bin"), kept);
        importOneFile(single);

        // The batches have still not begun.
        QCOMPARE(s.ui->app.Imports().done(), 0);
        QCOMPARE(s.catalogue(), QStringList({"kept.bin|5|150000", "single.txt|5|6"}));

        gate.open();
        QTRY_VERIFY_WITH_TIMEOUT(!s.ui->app.Imports().running(), kTaskTimeoutMs);
        QStringList stored = s.catalogue();
        // The batches may end in any order, so the rows are sorted before comparing.
        stored.sort();
        QCOMPARE(stored, QStringList({"first.bin|5|70000", "kept.bin|5|150000", "second.txt|5|6",
                                      "single.txt|5|6", "third.txt|5|5"}));
    }

    void batchDecryptionWaitsForABatchWorker() {
        const QByteArray alpha = randomBytes(120000);
        s.vault->storeFile(*s.keys, "alpha.bin", alpha, 1);
        s.vault->storeFile(*s.keys, "beta.txt", "beta", 1);
        s.logIn("vera", "viewer", 5);
        TaskGate gate;
        QVERIFY(holdEveryBatchWorker(gate, kTaskTimeoutMs));
        QAbstractItemModel* model = s.fileList()->model();
        // Both files are at level 1, so vera at level 5 sees them and both get ticked.
        for (int row = 0; row < model->rowCount(); ++row) {
            model->setData(model->index(row, 0), Qt::Checked, Qt::CheckStateRole);
        }
        const QString out = outFolder();
        s.ui->picker->answerNext(out);
        s.action(QStringLiteral("decryptAction"))->trigger();
        // The loading text is up although no worker has taken the batch yet.
        QCOMPARE(s.ui->loadingText(), QStringLiteral("Decrypting 2 files..."));

        // A derivation started after the batch ends first, and the batch has written nothing.
        wrapKeyForNewAccount("latecomer");
        QVERIFY(filesIn(out).isEmpty());
        QVERIFY(!s.ui->dialog(QStringLiteral("infoDialog")));

        gate.open();
        QTRY_VERIFY_WITH_TIMEOUT(s.ui->dialog(QStringLiteral("infoDialog")), kTaskTimeoutMs);
        QCOMPARE(s.ui->dialog<QMessageBox>(QStringLiteral("infoDialog"))->text(),
                 QStringLiteral("Successfully decrypted 2/2 files."));
        QCOMPARE(readFile(out + "/alpha.bin"), alpha);
        QCOMPARE(readFile(out + "/beta.txt"), QByteArray("beta"));
    }

    // The end of a run waits for held work of either kind before the session is wiped. Each row
    // holds one kind only, so the wait for the other pool cannot cover for it.
    void theEndOfARunWaitsForHeldWork_data() {
        QTest::addColumn<bool>("batch");
        QTest::newRow("a batch import") << true;
        QTest::newRow("a key wrapping") << false;
    }

    void theEndOfARunWaitsForHeldWork() {
        QFETCH(bool, batch);
        s.logIn("chief", "admin", 10);
        TaskGate gate;
        // Written on a pool thread and read here, hence atomic.
        std::atomic<bool> wrapped = false;
        if (batch) {
            QVERIFY(holdEveryBatchWorker(gate, kTaskTimeoutMs));
            // 3 << 20 is 3145728 bytes; that size in the catalogue at the end shows that the file
            // was stored whole.
            dropAndImport({s.makeFile("late.bin", randomBytes(3 << 20))});
        } else {
            // Straight onto the short pool, with the gate in front of the derivation, so this row
            // leaves the batch pool idle.
            ui::runInBackground([this, task = gate.task(), &wrapped] {
                task();
                wrapped = bool(s.vault->db().AddUser("late", "a password", "viewer", 5, *s.keys));
            });
            // Waits until the task stands at the gate, or the shutdown might be tried before it
            // had begun.
            QTRY_COMPARE_WITH_TIMEOUT(gate.waiting(), 1, kTaskTimeoutMs);
        }

        // Opened before the shutdown, since finishAfterEventLoop blocks this thread until the work
        // ends and nothing here could open the gate after that.
        gate.open();
        arkwell::finishAfterEventLoop(s.ui->app);
        QVERIFY(!s.ui->app.Keys.isSet());
        if (batch) {
            QCOMPARE(s.catalogue(), QStringList{QStringLiteral("late.bin|5|%1").arg(3 << 20)});
        } else {
            QVERIFY(wrapped);
        }
    }
};

ARK_QTEST_MAIN(BackgroundWorkTest)
#include "background_work_test.moc"
