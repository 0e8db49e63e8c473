/*
 * Carries out file and account actions by clicking through the desktop's dialogs, then compares
 * the audit rows they leave, each read back as action|details|actor. File actions are functions in
 * a map, picked by name from the data table and run against two prepared files. Account changes
 * run as one fixed sequence, once allowed and once refused by database triggers. A test clears the
 * log after its set-up and login and just before the action, so the comparison holds only what the
 * action wrote. The last test takes the log table away to see the writer's warning and its
 * recovery.
 */
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <functional>
#include <map>

#include "arkwell/app/idle_lock.h"
#include "arkwell/users/user_panel.h"
#include "qtest_suite.h"
#include "test_support.h"

using namespace std::chrono_literals;

// The desktop's actions through its screens, each read back from the audit log.
class AuditTrailTest : public QObject {
    Q_OBJECT

    VaultSession s;
    // Made only by the auto-lock case. It is built on the application inside s.ui, so cleanup()
    // destroys it before the session closes.
    std::unique_ptr<arkwell::IdleLock> idleLock;

    [[nodiscard]] QString outFolder() const {
        const QString folder = s.vault->path(QStringLiteral("out"));
        QDir().mkpath(folder);
        return folder;
    }
    // A failed check in a helper like this one returns from the helper only. The test itself goes
    // on, and the comparison of audit rows then has to show that something is missing.
    void waitForTheTask() {
        QTRY_VERIFY_WITH_TIMEOUT(s.ui->loadingText().isNull(), kTaskTimeoutMs);
    }
    // Clicks the row as a user would. visualRect() gives viewport coordinates, which is why the
    // click is sent to the viewport and not to the list. Null if no dialog opened, which the
    // callers check.
    [[nodiscard]] QDialog* openRow(int row) {
        QAbstractItemView* list = s.fileList();
        const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        return s.ui->dialog(QStringLiteral("actionDialog"));
    }
    // An empty level leaves the dialog's own choice in place, which the failed import records as
    // level 5. The picker's answer is set before the confirm button is clicked, because that click
    // is what asks for it.
    void importFile(const QString& path, const QString& level) {
        s.action(QStringLiteral("importAction"))->trigger();
        QDialog* dialog = s.ui->dialog(QStringLiteral("importFileDialog"));
        QVERIFY(dialog);
        if (!level.isEmpty())
            dialog->findChild<QComboBox*>(QStringLiteral("levelSelect"))->setCurrentText(level);
        s.ui->picker->answerNext(path);
        QVERIFY(s.ui->clickIn(QStringLiteral("importFileDialog"), QStringLiteral("confirmButton")));
        waitForTheTask();
    }
    void clickAccount(const QString& name) {
        auto* list = s.ui->screenChild<QListWidget>(QStringLiteral("userList"));
        // Matches the whole text and insists on one hit, so a similar name cannot be clicked by
        // mistake.
        const QList<QListWidgetItem*> found = list->findItems(name, Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(found.front()).center());
    }
    void answerYes(const QString& dialogName) {
        auto* question = s.ui->dialog<QMessageBox>(dialogName);
        QVERIFY(question);
        question->button(QMessageBox::Yes)->click();
    }
    void decryptRow(int row) {
        QDialog* dialog = openRow(row);
        QVERIFY(dialog);
        s.ui->picker->answerNext(outFolder());
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("decryptToFolderButton")),
                          Qt::LeftButton);
        waitForTheTask();
    }
    void shredFirstRow() {
        QDialog* dialog = openRow(0);
        QVERIFY(dialog);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("secureDeleteButton")),
                          Qt::LeftButton);
        answerYes(QStringLiteral("deleteConfirmDialog"));
        waitForTheTask();
    }
    // A finished check opens the report and one that could not run opens the error dialog, so the
    // caller names the dialog that proves the outcome it expects.
    void verifyTheVault(const QString& outcomeDialog) {
        s.action(QStringLiteral("verifyAction"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(s.ui->dialog(outcomeDialog), kTaskTimeoutMs);
    }
    // Waits for the outcome of an account change that reports back: the confirmation, or the
    // error where the catalogue refused it; then closes it.
    void dismissOutcome(bool refused) {
        if (refused) {
            QTRY_VERIFY_WITH_TIMEOUT(!s.ui->errorText().isNull(), kTaskTimeoutMs);
            QVERIFY(s.ui->closeErrorDialog());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(s.ui->dialog(QStringLiteral("infoDialog")), kTaskTimeoutMs);
        s.ui->dialog<QMessageBox>(QStringLiteral("infoDialog"))->accept();
    }

    // What each case does at the dashboard, logged in as the administrator "chief" with two
    // files stored: file 1, whose container is cut short (the list's second row), and file 2,
    // the list's first row.
    const std::map<QString, std::function<void()>> actions{
        {"import",
         [this] {
             // The file names start with clear- so that the test can look for them in the written
             // rows.
             importFile(s.makeFile(QStringLiteral("clear-import.txt"), "content"),
                        QStringLiteral("Secret (7)"));
         }},
        {"failed import",
         [this] { importFile(s.vault->path(QStringLiteral("clear-vanished.txt")), {}); }},
        {"decrypt", [this] { decryptRow(0); }},
        {"failed decrypt", [this] { decryptRow(1); }},
        {"batch decrypt",
         [this] {
             // Ticks both rows through the model's check state, so the batch holds one readable
             // file and one damaged one.
             QAbstractItemModel* model = s.fileList()->model();
             for (int row = 0; row < model->rowCount(); ++row)
                 model->setData(model->index(row, 0), Qt::Checked, Qt::CheckStateRole);
             s.ui->picker->answerNext(outFolder());
             s.action(QStringLiteral("decryptAction"))->trigger();
             QTRY_VERIFY_WITH_TIMEOUT(s.ui->dialog(QStringLiteral("infoDialog")), kTaskTimeoutMs);
         }},
        {"shred", [this] { shredFirstRow(); }},
        {"failed shred",
         [this] {
             // The trigger aborts the deletion of the catalogue row, which makes the shred fail at
             // the database while the dialogs work as usual.
             s.vault->run(
                 "CREATE TRIGGER refuse_deletes BEFORE DELETE ON files "
                 "BEGIN SELECT RAISE(ABORT, 'deletes refused'); END");
             shredFirstRow();
         }},
        {"verify", [this] { verifyTheVault(QStringLiteral("verifyReportDialog")); }},
        {"failed verify",
         [this] {
             // The catalogue cannot be read, so nothing is checked.
             s.vault->run("ALTER TABLE files RENAME TO files_away");
             verifyTheVault(QStringLiteral("errorDialog"));
         }},
        {"auto-lock",
         [this] {
             // The 10 is the figure the audit row reports as 'after 10 minutes'. The interval of
             // 20 ms replaces only the real wait.
             idleLock = std::make_unique<arkwell::IdleLock>(s.ui->app, 10);
             idleLock->setInterval(20ms);
             // The lock has happened once the session's keys are gone, and it is recorded under
             // chief, who was logged in until then.
             QTRY_VERIFY(!s.ui->app.Keys.isSet());
         }},
    };

  private slots:
    void init() { s.open(); }
    void cleanup() {
        idleLock.reset();
        s.close();
    }

    void eachFileActionIsRecorded_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("rows");
        // Two files are stored beforehand, so the new one is file 3. The level is the one chosen
        // in the dialog.
        QTest::newRow("import") << "import" << QStringList{"IMPORT|file 3, level 7|chief"};
        // There is no file id to give, so the row holds only the level, and the name of the
        // missing file stays out.
        QTest::newRow("failed import")
            << "failed import" << QStringList{"IMPORT_FAIL|level 5|chief"};
        QTest::newRow("decrypt") << "decrypt" << QStringList{"DECRYPT|file 2|chief"};
        QTest::newRow("failed decrypt")
            << "failed decrypt" << QStringList{"DECRYPT_FAIL|file 1|chief"};
        // The ids follow the list, where file 2 is the first row. File 1 has the cut container and
        // is the one that fails.
        QTest::newRow("batch decrypt")
            << "batch decrypt"
            << QStringList{"DECRYPT_BATCH|files 2, 1: 1 decrypted, 1 failed|chief"};
        QTest::newRow("shred") << "shred" << QStringList{"SHRED|file 2|chief"};
        QTest::newRow("failed shred") << "failed shred" << QStringList{"SHRED_FAIL|file 2|chief"};
        // The one problem is the cut container of file 1.
        QTest::newRow("verify") << "verify" << QStringList{"VAULT_VERIFY|1 problem|chief"};
        QTest::newRow("failed verify")
            << "failed verify" << QStringList{"VAULT_VERIFY_FAIL|could not be verified|chief"};
        QTest::newRow("auto-lock")
            << "auto-lock" << QStringList{"AUTO_LOCK|after 10 minutes|chief"};
    }

    void eachFileActionIsRecorded() {
        QFETCH(QString, action);
        QFETCH(QStringList, rows);
        // Stored first, so it becomes file 1 and the list's second row. Its container is then cut
        // short for the failed decrypt, the batch and the verify cases.
        const std::int64_t cut =
            s.vault->storeFile(*s.keys, "clear-first.txt", randomBytes(70000), 1);
        s.vault->cutContainer(cut, 5000);
        s.vault->storeFile(*s.keys, "clear-second.txt", "second", 5);
        s.logIn("chief", "admin", 10);
        s.vault->clearAudit();

        // at() throws on a name missing from the map, so a misspelt data row cannot pass as an
        // action that did nothing.
        actions.at(action)();
        const QStringList written = s.vault->auditRows();
        QCOMPARE(written, rows);
        // File names must not reach the log. The names used here share the clear- prefix, so one
        // search covers them, and a failure prints the row concerned.
        for (const QString& row : written)
            QVERIFY2(!row.contains(QStringLiteral("clear-")), qPrintable(row));
    }

    void accountChangesAreRecordedWithoutPasswords_data() {
        QTest::addColumn<bool>("refused");
        QTest::newRow("done") << false;
        QTest::newRow("refused by the catalogue") << true;
    }

    void accountChangesAreRecordedWithoutPasswords() {
        QFETCH(bool, refused);
        // Added before the log is cleared, so the account's own creation is not among the rows
        // compared.
        QVERIFY(s.vault->db().AddUser("subject", "subject old pass", "viewer", 5, *s.keys));
        s.logIn("chief", "admin", 10);
        s.vault->clearAudit();
        // The triggers come after the set-up, which has to insert the account 'subject' itself.
        // One arg() call fills both places marked %1, giving for example refuse_INSERT BEFORE
        // INSERT.
        if (refused) {
            for (const char* change : {"INSERT", "UPDATE", "DELETE"}) {
                s.vault->run(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON users BEGIN "
                                            "SELECT RAISE(ABORT, 'accounts are read-only'); END")
                                 .arg(QLatin1String(change))
                                 .toUtf8()
                                 .constData());
            }
        }
        arkwell::ShowUserPanel(s.ui->app);

        // Role and level are left as the form has them, which the audit row records as viewer and
        // level 5.
        s.ui->screenChild<QLineEdit>(QStringLiteral("newUserName"))->setText("bob");
        s.ui->screenChild<QLineEdit>(QStringLiteral("newUserPassword"))->setText("bob new pass");
        QVERIFY(s.ui->click(QStringLiteral("createUserButton")));
        dismissOutcome(refused);

        clickAccount(QStringLiteral("subject"));
        auto* editor = s.ui->dialog(QStringLiteral("editUserDialog"));
        QVERIFY(editor);
        editor->findChild<QComboBox*>(QStringLiteral("roleSelect"))->setCurrentText("admin");
        // Index 3 is the entry for level 10, as the expected USER_EDIT row shows.
        editor->findChild<QComboBox*>(QStringLiteral("levelSelect"))->setCurrentIndex(3);
        QVERIFY(s.ui->click(QStringLiteral("saveUserButton")));

        // The account is opened again from the list for each change. This also works in the
        // refused run, because the account is still there when its changes are rejected.
        clickAccount(QStringLiteral("subject"));
        QVERIFY(s.ui->click(QStringLiteral("resetPasswordButton")));
        s.ui->visible<QLineEdit>(QStringLiteral("newPasswordEntry"))
            ->setText(QStringLiteral("subject renewed pass"));
        QVERIFY(s.ui->click(QStringLiteral("confirmButton")));
        dismissOutcome(refused);

        clickAccount(QStringLiteral("subject"));
        QVERIFY(s.ui->click(QStringLiteral("deleteUserButton")));
        answerYes(QStringLiteral("confirmDeleteDialog"));

        // Both runs must leave the same four rows in the same order, with _FAIL added to the
        // action when the catalogue refuses: USER_CREATE becomes USER_CREATE_FAIL.
        const QString outcome = refused ? QStringLiteral("_FAIL") : QString();
        const QStringList written = s.vault->auditRows();
        QCOMPARE(written,
                 (QStringList{"USER_CREATE" + outcome + "|user bob, role viewer, level 5|chief",
                              "USER_EDIT" + outcome + "|user subject, role admin, level 10|chief",
                              "USER_RESET" + outcome + "|user subject|chief",
                              "USER_DELETE" + outcome + "|user subject|chief"}));
        // The passwords in this test all contain the word pass, so one search finds the old one or
        // either of the new ones.
        for (const QString& row : written) QVERIFY2(!row.contains("pass"), qPrintable(row));
    }

    // A failed write shows over the window without blocking it; the window's warning goes with
    // the application.
    void aFailedWriteShowsAWarningOverTheWindow() {
        ark::AuditWriter& writer = s.vault->db().Audit();
        // Shortens the pause between attempts, so the recovery below does not have to wait for the
        // normal delay.
        writer.setRetryDelay(10ms);
        s.vault->run("ALTER TABLE audit_log RENAME TO audit_log_away");
        s.vault->db().LogAction("PROBE", "cannot be written yet", "tester");
        // flush() reports false while the row is still unwritten. The writer keeps it, which the
        // comparison after the recovery depends on.
        QVERIFY(!writer.flush());
        QTRY_VERIFY(s.ui->dialog(QStringLiteral("auditWarning")));
        const auto* warning = s.ui->dialog<QMessageBox>(QStringLiteral("auditWarning"));
        QVERIFY2(warning->text().startsWith(QStringLiteral("Audit log: cannot write")),
                 qPrintable(warning->text()));
        QVERIFY(QApplication::activeModalWidget() == nullptr);

        s.vault->run("ALTER TABLE audit_log_away RENAME TO audit_log");
        // Once the table is back, the loop ends at the first flush that succeeds, or gives up
        // after 500 tries and leaves the failure to the checks below.
        for (int tries = 0; tries < 500 && !writer.flush(); ++tries) {
        }
        // The dialog is looked up again in each poll, and its text must change from the failure to
        // the recovery.
        QTRY_COMPARE(s.ui->dialog<QMessageBox>(QStringLiteral("auditWarning"))->text(),
                     QStringLiteral("Audit log: writing again."));
        // The row logged during the failure arrives exactly once: it was neither lost nor written
        // twice by the retries.
        QCOMPARE(s.vault->auditRows(), QStringList{"PROBE|cannot be written yet|tester"});

        // Destroys the window while the writer lives on. setErrorSink() then hands back the sink
        // it replaces, and an empty one shows that the writer no longer calls into the window.
        s.ui.reset();
        QVERIFY(!writer.setErrorSink({}));  // the sink from before the window is back
    }
};

ARK_QTEST_MAIN(AuditTrailTest)
#include "audit_trail_test.moc"
