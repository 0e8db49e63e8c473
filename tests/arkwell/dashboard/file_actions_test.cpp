/*
 * Exercises what can be done with one listed file from its action dialog: decrypting it to a
 * chosen folder and deleting it for good. A test stores its file, may then damage the container or
 * the catalogue, logs in, and opens the dialog of the top row. The folder picker is answered in
 * advance, so its answer must be queued before the click that asks for it. Results are read from
 * the progress, info and error dialogs, and then from the disk, where a failure must leave old
 * files as they were and no half-written ones beside them.
 */
#include <QAbstractItemView>
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "arkwell/dashboard/file_actions.h"
#include "core/files/file_deletion.h"
#include "qtest_suite.h"
#include "shared_folder.h"
#include "test_support.h"
#include "ui_common/ui_thread.h"

class FileActionsTest : public QObject {
    Q_OBJECT

    VaultSession s;

    // mkpath() also succeeds when the folder is already there, so this may be called again in the
    // same test.
    [[nodiscard]] QString outFolder() const {
        const QString folder = s.vault->path(QStringLiteral("out"));
        QDir().mkpath(folder);
        return folder;
    }
    // The action dialog of the first row, as a click on it opens it.
    [[nodiscard]] QDialog* openFirstRow() {
        // The newest entry is on top, so a test with several files stores the one it wants to open
        // last. There is no scrolling here; the row must be in sight already.
        QAbstractItemView* list = s.fileList();
        const QPoint at = list->visualRect(list->model()->index(0, 0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        return s.ui->dialog(QStringLiteral("actionDialog"));
    }
    // Gives null when the dialog has no button of that name, which is how the tests see that
    // deletion is not offered.
    [[nodiscard]] QPushButton* button(QDialog* dialog, const QString& name) const {
        return dialog->findChild<QPushButton*>(name);
    }
    // "Decrypt to Folder" into folder; returns once the progress dialog is gone.
    void decryptFromDialog(QDialog* dialog, const QString& folder) {
        // Queued before the click, because the click itself asks for the folder.
        s.ui->picker->answerNext(folder);
        QTest::mouseClick(button(dialog, QStringLiteral("decryptToFolderButton")), Qt::LeftButton);
        // The progress dialog is already up when the click returns. The work ends later, so the
        // next check keeps the event loop running until the text is gone or the time is up.
        QCOMPARE(s.ui->loadingText(), QStringLiteral("Decrypting..."));
        QTRY_VERIFY_WITH_TIMEOUT(s.ui->loadingText().isNull(), kTaskTimeoutMs);
    }

  private slots:
    void init() { s.open(); }
    void cleanup() { s.close(); }

    // The role is matched to the letter: neither capitals nor a trailing space pass for "admin".
    void onlyAdministratorsMayDelete_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("mayDelete");
        QTest::newRow("admin") << "admin" << true;
        QTest::newRow("viewer") << "viewer" << false;
        QTest::newRow("ADMIN") << "ADMIN" << false;
        QTest::newRow("admin ") << "admin " << false;
    }

    void onlyAdministratorsMayDelete() {
        QFETCH(QString, role);
        QFETCH(bool, mayDelete);
        s.vault->storeFile(*s.keys, "dir/report.pdf", "r", 1);
        s.logIn("someone", role.toStdString(), 10);
        QDialog* dialog = openFirstRow();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Action"));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("actionFileName"))->text(),
                 QStringLiteral("File: dir/report.pdf"));
        QPushButton* decrypt = button(dialog, QStringLiteral("decryptToFolderButton"));
        QCOMPARE(decrypt->text(), QStringLiteral("Decrypt to Folder"));
        QVERIFY(!decrypt->icon().isNull());
        // For other roles the button is missing altogether, not just disabled.
        QCOMPARE(button(dialog, QStringLiteral("secureDeleteButton")) != nullptr, mayDelete);
        QCOMPARE(button(dialog, QStringLiteral("dismissButton"))->text(), QStringLiteral("Close"));
        QVERIFY(s.ui->clickIn(QStringLiteral("actionDialog"), QStringLiteral("dismissButton")));
        QVERIFY(!s.ui->dialog(QStringLiteral("actionDialog")));
    }

    void decryptionReplacesAFileOfThatName() {
        const QByteArray content = randomBytes(200000);
        // Only the last part of the stored name is used on disk: the file lands as report.bin
        // directly in the chosen folder, over the one holding "old".
        s.vault->storeFile(*s.keys, "nested/name/report.bin", content, 5);
        const QString out = outFolder();
        writeFile(out + "/report.bin", "old");
        s.logIn("vera", "viewer", 5);
        QDialog* dialog = openFirstRow();
        decryptFromDialog(dialog, out);
        const auto* info = s.ui->dialog<QMessageBox>(QStringLiteral("infoDialog"));
        QVERIFY(info);
        QCOMPARE(info->windowTitle(), QStringLiteral("Success"));
        QCOMPARE(info->text(), QStringLiteral("Decrypted to:\n%1/report.bin").arg(out));
        QCOMPARE(readFile(out + "/report.bin"), content);
        // Nothing but the finished file is in the folder, so no temporary one was left beside it.
        QCOMPARE(filesIn(out), QStringList{"report.bin"});
        // The action buttons do not close the dialog.
        QVERIFY(s.ui->dialog(QStringLiteral("actionDialog")));
    }

    // Decrypted files are not meant for the vault's own folder: the dialogs start in the home
    // folder, then where the last decryption went, whichever way it was asked for; a cancelled
    // dialog leaves that as it was, and the next session starts at home again.
    void folderDialogsStartAtHomeThenWhereTheLastDecryptionWent() {
        s.vault->storeFile(*s.keys, "report.bin", randomBytes(100), 5);
        const QString out = outFolder();
        s.logIn("vera", "viewer", 5);
        // A reference to the picker's own record, which grows with each folder dialog; the sizes
        // checked below are running totals.
        const QList<ui::PickerStart>& starts = s.ui->picker->starts();

        decryptFromDialog(openFirstRow(), out);
        QCOMPARE(starts.size(), 1);
        QCOMPARE(starts.last().folder, QDir::homePath());
        QVERIFY(s.ui->closeInfoDialog());

        const auto askForBatchFolder = [&] {
            // The toolbar action works on ticked files, so the row is ticked first, directly
            // through the model.
            s.fileList()->model()->setData(s.fileList()->model()->index(0, 0), Qt::Checked,
                                           Qt::CheckStateRole);
            // No folder stands for a dialog the user cancelled.
            s.ui->picker->answerNext(std::nullopt);
            s.action(QStringLiteral("decryptAction"))->trigger();
        };
        askForBatchFolder();
        QCOMPARE(starts.size(), 2);
        QCOMPARE(starts.last().folder, out);
        // The dialog before this one was cancelled, so this shows that a cancelled dialog does not
        // change the remembered folder.
        askForBatchFolder();
        QCOMPARE(starts.last().folder, out);

        // Ends the session; the login that follows starts a new one, which must not know the
        // folder used before.
        s.ui->app.ClearMemory();
        s.logIn("vera", "viewer", 5);
        askForBatchFolder();
        // Four dialogs so far: one from the action dialog, two batch requests before the new login
        // and one after it.
        QCOMPARE(starts.size(), 4);
        QCOMPARE(starts.last().folder, QDir::homePath());
    }

    // The catalogue's size is a floor: a container holding more comes out whole.
    void aContainerLargerThanItsEntryDecryptsWhole() {
        const QByteArray content = randomBytes(70000);
        s.vault->storeFile(*s.keys, "report.bin", content, 5);
        // The entry now claims 100 bytes for a container that holds 70000. The opposite case, a
        // container with less than its entry claims, is an error: see the row "cut at a chunk
        // boundary" below.
        s.vault->run("UPDATE files SET file_size = 100");
        const QString out = outFolder();
        s.logIn("vera", "viewer", 5);
        decryptFromDialog(openFirstRow(), out);
        QVERIFY2(s.ui->errorText().isNull(), qPrintable(s.ui->errorText()));
        QCOMPARE(readFile(out + "/report.bin"), content);
    }

    void failedDecryptionShowsWhyAndKeepsTheOldFile_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("cutTo");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("keyed");  // sealed under a key generation this session lacks
        // The sum is 65568 bytes, so the container ends exactly after its first chunk of 65536
        // content bytes. Nothing is torn at that point; only the catalogue's size of 70000 shows
        // that the rest is gone.
        QTest::newRow("cut at a chunk boundary")
            << "report.bin" << qint64(12 + 4 + 65536 + 16) << "catalogue says 70000" << false;
        // 5000 bytes end in the middle of the first chunk, so reading it runs out of data.
        QTest::newRow("cut inside a chunk")
            << "report.bin" << qint64(5000) << "unexpected EOF" << false;
        // -1 leaves the container whole; here it is the key that is missing.
        QTest::newRow("keys that do not come")
            << "report.bin" << qint64(-1) << "no key for this file's level" << true;
    }

    void failedDecryptionShowsWhyAndKeepsTheOldFile() {
        QFETCH(QString, name);
        QFETCH(qint64, cutTo);
        QFETCH(QString, error);
        QFETCH(bool, keyed);
        const std::int64_t id =
            s.vault->storeFile(*s.keys, name.toStdString(), randomBytes(70000), 5);
        if (cutTo >= 0) s.vault->cutContainer(id, cutTo);
        if (keyed) {
            // A key row for this file under generation 1, with filler text for the sealed key. The
            // file has to be stored first, as the row needs its id.
            const std::string plant =
                "INSERT INTO file_keys (file_id, generation, step, "
                "sealed_key) VALUES (" +
                std::to_string(id) + ", 1, 5, '" + std::string(184, 'b') + "')";
            s.vault->run(plant.c_str());
            // Confirms the set-up before the real check: without the key the catalogue shows
            // "[LOCKED]" for the name, while level and size can still be read.
            QCOMPARE(s.catalogue(), QStringList{"[LOCKED]|5|70000"});
        }
        const QString out = outFolder();
        writeFile(out + "/report.bin", "old");
        s.logIn("vera", "viewer", 5);
        decryptFromDialog(openFirstRow(), out);
        QVERIFY2(s.ui->errorText().contains(error), qPrintable(s.ui->errorText()));
        // The old file is replaced only by a complete decryption; a failed one leaves its content
        // alone and no partial file next to it.
        QCOMPARE(readFile(out + "/report.bin"), QByteArray("old"));
        QCOMPARE(filesIn(out), QStringList{"report.bin"});
    }

    // A destination that cannot be made is reported at once: no progress dialog, and the error
    // names the file asked for, never the hidden one it would have been written through.
    void unwritableDestinationIsReportedFirst_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("error");
        // The last part of this name is "..", which leads to a folder and cannot name a file.
        QTest::newRow("no file name") << "sub/.."
                                      << "out"
                                      << "\"sub/..\": no file name";
        // The folder out/absent is never made, and decryption does not make it either. {out}
        // stands for the real path, known only at run time, and is filled in before comparing.
        QTest::newRow("missing folder") << "report.bin"
                                        << "out/absent"
                                        << "create {out}/absent/report.bin: No such file";
        // The text after the colon is the system's own reason, so only the beginning is compared.
        QTest::newRow("link loop") << "loop.bin"
                                   << "out"
                                   << "open {out}/loop.bin: ";
    }

    void unwritableDestinationIsReportedFirst() {
        QFETCH(QString, name);
        QFETCH(QString, folder);
        QFETCH(QString, error);
        s.vault->storeFile(*s.keys, name.toStdString(), randomBytes(100), 5);
        const QString out = outFolder();
        // The target is relative and so is looked up in the link's own folder: loop.bin points to
        // itself and cannot be opened. It is made for each data row, which is why the last check
        // expects it there each time.
        QVERIFY(QFile::link(QStringLiteral("loop.bin"), out + "/loop.bin"));
        s.logIn("vera", "viewer", 5);
        s.ui->picker->answerNext(s.vault->path(folder));
        QTest::mouseClick(button(openFirstRow(), QStringLiteral("decryptToFolderButton")),
                          Qt::LeftButton);
        // Checked straight after the click, with no waiting: the error must be there already and
        // no progress dialog with it.
        QVERIFY(s.ui->loadingText().isNull());
        QVERIFY2(s.ui->errorText().startsWith(error.replace(QStringLiteral("{out}"), out)),
                 qPrintable(s.ui->errorText()));
        QVERIFY(!s.ui->errorText().contains(QStringLiteral(".incoming-")));
        QVERIFY(s.ui->closeErrorDialog());
        // Once background work has run out, the dialogs are checked again, so that a late second
        // error or a success message would be noticed.
        QVERIFY(ui::waitForBackgroundWork());
        QVERIFY(s.ui->loadingText().isNull());
        QCOMPARE(s.ui->errorText(), QString());
        QVERIFY(!s.ui->dialog(QStringLiteral("infoDialog")));
        // Hidden entries are listed to catch a leftover temporary file, and System is needed
        // because QDir leaves out links that lead nowhere without it.
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot),
                 QStringList{"loop.bin"});
    }

    // The kernel's rule for shared folders such as /tmp: a link another user planted there is
    // not followed, so no one can make the decryption land on a file of the user's choosing.
    void anotherUsersLinkInASharedFolderIsReportedFirst() {
        namespace shared = ark::testing::shared_folder;
        // Making a link that belongs to another user takes rights an ordinary run lacks, so the
        // test is skipped there and does not fail.
        if (!shared::canPlantOthersLinks()) QSKIP(shared::kNeedsRoot);
        s.vault->storeFile(*s.keys, "report.bin", randomBytes(100), 5);
        const QString out = outFolder();
        // The link's target. Its content is compared at the end to show that nothing was written
        // through the link.
        writeFile(out + "/mine.txt", "old");
        const QString folder = out + QStringLiteral("/shared");
        QVERIFY(QDir().mkpath(folder));
        shared::makeShared(folder.toStdString());
        const QString link = folder + QStringLiteral("/report.bin");
        QVERIFY(shared::plantLink((out + "/mine.txt").toStdString(), link.toStdString(),
                                  shared::kOtherUser));
        s.logIn("vera", "viewer", 5);
        s.ui->picker->answerNext(folder);
        QTest::mouseClick(button(openFirstRow(), QStringLiteral("decryptToFolderButton")),
                          Qt::LeftButton);
        QVERIFY(s.ui->loadingText().isNull());
        QCOMPARE(s.ui->errorText(), link + QStringLiteral(" is a link owned by another user in a "
                                                          "shared folder; refused. Choose another "
                                                          "folder or remove the link."));
        QCOMPARE(readFile(out + "/mine.txt"), QByteArray("old"));
        // The planted link is still in its place, and no hidden file was left beside it.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                        QDir::NoDotAndDotDot),
                 QStringList{"report.bin"});
    }

    // Shredded behind a progress dialog; the dialog of the entry stays, and can no longer decrypt.
    void secureDeleteRemovesRowAndContainer() {
        // Stored first, so that shred.txt is the newer one and openFirstRow() opens that.
        s.vault->storeFile(*s.keys, "keep.txt", "keep", 5);
        s.vault->storeFile(*s.keys, "shred.txt", "shred", 5);
        const QStringList before = s.vault->storedFiles();
        s.logIn("chief", "admin", 10);
        QCOMPARE(s.status(), QStringLiteral("User: chief [admin] • Files: 2"));
        QDialog* dialog = openFirstRow();

        QTest::mouseClick(button(dialog, QStringLiteral("secureDeleteButton")), Qt::LeftButton);
        const auto* confirm = s.ui->dialog<QMessageBox>(QStringLiteral("deleteConfirmDialog"));
        QCOMPARE(confirm->windowTitle(), QStringLiteral("Delete?"));
        QCOMPARE(confirm->text(), QStringLiteral("Sure?"));
        QVERIFY(s.ui->clickIn(QStringLiteral("deleteConfirmDialog"), QStringLiteral("noButton")));
        // Answering no leaves the containers as they were. The action dialog is still open, so the
        // delete button can be pressed a second time.
        QCOMPARE(s.vault->storedFiles(), before);

        QTest::mouseClick(button(dialog, QStringLiteral("secureDeleteButton")), Qt::LeftButton);
        QVERIFY(s.ui->clickIn(QStringLiteral("deleteConfirmDialog"), QStringLiteral("yesButton")));
        QCOMPARE(s.ui->loadingText(), QStringLiteral("Shredding..."));
        // The count drops from 2 to 1 when the list is rebuilt without the entry, which is the
        // sign to wait for.
        QTRY_COMPARE_WITH_TIMEOUT(s.status(), QStringLiteral("User: chief [admin] • Files: 1"),
                                  kTaskTimeoutMs);
        QVERIFY(s.ui->loadingText().isNull());
        QVERIFY(s.ui->errorText().isNull());
        QCOMPARE(s.catalogue(), QStringList{"keep.txt|5|4"});
        // The shred goes on after the list is rebuilt.
        QVERIFY(ark::WaitForShreds(std::chrono::steady_clock::now() + std::chrono::minutes(1)));
        QCOMPARE(s.vault->storedFiles().size(), 1);
        // The container that remains is one of the two from before, not a new one.
        QVERIFY(before.contains(s.vault->storedFiles().front()));

        QVERIFY(s.ui->dialog(QStringLiteral("actionDialog")) == dialog);
        const QString out = outFolder();
        // The dialog still offers decryption for an entry that is gone. The attempt shows its
        // progress dialog, ends in an error and writes no file.
        decryptFromDialog(dialog, out);
        QVERIFY(!s.ui->errorText().isNull());
        QVERIFY(filesIn(out).isEmpty());
    }

    // The catalogue refuses the delete: the entry stays listed with its container whole, and the
    // error names it.
    void aFailedDeleteNamesTheFileAndKeepsItsContainer() {
        const QByteArray content = randomBytes(70000);
        s.vault->storeFile(*s.keys, "kept.bin", content, 5);
        const QStringList before = s.vault->storedFiles();
        // An SQLite trigger that aborts any DELETE on files. Its message, "deletes refused", is
        // the reason that turns up in the error text below.
        s.vault->run(
            "CREATE TRIGGER refuse_deletes BEFORE DELETE ON files "
            "BEGIN SELECT RAISE(ABORT, 'deletes refused'); END");
        s.logIn("chief", "admin", 10);
        QDialog* dialog = openFirstRow();
        QTest::mouseClick(button(dialog, QStringLiteral("secureDeleteButton")), Qt::LeftButton);
        QVERIFY(s.ui->clickIn(QStringLiteral("deleteConfirmDialog"), QStringLiteral("yesButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!s.ui->errorText().isNull(), kTaskTimeoutMs);
        QCOMPARE(s.ui->errorText(), QStringLiteral("Could not delete kept.bin: deletes refused"));
        QVERIFY(s.ui->closeErrorDialog());
        QCOMPARE(s.status(), QStringLiteral("User: chief [admin] • Files: 1"));
        // Shredding can outlast the error message, so the containers are compared only after any
        // shred has had time to finish.
        QVERIFY(ark::WaitForShreds(std::chrono::steady_clock::now() + std::chrono::minutes(1)));
        QCOMPARE(s.vault->storedFiles(), before);

        const QString out = outFolder();
        // The same dialog goes on working after the failed delete, and the full 70000 bytes come
        // back: the container was not touched before the catalogue refused.
        decryptFromDialog(dialog, out);
        QCOMPARE(readFile(out + "/kept.bin"), content);
    }
};

ARK_QTEST_MAIN(FileActionsTest)
#include "file_actions_test.moc"
