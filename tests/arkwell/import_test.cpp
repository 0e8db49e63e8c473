/*
 * Runs imports end to end, both as a batch dropped on the window and as a single file chosen
 * through the import action, and checks the outcome in the UI and in the vault's storage. A
 * typical test writes source files with makeFile, opens a session with loggedIn, sends the drop or
 * triggers the action, and answers the dialogs by their object names. The work is done in the
 * background, so results are polled with a timeout. One key per test serves both the session and
 * the reading of the catalogue, which lets a test look into the vault even after a logout.
 */
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>

#include "arkwell/importing.h"
#include "core/crypto.h"
#include "test_support.h"

// QTest uses a single object for the whole run and calls init and cleanup around each test
// function and each data row, so every one of them starts with an empty vault and a new window.
class ImportTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestVault> vault;
    // Made anew in init. The session encrypts with it and the checks open the catalogue with it,
    // so it must not change in the middle of a test.
    ark::SecretBytes key;
    // Built on the vault's database and therefore declared after the vault: members are destroyed
    // in reverse order, so the UI goes first here as well as in cleanup.
    std::unique_ptr<TestUi> ui;

    // Places the source under the test vault's drop folder and creates its parents first, as the
    // relative path may name folders that do not exist yet. "tree/sub/c.txt" becomes
    // drop/tree/sub/c.txt. The full path is returned for use in a drop or a picker answer.
    QString makeFile(const QString& relative, const QByteArray& content) {
        const QString path = vault->path(QStringLiteral("drop/") + relative);
        QDir().mkpath(QFileInfo(path).path());
        writeFile(path, content);
        return path;
    }
    // Plays a drag from outside: an enter event, then the drop at the same point with the same
    // data. sendEvent returns only after the event is handled, so the events and the MIME data can
    // live on the stack, and the count question is already open when this returns.
    void drop(const QStringList& paths) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(&ui->window, &enter);
        QDropEvent event(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&ui->window, &event);
    }
    // A null string stands for no open question, so a test of an ignored drop can check isNull
    // without looking for the dialog itself.
    [[nodiscard]] QString batchQuestion() const {
        const auto* box = ui->dialog<QMessageBox>(QStringLiteral("batchImportDialog"));
        return box ? box->text() : QString();
    }
    // Yes to the count, then the level by its label (or untouched), then "Import".
    void confirmDrop(const QString& levelLabel = {}) {
        // QVERIFY returns only from the function it stands in. After a failure in this helper the
        // test is marked as failed, but its remaining lines still run.
        QVERIFY(ui->clickIn(QStringLiteral("batchImportDialog"), QStringLiteral("yesButton")));
        QDialog* level = ui->dialog(QStringLiteral("levelDialog"));
        QVERIFY(level);
        if (!levelLabel.isEmpty()) {
            // In a combo box that is not editable, setCurrentText selects the entry with exactly
            // this text and changes nothing if there is none, so a label has to match in full, as
            // in "Secret (7)".
            level->findChild<QComboBox*>(QStringLiteral("levelSelect"))->setCurrentText(levelLabel);
        }
        QVERIFY(ui->clickIn(QStringLiteral("levelDialog"), QStringLiteral("confirmButton")));
    }
    // Waits for the pool first and handles events second. While waitForDone blocks, the UI thread
    // handles nothing, so whatever a finished task has queued for it arrives only in
    // processEvents.
    void waitForTasks() {
        QVERIFY(QThreadPool::globalInstance()->waitForDone(kTaskTimeoutMs));
        QCoreApplication::processEvents();
    }
    // Null while no screen with a status label is shown, so it can be polled across a change of
    // screens.
    [[nodiscard]] QString status() const {
        auto* label = ui->screenChild<QLabel>(QStringLiteral("statusLabel"));
        return label ? label->text() : QString();
    }
    // Every container is named by exactly one catalogue entry: nothing partial is left.
    void containersMatchTheCatalogue() {
        // Compares numbers, not names: an orphaned container makes the first larger, an entry
        // without its container the second. The loop then finds leftovers with another ending.
        QCOMPARE(vault->storedFiles().size(), vault->catalogue(key).size());
        for (const QString& name : vault->storedFiles()) QVERIFY(name.endsWith(".dat"));
    }
    // Opens the session directly, without the login screen. Level 10 is the highest level that the
    // tests import with, so no imported file lies above this user's own level.
    void loggedIn() { ui->logIn(key, ark::User{"chief", "admin", 10}); }

  private slots:
    void init() {
        vault = std::make_unique<TestVault>();
        key = ark::GenerateSecretBytes(ark::kKeySize);
        ui = std::make_unique<TestUi>(vault->db());
    }
    void cleanup() {
        ui.reset();
        vault.reset();
    }

    // Two of the files are called a.txt. Since only the bare name is kept, both appear under it
    // and are told apart by their sizes, 5 bytes for "a-top" and 1 for "a".
    void droppedTreeImportsEveryFileUnderItsBareName() {
        const QString root = vault->path(QStringLiteral("drop/tree"));
        makeFile("tree/b.txt", "bb");
        makeFile("tree/sub/c.txt", "ccc");
        makeFile("tree/sub/deeper/a.txt", "a");
        makeFile("tree/a.txt", "a-top");
        QDir().mkpath(root + "/empty");
        const QString single = makeFile("single.txt", "single");
        loggedIn();

        drop({root, single});
        // The tree holds a.txt, b.txt, sub/c.txt and sub/deeper/a.txt, which makes 5 with
        // single.txt. The empty folder adds nothing.
        QCOMPARE(batchQuestion(), QStringLiteral("Import 5 files?"));
        QCOMPARE(ui->dialog(QStringLiteral("batchImportDialog"))->windowTitle(),
                 QStringLiteral("Batch Import"));
        QVERIFY(ui->clickIn(QStringLiteral("batchImportDialog"), QStringLiteral("yesButton")));
        QDialog* level = ui->dialog(QStringLiteral("levelDialog"));
        QCOMPARE(level->windowTitle(), QStringLiteral("Select Level"));
        const auto* select = level->findChild<QComboBox*>(QStringLiteral("levelSelect"));
        // The preset level. confirmDrop without a label and the "untouched" row of the single
        // import rely on it when they expect 5.
        QCOMPARE(select->currentText(), QStringLiteral("Internal (5)"));
        QCOMPARE(select->placeholderText(), QStringLiteral("(Select one)"));
        QCOMPARE(select->count(), 4);
        QCOMPARE(level->findChild<QLabel*>()->text(), QStringLiteral("Access Level:"));
        level->findChild<QComboBox*>(QStringLiteral("levelSelect"))
            ->setCurrentText(QStringLiteral("Top Secret (10)"));
        QVERIFY(ui->clickIn(QStringLiteral("levelDialog"), QStringLiteral("confirmButton")));

        // The dashboard stays usable and shows how far the batch is.
        QVERIFY(ui->screenChild(QStringLiteral("importProgress"))->isVisible());
        // A batch reports through the progress display in the dashboard, whereas the single import
        // shows a loading text.
        QVERIFY(ui->loadingText().isNull());
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("User: chief [admin] • Files: 5"),
                                  kTaskTimeoutMs);
        QVERIFY(!ui->screenChild(QStringLiteral("importProgress"))->isVisible());
        // Depth first, each folder in lexical order, in the order of the drop.
        QCOMPARE(vault->catalogue(key), QStringList({"a.txt|10|5", "b.txt|10|2", "c.txt|10|3",
                                                     "a.txt|10|1", "single.txt|10|6"}));
        containersMatchTheCatalogue();
        QVERIFY(!ui->dialog(QStringLiteral("importFailuresDialog")));
    }

    void declinedOrEmptyDropsLeaveNoTrace() {
        const QString file = makeFile("one.txt", "1");
        QDir().mkpath(vault->path(QStringLiteral("drop/empty/inner")));
        loggedIn();

        // An empty folder tree and a path that does not exist give no files between them, and then
        // there is no question at all, not one about 0 files.
        drop({vault->path(QStringLiteral("drop/empty")), vault->path(QStringLiteral("gone"))});
        QVERIFY(batchQuestion().isNull());

        drop({file});
        QCOMPARE(batchQuestion(), QStringLiteral("Import 1 files?"));
        QVERIFY(ui->clickIn(QStringLiteral("batchImportDialog"), QStringLiteral("noButton")));
        QVERIFY(!ui->dialog(QStringLiteral("levelDialog")));

        drop({file});
        QVERIFY(ui->clickIn(QStringLiteral("batchImportDialog"), QStringLiteral("yesButton")));
        QVERIFY(ui->clickIn(QStringLiteral("levelDialog"), QStringLiteral("dismissButton")));
        // No task is expected here. The wait gives an import started by mistake the time to write
        // something before the vault is examined.
        waitForTasks();
        QVERIFY(vault->catalogue(key).isEmpty());
        QVERIFY(vault->storedFiles().isEmpty());
    }

    void failedFilesAreNamedInOneDialog() {
        const QString good = makeFile("good.txt", "good");
        // A named pipe exists and is counted in the question, but cannot be imported. Opening one
        // for reading normally blocks until a writer appears, so an import that did not check the
        // type first would hang here until the timeout.
        const QString fifo = vault->path(QStringLiteral("drop/pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        loggedIn();

        // The failing path comes first, so the import of good.txt shows that one failure does not
        // end the batch.
        drop({fifo, good});
        QCOMPARE(batchQuestion(), QStringLiteral("Import 2 files?"));
        confirmDrop();
        QTRY_VERIFY_WITH_TIMEOUT(ui->dialog(QStringLiteral("importFailuresDialog")),
                                 kTaskTimeoutMs);
        const auto* box = ui->dialog<QMessageBox>(QStringLiteral("importFailuresDialog"));
        QCOMPARE(box->text(), QStringLiteral("1 of 2 files could not be imported:"));
        QVERIFY(box->informativeText().contains(fifo));
        QVERIFY(box->informativeText().contains(QStringLiteral("not a regular file")));
        // The level was left untouched, hence 5, and "good" is 4 bytes long.
        QCOMPARE(vault->catalogue(key), QStringList{"good.txt|5|4"});
        QCOMPARE(status(), QStringLiteral("User: chief [admin] • Files: 1"));
        containersMatchTheCatalogue();
    }

    void dropWithoutASessionIsIgnored() {
        const QString file = makeFile("one.txt", "1");
        // Calls the handler itself instead of sending a drop to the window, so the missing session
        // has to be noticed in the handler.
        arkwell::handleBatchDrop(ui->app, {file});
        QVERIFY(batchQuestion().isNull());
    }

    // A logout ends the batch: the file in hand may finish, none after it starts, the dashboard
    // does not come back, and the UI never waits for the task.
    void logoutInTheMiddleOfABatch() {
        QStringList files;
        // Two padded digits, f00.bin to f39.bin, make the lexical order the numeric one. Forty
        // files of 256 KiB, 10 MiB in total, give the UI thread time to react before the batch is
        // through.
        for (int i = 0; i < 40; ++i) {
            files << makeFile(QStringLiteral("many/f%1.bin").arg(i, 2, 10, QLatin1Char('0')),
                              randomBytes(256 * 1024));
        }
        loggedIn();
        // Below zero as long as no logout has happened; afterwards the number of entries found
        // right after it.
        int catalogueAtLogout = -1;
        // Connected before the drop, because the first file may finish soon after the
        // confirmation. With the window as context the lambda runs in the UI thread, where actions
        // and screens must be used.
        QObject::connect(&ui->app.Imports(), &arkwell::ImportProgress::changed, &ui->window, [&] {
            // Signals before the first finished file are passed over, so the logout falls into a
            // running batch with at least one file done.
            if (catalogueAtLogout >= 0 || ui->app.Imports().done() < 1) return;
            ui->screenChild<QAction>(QStringLiteral("logoutAction"))->trigger();
            // Counted with the test's own key, as the session has ended by now. One file may still
            // be in work, which is where the + 1 below comes from: with 3 entries here, 4 are
            // allowed at the end.
            catalogueAtLogout = int(vault->catalogue(key).size());
        });
        drop({vault->path(QStringLiteral("drop/many"))});
        QCOMPARE(batchQuestion(), QStringLiteral("Import 40 files?"));
        confirmDrop();
        QTRY_VERIFY_WITH_TIMEOUT(catalogueAtLogout >= 0, kTaskTimeoutMs);
        QVERIFY(ui->screenChild(QStringLiteral("modeSelect")));
        waitForTasks();
        // Polling keeps the event loop turning, so an end of the batch that is still queued for
        // the UI thread can arrive.
        QTRY_VERIFY(!ui->app.Imports().running());

        const int imported = int(vault->catalogue(key).size());
        QVERIFY(imported <= catalogueAtLogout + 1);
        // Without this bound the check above would also pass for a batch that was never stopped,
        // since 40 <= 40 + 1.
        QVERIFY(imported < 40);
        QVERIFY(ui->screenChild(QStringLiteral("modeSelect")));
        QVERIFY(!ui->dialog(QStringLiteral("importFailuresDialog")));
        containersMatchTheCatalogue();
    }

    // Closing the window stops the batch before the next file and leaves nothing half-made.
    void closingTheWindowStopsABatch() {
        for (int i = 0; i < 40; ++i) {
            makeFile(QStringLiteral("many/f%1.bin").arg(i, 2, 10, QLatin1Char('0')),
                     randomBytes(256 * 1024));
        }
        loggedIn();
        bool closed = false;
        QObject::connect(&ui->app.Imports(), &arkwell::ImportProgress::changed, &ui->window, [&] {
            if (closed || ui->app.Imports().done() < 1) return;
            // Set before the close, so a further signal during the closing does not close the
            // window a second time.
            closed = true;
            ui->window.close();
        });
        drop({vault->path(QStringLiteral("drop/many"))});
        confirmDrop();
        QTRY_VERIFY_WITH_TIMEOUT(closed, kTaskTimeoutMs);
        waitForTasks();
        // How many files get through depends on timing, so only an upper bound can be checked. The
        // vault is separate from the window and can still be read after the closing.
        QVERIFY(vault->catalogue(key).size() < 40);
        containersMatchTheCatalogue();
        QVERIFY(!ui->dialog(QStringLiteral("importFailuresDialog")));
    }

    void importDialogStoresTheChosenLevel_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("level");
        // The empty label means that the combo box is not touched at all.
        QTest::newRow("untouched") << QString() << 5;
        QTest::newRow("public") << "Public (1)" << 1;
        QTest::newRow("secret") << "Secret (7)" << 7;
        QTest::newRow("top secret") << "Top Secret (10)" << 10;
    }

    void importDialogStoresTheChosenLevel() {
        QFETCH(QString, label);
        QFETCH(int, level);
        const QString file = makeFile("nested/deep/chosen.txt", QByteArray(3000, 'c'));
        loggedIn();
        ui->screenChild<QAction>(QStringLiteral("importAction"))->trigger();
        QDialog* dialog = ui->dialog(QStringLiteral("importFileDialog"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Import File"));
        QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("confirmButton"))->text(),
                 QStringLiteral("Select File"));
        if (!label.isEmpty()) {
            dialog->findChild<QComboBox*>(QStringLiteral("levelSelect"))->setCurrentText(label);
        }
        // The answer must be waiting before the click, because the picker is asked while the click
        // is handled.
        ui->picker->answerNext(file);
        QVERIFY(ui->clickIn(QStringLiteral("importFileDialog"), QStringLiteral("confirmButton")));
        // Read without polling: the loading text has to be up as soon as the click returns.
        QCOMPARE(ui->loadingText(), QStringLiteral("Encrypting..."));
        QTRY_VERIFY_WITH_TIMEOUT(ui->loadingText().isNull(), kTaskTimeoutMs);
        QCOMPARE(vault->catalogue(key),
                 QStringList{QStringLiteral("chosen.txt|%1|3000").arg(level)});
        QCOMPARE(status(), QStringLiteral("User: chief [admin] • Files: 1"));
        containersMatchTheCatalogue();
    }

    // procfs files claim a size of 0 and hold more: the catalogue records what was sealed, so
    // the entry also decrypts whole.
    void catalogueSizeIsWhatWasSealed() {
        loggedIn();
        ui->screenChild<QAction>(QStringLiteral("importAction"))->trigger();
        ui->picker->answerNext(QStringLiteral("/proc/self/status"));
        QVERIFY(ui->clickIn(QStringLiteral("importFileDialog"), QStringLiteral("confirmButton")));
        QTRY_VERIFY_WITH_TIMEOUT(ui->loadingText().isNull(), kTaskTimeoutMs);
        auto files = vault->db().GetFiles(10, key);
        QVERIFY(files && files->size() == 1);
        QCOMPARE(files->front().OriginalName, std::string("status"));
        // The length of this file is not fixed, so the test reads the entry from the database and
        // asks only for more than the claimed 0.
        QVERIFY(files->front().FileSize > 0);
    }

    void failedSingleImportIsShown() {
        loggedIn();
        ui->screenChild<QAction>(QStringLiteral("importAction"))->trigger();
        // This file is never created. The picker hands the path over as it is, so the failure has
        // to be found by the import, which must name the file and leave no container.
        ui->picker->answerNext(vault->path(QStringLiteral("vanished.txt")));
        QVERIFY(ui->clickIn(QStringLiteral("importFileDialog"), QStringLiteral("confirmButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!ui->errorText().isNull(), kTaskTimeoutMs);
        QVERIFY(ui->errorText().contains(QStringLiteral("vanished.txt")));
        QVERIFY(vault->storedFiles().isEmpty());
    }

    // Dismissing the file dialog leaves the dashboard as it was, ticks included.
    void dismissedFileDialogChangesNothing() {
        vault->storeFile(key, "kept.txt", "kept", 5);
        loggedIn();
        // The widget's address serves as its identity: a dashboard that was built anew would be
        // another widget, and its ticks would be gone.
        QWidget* before = ui->window.centralWidget();
        auto* list = ui->screenChild<QAbstractItemView>(QStringLiteral("fileList"));
        list->model()->setData(list->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
        ui->screenChild<QAction>(QStringLiteral("importAction"))->trigger();
        // No answer has been queued, so the picker behaves as if the user had dismissed it. It was
        // asked once, as the "open" below shows.
        QVERIFY(ui->clickIn(QStringLiteral("importFileDialog"), QStringLiteral("confirmButton")));
        QCOMPARE(ui->picker->requests(), QStringList{"open"});
        QVERIFY(ui->loadingText().isNull());
        QCOMPARE(ui->window.centralWidget(), before);
        QCOMPARE(list->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));

        // "Cancel" in the level dialog asks for no file at all.
        ui->screenChild<QAction>(QStringLiteral("importAction"))->trigger();
        QVERIFY(ui->clickIn(QStringLiteral("importFileDialog"), QStringLiteral("dismissButton")));
        // Still the one request from before, so the level dialog was left without asking the
        // picker again.
        QCOMPARE(ui->picker->requests(), QStringList{"open"});
    }
};

// Supplies main with the application object that widgets need. The moc output is included below
// because a Q_OBJECT class declared in a source file needs its meta-object code in the same
// translation unit.
QTEST_MAIN(ImportTest)
#include "import_test.moc"
