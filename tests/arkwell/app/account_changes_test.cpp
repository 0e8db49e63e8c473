/*
 * Logs in through the login screen, alters the account over a second connection, then triggers a
 * dashboard action and checks the outcome: back at the login screen with the keys gone, a narrower
 * dashboard, or a refusal with the session kept. The vault, its keys and its three files are made
 * once and shared by the tests, and accounts left by one row are still there in the next, while
 * the UI is built anew each time. Tests therefore add the accounts they need again, and have to
 * leave the vault usable.
 */
#include <QAbstractItemView>
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "arkwell/dashboard/dashboard.h"
#include "arkwell/start/login_screen.h"
#include "arkwell/start/recovery_screen.h"
#include "core/files/file_deletion.h"
#include "qtest_suite.h"
#include "test_support.h"
#include "ui_common/ui_thread.h"

// A desktop session whose account is changed from outside (another DBManager on the same
// vault, as the tunnel or a second process would): the next action or rebuild follows the
// catalogue, not the copy taken at login. One vault for the class: accounts cost Argon2id.
class AccountChangesTest : public QObject {
    Q_OBJECT

    TestVault vault;
    std::unique_ptr<ark::DBManager> elsewhere;  // the same vault through a connection of its own
    // Recovered with the Megakey, not taken from a login, so the tests can add accounts and read
    // the catalogue after the session under test has ended.
    ark::VaultKeys::Snapshot keys;
    QString megakeyPath;
    std::unique_ptr<TestUi> ui;

    // Through the login screen, as a user would.
    void logIn(const std::string& name, const std::string& role, std::int64_t level) {
        // Adding a name that an earlier row left behind has to succeed too; it sets role, level
        // and password afresh.
        QVERIFY(vault.db().AddUser(name, "pw", role, level, *keys).has_value());
        arkwell::ShowLogin(ui->app);
        ui->screenChild<QLineEdit>(QStringLiteral("loginUsername"))
            ->setText(QString::fromStdString(name));
        ui->screenChild<QLineEdit>(QStringLiteral("loginPassword"))->setText(QStringLiteral("pw"));
        QVERIFY(ui->click(QStringLiteral("unlockButton")));
        // status() is empty while the screen has no statusLabel, so a text here means that the
        // dashboard is up.
        QTRY_VERIFY_WITH_TIMEOUT(!status().isEmpty(), kTaskTimeoutMs);
    }

    [[nodiscard]] QString status() const {
        const auto* label = ui->screenChild<QLabel>(QStringLiteral("statusLabel"));
        return label ? label->text() : QString();
    }
    // A null string means no info box is open; otherwise title and text are joined by '|', so that
    // one comparison covers both.
    [[nodiscard]] QString infoShown() const {
        const auto* box = ui->dialog<QMessageBox>(QStringLiteral("infoDialog"));
        return box ? box->windowTitle() + QLatin1Char('|') + box->text() : QString();
    }
    [[nodiscard]] bool onUserPanel() const {
        return ui->screenChild<QPushButton>(QStringLiteral("createUserButton")) != nullptr;
    }
    [[nodiscard]] bool onLoginScreen() const {
        return ui->screenChild<QLineEdit>(QStringLiteral("loginUsername")) != nullptr;
    }
    [[nodiscard]] QAction* action(const QString& name) const {
        return ui->screenChild<QAction>(name);
    }
    // Needs at least one row: the click goes to the centre of the first row's rectangle, in the
    // viewport's coordinates, as the viewport receives an item view's mouse events.
    [[nodiscard]] QDialog* openFirstRow() {
        auto* list = ui->screenChild<QAbstractItemView>(QStringLiteral("fileList"));
        const QPoint at = list->visualRect(list->model()->index(0, 0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        return ui->dialog(QStringLiteral("actionDialog"));
    }
    // Exactly one exact match is required, so "ada" cannot open a user called "adam", and front()
    // is there to read.
    void openEditorOf(const QString& name) {
        auto* list = ui->screenChild<QListWidget>(QStringLiteral("userList"));
        const QList<QListWidgetItem*> found = list->findItems(name, Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(found.front()).center());
        QVERIFY(ui->dialog(QStringLiteral("editUserDialog")));
    }
    [[nodiscard]] QString outFolder() const {
        const QString folder = vault.path(QStringLiteral("out"));
        QDir().mkpath(folder);
        return folder;
    }
    // The outer layer is the lookup's success, the inner one whether the account exists; a failure
    // on either gives nullopt.
    [[nodiscard]] std::optional<ark::User> account(const std::string& name) {
        auto found = vault.db().FindAccount(name);
        if (!found || !found->has_value()) return std::nullopt;
        return (*found)->user;
    }
    // Idle pools are not enough: results handed to runOnUI are queued events, so they are run here
    // before the caller looks at the screen.
    void waitForTasks() {
        QVERIFY(ui::waitForBackgroundWork(QDeadlineTimer(kTaskTimeoutMs)));
        QCoreApplication::processEvents();
    }

  private slots:
    void initTestCase() {
        auto megakey = vault.db().SetupFirstAdminWithMegakey("chief", "chief pass");
        QVERIFY(megakey.has_value());
        megakeyPath = vault.path(QStringLiteral("recovery_megakey.bin"));
        writeFile(megakeyPath, QByteArray(reinterpret_cast<const char*>(megakey->data()),
                                          qsizetype(megakey->size())));
        auto recovered = vault.db().RecoverWithMegakey(*megakey);
        QVERIFY(recovered.has_value());
        keys = std::move(*recovered);
        auto other = ark::InitDB(vault.db().StorageDir().parent_path());
        QVERIFY(other.has_value());
        elsewhere = std::move(*other);
        // Levels 1, 5 and 10 make the file count show the account's level: 3 files at level 10, 2
        // at 5 and 1 at 1.
        vault.storeFile(*keys, "public.txt", "p", 1);
        vault.storeFile(*keys, "internal.txt", "i", 5);
        vault.storeFile(*keys, "top.txt", "t", 10);
    }

    void init() { ui = std::make_unique<TestUi>(vault.db()); }
    void cleanup() {
        // The UI goes first, so that it no longer uses the output folder when that is removed;
        // pending shreds then get up to a minute to end.
        ui.reset();
        QDir(vault.path(QStringLiteral("out"))).removeRecursively();
        (void)ark::WaitForShreds(std::chrono::steady_clock::now() + std::chrono::minutes(1));
    }

    void changeElsewhereEndsOrNarrowsTheSession_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("shown");
        QTest::newRow("removed") << "removed"
                                 << "Session Ended|Your account was removed. The session has "
                                    "ended.";
        QTest::newRow("password reset")
            << "reset"
            << "Session Ended|Your password was changed since you logged in. Log in again with "
               "the new password.";
        // Name, password, role and level all stay the same here, yet the session has to end: a
        // check that compared only those would miss it.
        QTest::newRow("replaced under the same password")
            << "replaced"
            << "Session Ended|Your password was changed since you logged in. Log in again with "
               "the new password.";
        QTest::newRow("demoted") << "demoted"
                                 << "Access Changed|Your role or access level was changed. The "
                                    "dashboard now shows your current access; nothing was done.";
    }

    // The administrator's own action is the first to meet the change.
    void changeElsewhereEndsOrNarrowsTheSession() {
        QFETCH(QString, change);
        QFETCH(QString, shown);
        logIn("ada", "admin", 10);
        QCOMPARE(status(), QStringLiteral("User: ada [admin] • Files: 3"));
        if (change == "removed") QVERIFY(elsewhere->DeleteUser("ada", *keys).has_value());
        if (change == "reset") QVERIFY(elsewhere->ResetUserPassword("ada", "new", *keys));
        if (change == "replaced") QVERIFY(elsewhere->AddUser("ada", "pw", "admin", 10, *keys));
        if (change == "demoted") QVERIFY(elsewhere->UpdateUserAccess("ada", "viewer", 5, *keys));

        // trigger() runs the handler before it returns, so the message can be compared without
        // waiting.
        action(QStringLiteral("usersAction"))->trigger();
        QCOMPARE(infoShown(), shown);
        QVERIFY(!onUserPanel());
        if (change == "demoted") {
            // Level 5 still sees public.txt (1) and internal.txt (5), but no longer top.txt (10).
            // The session goes on, so its keys stay.
            QCOMPARE(status(), QStringLiteral("User: ada [viewer] • Files: 2"));
            QVERIFY(!action(QStringLiteral("usersAction"))->isEnabled());
            QVERIFY(ui->app.Keys.isSet());
        } else {
            QVERIFY(onLoginScreen());
            QVERIFY(!ui->app.Keys.isSet());
            QVERIFY(!ui->app.CurrentUser);
        }
    }

    // A plain rebuild of the list (after an import, say) shows the new level at once.
    void theRebuiltListFollowsTheLevel() {
        logIn("vera", "viewer", 10);
        QCOMPARE(status(), QStringLiteral("User: vera [viewer] • Files: 3"));
        QVERIFY(elsewhere->UpdateUserAccess("vera", "viewer", 1, *keys));
        // At level 1 only public.txt is left. No action was refused here, so no message may appear
        // either.
        arkwell::ShowDashboard(ui->app);
        QCOMPARE(status(), QStringLiteral("User: vera [viewer] • Files: 1"));
        QVERIFY(infoShown().isNull());
    }

    void everyActionReadsTheAccountFirst_data() {
        QTest::addColumn<QString>("action");
        // Each name is matched as text in the test below; one without a branch there falls into
        // the last else and only opens the user panel.
        for (const char* name :
             {"import", "decrypt", "batch decrypt", "secure delete", "user panel", "create user",
              "save user", "reset password", "delete user", "verify vault"}) {
            QTest::newRow(name) << name;
        }
    }

    // Each action is carried right up to its work; the account goes just before it.
    void everyActionReadsTheAccountFirst() {
        QFETCH(QString, action);
        // Added again in every row, so that each starts with level 5 and the password "pw", which
        // the checks at the end rely on.
        QVERIFY(vault.db().AddUser("subject", "pw", "viewer", 5, *keys).has_value());
        logIn("ada", "admin", 10);
        const QStringList catalogue = vault.catalogue(*keys);
        const QString out = outFolder();
        const auto removeAda = [this] { QVERIFY(elsewhere->DeleteUser("ada", *keys).has_value()); };

        if (action == "import") {
            const QString source = vault.path(QStringLiteral("new.txt"));
            writeFile(source, "new");
            // Written with this-> because the fetched column action hides the method of that name.
            this->action(QStringLiteral("importAction"))->trigger();
            removeAda();
            ui->picker->answerNext(source);
            QVERIFY(
                ui->clickIn(QStringLiteral("importFileDialog"), QStringLiteral("confirmButton")));
        } else if (action == "decrypt") {
            QDialog* dialog = openFirstRow();
            removeAda();
            ui->picker->answerNext(out);
            QTest::mouseClick(
                dialog->findChild<QPushButton*>(QStringLiteral("decryptToFolderButton")),
                Qt::LeftButton);
        } else if (action == "batch decrypt") {
            // The tick is set through the model, since a click on the row would open its action
            // dialog instead.
            QAbstractItemModel* model =
                ui->screenChild<QAbstractItemView>(QStringLiteral("fileList"))->model();
            model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole);
            removeAda();
            ui->picker->answerNext(out);
            this->action(QStringLiteral("decryptAction"))->trigger();
        } else if (action == "secure delete") {
            QDialog* dialog = openFirstRow();
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("secureDeleteButton")),
                              Qt::LeftButton);
            // Only the confirmation is left: the account has to be read again after Yes, not just
            // when the dialog opened.
            removeAda();
            QVERIFY(
                ui->clickIn(QStringLiteral("deleteConfirmDialog"), QStringLiteral("yesButton")));
        } else if (action == "user panel") {
            removeAda();
            this->action(QStringLiteral("usersAction"))->trigger();
        } else if (action == "verify vault") {
            removeAda();
            this->action(QStringLiteral("verifyAction"))->trigger();
        } else {
            // Opening the panel reads the account too, so it must still exist here; the four
            // actions remove it just before their last button.
            this->action(QStringLiteral("usersAction"))->trigger();
            QVERIFY(onUserPanel());
            if (action == "create user") {
                ui->screenChild<QLineEdit>(QStringLiteral("newUserName"))->setText("mallory");
                ui->screenChild<QLineEdit>(QStringLiteral("newUserPassword"))->setText("pw");
                removeAda();
                QVERIFY(ui->click(QStringLiteral("createUserButton")));
            } else if (action == "save user") {
                openEditorOf(QStringLiteral("subject"));
                removeAda();
                QVERIFY(ui->click(QStringLiteral("saveUserButton")));
            } else if (action == "reset password") {
                openEditorOf(QStringLiteral("subject"));
                QVERIFY(ui->click(QStringLiteral("resetPasswordButton")));
                ui->visible<QLineEdit>(QStringLiteral("newPasswordEntry"))->setText("taken over");
                removeAda();
                QVERIFY(ui->clickIn(QStringLiteral("resetPasswordDialog"),
                                    QStringLiteral("confirmButton")));
            } else if (action == "delete user") {
                openEditorOf(QStringLiteral("subject"));
                QVERIFY(ui->click(QStringLiteral("deleteUserButton")));
                removeAda();
                QVERIFY(ui->clickIn(QStringLiteral("confirmDeleteDialog"),
                                    QStringLiteral("yesButton")));
            }
        }
        // Work begun in spite of the missing account would need time to show, so the checks wait
        // for both pools first.
        waitForTasks();

        QVERIFY(onLoginScreen());
        QCOMPARE(infoShown(),
                 QStringLiteral("Session Ended|Your account was removed. The session has ended."));
        QVERIFY(!ui->visible(QStringLiteral("verifyProgress")));
        // An import or a deletion would alter the catalogue, a decryption would leave files in
        // out, and the account checks cover the four user actions.
        QCOMPARE(vault.catalogue(*keys), catalogue);
        QVERIFY(filesIn(out).isEmpty());
        QVERIFY(!account("mallory"));
        const auto subject = account("subject");
        QVERIFY(subject);
        QCOMPARE(subject->AccessLevel, std::int64_t(5));
        QVERIFY(vault.db().Authenticate("subject", "pw").has_value());
    }

    void aLookupThatFailsRefusesTheAction() {
        logIn("ada", "admin", 10);
        vault.run("ALTER TABLE users RENAME TO users_away");
        action(QStringLiteral("usersAction"))->trigger();
        const QString error = ui->errorText();
        // Put back before the first check: a failed check leaves the test at once, and the later
        // ones share this vault.
        vault.run("ALTER TABLE users_away RENAME TO users");
        QVERIFY2(error.startsWith(QStringLiteral("Could not check your account: ")),
                 qPrintable(error));
        QVERIFY(!onUserPanel());
        // An error says nothing about the account, so the session is kept and the same action
        // works once the table is back.
        QVERIFY(ui->app.Keys.isSet());
        QVERIFY(ui->closeErrorDialog());
        action(QStringLiteral("usersAction"))->trigger();
        QVERIFY(onUserPanel());
    }

    // The Megakey's session belongs to no account: there is none to follow, and none named
    // "admin" is needed.
    void theMegakeyAdministratorKeepsItsRights() {
        // No test here adds an account named admin, so the name in the status below comes from the
        // Megakey session alone.
        QVERIFY(!account("admin"));
        arkwell::ShowRecoveryDialog(ui->app);
        ui->picker->answerNext(megakeyPath);
        QVERIFY(ui->click(QStringLiteral("loadMegakeyButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!status().isEmpty(), kTaskTimeoutMs);
        QCOMPARE(status(), QStringLiteral("User: admin [admin] • Files: 3"));
        action(QStringLiteral("usersAction"))->trigger();
        QVERIFY(onUserPanel());
        QVERIFY(infoShown().isNull());
    }
};

ARK_QTEST_MAIN(AccountChangesTest)
#include "account_changes_test.moc"
