/*
 * Brings files into a real vault by dropping them on the dashboard or through the import dialog,
 * and checks what ends up in the catalogue and in storage. A drop leads to a question with the
 * file count, then to a level dialog, then to a batch in the background whose progress shows on
 * the dashboard; a single import asks for level and file and shows a loading text meanwhile. The
 * tests make their files first, log in, answer the dialogs and wait for the tasks. Other tests
 * decline, break off or fail an import and check that nothing partial remains.
 */
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "arkwell/dashboard/importing.h"
#include "core/crypto/crypto.h"
#include "qtest_suite.h"
#include "test_support.h"
#include "ui_common/ui_thread.h"

// The lines of s.catalogue() read name|level|size, so "a.txt|10|5" is a file of five bytes at
// level 10.
class ImportTest : public QObject {
    Q_OBJECT

    VaultSession s;

    // A null string means that no question is open, which is how the tests check that a drop was
    // ignored.
    [[nodiscard]] QString batchQuestion() const {
        const auto* box = s.ui->dialog<QMessageBox>(QStringLiteral("batchImportDialog"));
        return box ? box->text() : QString();
    }
    // Yes to the count, then the level by its label (or untouched), then "Import".
    void confirmDrop(const QString& levelLabel = {}) {
        QVERIFY(s.ui->clickIn(QStringLiteral("batchImportDialog"), QStringLiteral("yesButton")));
        // This dialog opens after the yes, so it is looked up here and not earlier.
        QDialog* level = s.ui->dialog(QStringLiteral("levelDialog"));
        QVERIFY(level);
        // An untouched dialog keeps its preset, "Internal (5)", and the files are stored at level
        // 5.
        if (!levelLabel.isEmpty()) {
            level->findChild<QComboBox*>(QStringLiteral("levelSelect"))->setCurrentText(levelLabel);
        }
        QVERIFY(s.ui->clickIn(QStringLiteral("levelDialog"), QStringLiteral("confirmButton")));
    }
    // Two steps are needed: the workers must finish, and then the event loop has to deliver what
    // they posted to the UI thread. Without the second step a check could run before the results
    // arrive.
    void waitForTasks() {
        QVERIFY(ui::waitForBackgroundWork(QDeadlineTimer(kTaskTimeoutMs)));
        QCoreApplication::processEvents();
    }
    // Every container is named by exactly one catalogue entry: nothing partial is left.
    void containersMatchTheCatalogue() {
        // A container without an entry, or an entry without a container, makes the counts differ,
        // and a leftover under a temporary name would fail on the suffix.
        QCOMPARE(s.vault->storedFiles().size(), s.catalogue().size());
        for (const QString& name : s.vault->storedFiles()) QVERIFY(name.endsWith(".dat"));
    }
    void loggedIn() { s.logIn("chief", "admin", 10); }

  private slots:
    // Does not log in, since dropWithoutASessionIsIgnored() needs a vault without a session. The
    // other tests call loggedIn() themselves, once their files are ready.
    void init() { s.open(); }
    void cleanup() { s.close(); }

    void droppedTreeImportsEveryFileUnderItsBareName() {
        const QString root = s.vault->path(QStringLiteral("drop/tree"));
        s.makeFile("tree/b.txt", "bb");
        s.makeFile("tree/sub/c.txt", "ccc");
        s.makeFile("tree/sub/deeper/a.txt", "a");
        // Shares its bare name with sub/deeper/a.txt but has 5 bytes instead of 1, so the
        // catalogue lines tell the two apart. Equal names must not replace each other.
        s.makeFile("tree/a.txt", "a-top");
        // An empty folder adds nothing to the count of five.
        QDir().mkpath(root + "/empty");
        const QString single = s.makeFile("single.txt", "single");
        loggedIn();

        // The expected order is a.txt, b.txt, sub/c.txt and sub/deeper/a.txt from the tree, then
        // the single file, since the tree comes first in the drop.
        s.drop({root, single});
        QCOMPARE(batchQuestion(), QStringLiteral("Import 5 files?"));
        QCOMPARE(s.ui->dialog(QStringLiteral("batchImportDialog"))->windowTitle(),
                 QStringLiteral("Batch Import"));
        QVERIFY(s.ui->clickIn(QStringLiteral("batchImportDialog"), QStringLiteral("yesButton")));
        QDialog* level = s.ui->dialog(QStringLiteral("levelDialog"));
        QCOMPARE(level->windowTitle(), QStringLiteral("Select Level"));
        const auto* select = level->findChild<QComboBox*>(QStringLiteral("levelSelect"));
        // The preset that an untouched dialog stores.
        QCOMPARE(select->currentText(), QStringLiteral("Internal (5)"));
        QCOMPARE(select->placeholderText(), QStringLiteral("(Select one)"));
        QCOMPARE(select->count(), 4);
        QCOMPARE(level->findChild<QLabel*>()->text(), QStringLiteral("Access Level:"));
        level->findChild<QComboBox*>(QStringLiteral("levelSelect"))
            ->setCurrentText(QStringLiteral("Top Secret (10)"));
        QVERIFY(s.ui->clickIn(QStringLiteral("levelDialog"), QStringLiteral("confirmButton")));

        // The dashboard stays usable and shows how far the batch is.
        QVERIFY(s.ui->screenChild(QStringLiteral("importProgress"))->isVisible());
        QVERIFY(s.ui->loadingText().isNull());
        QTRY_COMPARE_WITH_TIMEOUT(s.status(), QStringLiteral("User: chief [admin] • Files: 5"),
                                  kTaskTimeoutMs);
        QVERIFY(!s.ui->screenChild(QStringLiteral("importProgress"))->isVisible());
        // Depth first, each folder in lexical order, in the order of the drop.
        QCOMPARE(s.catalogue(), QStringList({"a.txt|10|5", "b.txt|10|2", "c.txt|10|3", "a.txt|10|1",
                                             "single.txt|10|6"}));
        containersMatchTheCatalogue();
        QVERIFY(!s.ui->dialog(QStringLiteral("importFailuresDialog")));
    }

    void declinedOrEmptyDropsLeaveNoTrace() {
        const QString file = s.makeFile("one.txt", "1");
        QDir().mkpath(s.vault->path(QStringLiteral("drop/empty/inner")));
        loggedIn();

        // Neither an empty folder tree nor a path that does not exist yields a file, so no
        // question is asked.
        s.drop(
            {s.vault->path(QStringLiteral("drop/empty")), s.vault->path(QStringLiteral("gone"))});
        QVERIFY(batchQuestion().isNull());

        s.drop({file});
        QCOMPARE(batchQuestion(), QStringLiteral("Import 1 files?"));
        QVERIFY(s.ui->clickIn(QStringLiteral("batchImportDialog"), QStringLiteral("noButton")));
        // A "no" ends the drop before any level is asked for.
        QVERIFY(!s.ui->dialog(QStringLiteral("levelDialog")));

        s.drop({file});
        QVERIFY(s.ui->clickIn(QStringLiteral("batchImportDialog"), QStringLiteral("yesButton")));
        QVERIFY(s.ui->clickIn(QStringLiteral("levelDialog"), QStringLiteral("dismissButton")));
        // Waits before looking, so that an import started by mistake would have had time to show
        // up in the checks below.
        waitForTasks();
        QVERIFY(s.catalogue().isEmpty());
        QVERIFY(s.vault->storedFiles().isEmpty());
    }

    void failedFilesAreNamedInOneDialog() {
        const QString good = s.makeFile("good.txt", "good");
        const QString fifo = s.vault->path(QStringLiteral("drop/pipe"));
        // A named pipe exists and can be counted, but it is not a regular file. Opening one for
        // reading normally blocks until a writer comes, so the import has to refuse it and not
        // wait.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        loggedIn();

        // The pipe goes first, to show that a failure does not stop the files after it.
        s.drop({fifo, good});
        QCOMPARE(batchQuestion(), QStringLiteral("Import 2 files?"));
        confirmDrop();
        QTRY_VERIFY_WITH_TIMEOUT(s.ui->dialog(QStringLiteral("importFailuresDialog")),
                                 kTaskTimeoutMs);
        const QDialog* box = s.ui->dialog(QStringLiteral("importFailuresDialog"));
        QCOMPARE(box->findChild<QLabel*>(QStringLiteral("importFailuresSummary"))->text(),
                 QStringLiteral("1 of 2 files could not be imported:"));
        QCOMPARE(
            box->findChild<QPlainTextEdit*>(QStringLiteral("importFailuresList"))->toPlainText(),
            fifo + QStringLiteral(": not a regular file"));
        // The file after the pipe is stored: level 5 from the untouched dialog, 4 bytes for
        // "good".
        QCOMPARE(s.catalogue(), QStringList{"good.txt|5|4"});
        QCOMPARE(s.status(), QStringLiteral("User: chief [admin] • Files: 1"));
        containersMatchTheCatalogue();
    }

    void dropWithoutASessionIsIgnored() {
        const QString file = s.makeFile("one.txt", "1");
        // Calls the handler directly, because without a login there is no dashboard to drop on.
        arkwell::handleBatchDrop(s.ui->app, {file});
        QVERIFY(batchQuestion().isNull());
    }

    // A logout ends the batch: the file in hand may finish, none after it starts, the dashboard
    // does not come back, and the UI never waits for the task.
    void logoutInTheMiddleOfABatch() {
        QStringList files;
        for (int i = 0; i < 40; ++i) {
            // Forty files of 256 KiB, named f00 to f39, give the batch enough work for the logout
            // to fall in the middle.
            files << s.makeFile(QStringLiteral("many/f%1.bin").arg(i, 2, 10, QLatin1Char('0')),
                                randomBytes(256 * 1024));
        }
        loggedIn();
        // Stays at -1 until the logout and then holds the number of entries at that moment, so it
        // also serves as the mark that the logout has happened.
        int catalogueAtLogout = -1;
        QObject::connect(&s.ui->app.Imports(), &arkwell::ImportProgress::changed, &s.ui->window,
                         [&] {
                             // Acts once, at the first report of a finished file, so the batch is
                             // known to be under way. Later reports return here.
                             if (catalogueAtLogout >= 0 || s.ui->app.Imports().done() < 1) return;
                             s.action(QStringLiteral("logoutAction"))->trigger();
                             catalogueAtLogout = int(s.catalogue().size());
                         });
        s.drop({s.vault->path(QStringLiteral("drop/many"))});
        QCOMPARE(batchQuestion(), QStringLiteral("Import 40 files?"));
        confirmDrop();
        QTRY_VERIFY_WITH_TIMEOUT(catalogueAtLogout >= 0, kTaskTimeoutMs);
        // The start screen is up before waitForTasks() is called, so the logout did not wait for
        // the batch.
        QVERIFY(s.ui->screenChild(QStringLiteral("modeSelect")));
        waitForTasks();
        QTRY_VERIFY(!s.ui->app.Imports().running());

        const int imported = int(s.catalogue().size());
        // With one entry at the logout, one or two may exist at the end: the second is the file
        // that was in hand.
        QVERIFY(imported <= catalogueAtLogout + 1);
        QVERIFY(imported < 40);
        // Looked at again after the tasks have ended, as a late result could have brought the
        // dashboard back.
        QVERIFY(s.ui->screenChild(QStringLiteral("modeSelect")));
        QVERIFY(!s.ui->dialog(QStringLiteral("importFailuresDialog")));
        containersMatchTheCatalogue();
    }

    // Closing the window stops the batch before the next file and leaves nothing half-made.
    void closingTheWindowStopsABatch() {
        for (int i = 0; i < 40; ++i) {
            s.makeFile(QStringLiteral("many/f%1.bin").arg(i, 2, 10, QLatin1Char('0')),
                       randomBytes(256 * 1024));
        }
        loggedIn();
        bool closed = false;
        QObject::connect(&s.ui->app.Imports(), &arkwell::ImportProgress::changed, &s.ui->window,
                         [&] {
                             if (closed || s.ui->app.Imports().done() < 1) return;
                             // Set before close(), so that a report arriving while the window
                             // closes does not close it again.
                             closed = true;
                             s.ui->window.close();
                         });
        s.drop({s.vault->path(QStringLiteral("drop/many"))});
        confirmDrop();
        QTRY_VERIFY_WITH_TIMEOUT(closed, kTaskTimeoutMs);
        waitForTasks();
        // Fewer than all forty shows that the batch was cut short; how many were finished depends
        // on timing.
        QVERIFY(s.catalogue().size() < 40);
        containersMatchTheCatalogue();
        QVERIFY(!s.ui->dialog(QStringLiteral("importFailuresDialog")));
    }

    void importDialogStoresTheChosenLevel_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("level");
        // No label means that the box is left alone, and the preset level 5 is stored.
        QTest::newRow("untouched") << QString() << 5;
        QTest::newRow("public") << "Public (1)" << 1;
        QTest::newRow("secret") << "Secret (7)" << 7;
        QTest::newRow("top secret") << "Top Secret (10)" << 10;
    }

    void importDialogStoresTheChosenLevel() {
        QFETCH(QString, label);
        QFETCH(int, level);
        // The catalogue must keep the bare name "chosen.txt" and drop the folders.
        const QString file = s.makeFile("nested/deep/chosen.txt", QByteArray(3000, 'c'));
        loggedIn();
        s.action(QStringLiteral("importAction"))->trigger();
        QDialog* dialog = s.ui->dialog(QStringLiteral("importFileDialog"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Import File"));
        QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("confirmButton"))->text(),
                 QStringLiteral("Select File"));
        if (!label.isEmpty()) {
            dialog->findChild<QComboBox*>(QStringLiteral("levelSelect"))->setCurrentText(label);
        }
        // Queued before the click, since confirming the dialog is what opens the file picker.
        s.ui->picker->answerNext(file);
        QVERIFY(s.ui->clickIn(QStringLiteral("importFileDialog"), QStringLiteral("confirmButton")));
        // Unlike a batch, a single import covers the screen with a loading text until it ends, and
        // the next line waits for that text to go.
        QCOMPARE(s.ui->loadingText(), QStringLiteral("Encrypting..."));
        QTRY_VERIFY_WITH_TIMEOUT(s.ui->loadingText().isNull(), kTaskTimeoutMs);
        QCOMPARE(s.catalogue(), QStringList{QStringLiteral("chosen.txt|%1|3000").arg(level)});
        QCOMPARE(s.status(), QStringLiteral("User: chief [admin] • Files: 1"));
        containersMatchTheCatalogue();
    }

    // procfs files claim a size of 0 and hold more: the catalogue records what was sealed, so
    // the entry also decrypts whole.
    void catalogueSizeIsWhatWasSealed() {
        loggedIn();
        s.action(QStringLiteral("importAction"))->trigger();
        s.ui->picker->answerNext(QStringLiteral("/proc/self/status"));
        QVERIFY(s.ui->clickIn(QStringLiteral("importFileDialog"), QStringLiteral("confirmButton")));
        QTRY_VERIFY_WITH_TIMEOUT(s.ui->loadingText().isNull(), kTaskTimeoutMs);
        auto files = s.vault->db().GetFiles(10, *s.keys);
        QVERIFY(files && files->size() == 1);
        QCOMPARE(files->front().OriginalName, std::string("status"));
        // The length of this file varies from run to run, so no exact size is expected. A size
        // taken from the file's metadata would be 0 and fail here.
        QVERIFY(files->front().FileSize > 0);
    }

    void failedSingleImportIsShown() {
        loggedIn();
        s.action(QStringLiteral("importAction"))->trigger();
        // This path is never created, so the import fails when it comes to read the file.
        s.ui->picker->answerNext(s.vault->path(QStringLiteral("vanished.txt")));
        QVERIFY(s.ui->clickIn(QStringLiteral("importFileDialog"), QStringLiteral("confirmButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!s.ui->errorText().isNull(), kTaskTimeoutMs);
        QVERIFY(s.ui->errorText().contains(QStringLiteral("vanished.txt")));
        // The failed import must not leave a container behind.
        QVERIFY(s.vault->storedFiles().isEmpty());
    }

    // Dismissing the file dialog leaves the dashboard as it was, ticks included.
    void dismissedFileDialogChangesNothing() {
        s.vault->storeFile(*s.keys, "kept.txt", "kept", 5);
        loggedIn();
        // Kept for comparison: the same pointer afterwards means that the dashboard was not
        // rebuilt, which would have lost the ticks.
        QWidget* before = s.ui->window.centralWidget();
        auto* list = s.ui->screenChild<QAbstractItemView>(QStringLiteral("fileList"));
        list->model()->setData(list->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
        s.action(QStringLiteral("importAction"))->trigger();
        // No answer was queued for the picker, which stands for a user who dismisses the file
        // dialog.
        QVERIFY(s.ui->clickIn(QStringLiteral("importFileDialog"), QStringLiteral("confirmButton")));
        QCOMPARE(s.ui->picker->requests(), QStringList{"open"});
        QVERIFY(s.ui->loadingText().isNull());
        QCOMPARE(s.ui->window.centralWidget(), before);
        QCOMPARE(list->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));

        // "Cancel" in the level dialog asks for no file at all.
        s.action(QStringLiteral("importAction"))->trigger();
        QVERIFY(s.ui->clickIn(QStringLiteral("importFileDialog"), QStringLiteral("dismissButton")));
        // Still the one request from before, so the cancelled dialog did not reach the picker.
        QCOMPARE(s.ui->picker->requests(), QStringList{"open"});
    }
};

ARK_QTEST_MAIN(ImportTest)
#include "import_test.moc"
