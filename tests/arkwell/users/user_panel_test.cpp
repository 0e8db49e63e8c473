/*
 * Drives the user panel through its widgets and checks the outcome in the dialogs, the stored
 * accounts and the audit log. The vault is made once in initTestCase() and shared, while init()
 * gives each case a new window with chief logged in and the panel open. Cases may run against
 * accounts that earlier ones have changed, so those that alter subject's access or password put it
 * back or set what they need first. Creating an account and resetting a password derive a key in
 * the background, so their results are awaited; saves, deletions and refusals are checked straight
 * after the click.
 */
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>

#include "arkwell/users/user_panel.h"
#include "qtest_suite.h"
#include "test_support.h"
#include "ui_common/ui_thread.h"

// One vault for the class: every account costs an Argon2id derivation to make. "chief" is the
// administrator logged in; "subject" is the account the editor tests change. "warden", an
// administrator of level 7 unless a test sets another, changes "top", an account of level 10.
class UserPanelTest : public QObject {
    Q_OBJECT

    TestVault vault;
    // The vault's keys as recovered with the Megakey. They let a case change accounts directly in
    // the database, whoever is logged in to the window, and serve as the reference for the master
    // key that a login must yield.
    ark::VaultKeys::Snapshot keys;
    // Declared after vault and reset in cleanup(), so the window is gone before the database it
    // works on.
    std::unique_ptr<TestUi> ui;

    // Sets the keys and the user but no LoginCredential; logInAsWardenAt() adds that itself. The
    // user is taken as given and need not match a stored row.
    void logInAs(const ark::User& user) {
        ui->app.Keys.set(ark::MasterKeyOnly(*keys->masterKey()));
        ui->app.CurrentUser = user;
    }

    // A login as the account stands now, whose rights are read again before each action.
    void logInAsWardenAt(std::int64_t level) {
        // The level is stored first and the account read back afterwards, so that the user and
        // credential in the session agree with the row.
        QVERIFY(vault.db().UpdateUserAccess("warden", "admin", level, *keys));
        const auto account = vault.db().FindAccount("warden");
        QVERIFY(account && *account);
        logInAs((*account)->user);
        ui->app.LoginCredential = (*account)->credential;
        arkwell::ShowUserPanel(ui->app);
    }

    // The newest row as "action|details|actor", or a null string when the log is empty.
    [[nodiscard]] QString lastAuditRow() const {
        const QStringList rows = vault.auditRows();
        return rows.isEmpty() ? QString() : rows.back();
    }

    [[nodiscard]] QListWidget* accountList() const {
        return ui->screenChild<QListWidget>(QStringLiteral("userList"));
    }

    // Keeps the list's order and its duplicates, so a case can compare the order and count how
    // often a name appears.
    [[nodiscard]] QStringList listedNames() const {
        QStringList names;
        for (int row = 0; row < accountList()->count(); ++row) {
            names << accountList()->item(row)->text();
        }
        return names;
    }

    // value() throws when the read fails, so an unreadable table is not mistaken for an empty one.
    [[nodiscard]] std::vector<ark::User> accounts() { return vault.db().GetUsers().value(); }

    // Reads the database on each call and so tells what was stored, whatever the panel shows.
    // Gives no value when the name is missing; the comparison is case-sensitive.
    [[nodiscard]] std::optional<ark::User> stored(const std::string& name) {
        for (const ark::User& user : accounts()) {
            if (user.Username == name) return user;
        }
        return std::nullopt;
    }

    // Clicks the middle of the row as a user would. The click goes to the viewport, which receives
    // an item view's mouse events, and the name has to match exactly one row.
    void clickAccount(const QString& name) {
        const QList<QListWidgetItem*> found = accountList()->findItems(name, Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        const QRect row = accountList()->visualItemRect(found.front());
        QTest::mouseClick(accountList()->viewport(), Qt::LeftButton, {}, row.center());
    }

    // Looked up on each call, so it turns null once a button has closed the editor.
    [[nodiscard]] QDialog* editor() const { return ui->dialog(QStringLiteral("editUserDialog")); }

    // Needs an open editor, since the result of editor() is used unchecked. Pointers obtained here
    // are good just as long as that dialog lives.
    template <class T = QWidget>
    [[nodiscard]] T* inEditor(const QString& name) const {
        return editor()->findChild<T*>(name);
    }

    // The visible information dialog as "title|text", or a null string.
    [[nodiscard]] QString infoShown() const {
        const auto* box = ui->dialog<QMessageBox>(QStringLiteral("infoDialog"));
        return box ? box->windowTitle() + QLatin1Char('|') + box->text() : QString();
    }

    // Returns right after the click. When both entries are filled and the request is not refused,
    // the derivation is still running then and the caller has to wait for its outcome.
    void create(const QString& name, const QString& password) {
        ui->screenChild<QLineEdit>(QStringLiteral("newUserName"))->setText(name);
        ui->screenChild<QLineEdit>(QStringLiteral("newUserPassword"))->setText(password);
        QVERIFY(ui->click(QStringLiteral("createUserButton")));
    }

    // Leads from the row through the editor to the reset dialog. The editor is gone by the time
    // the reset dialog shows, so nothing found in it earlier may be used afterwards.
    void openResetFor(const QString& name) {
        clickAccount(name);
        QVERIFY(editor());
        QVERIFY(ui->click(QStringLiteral("resetPasswordButton")));
        QVERIFY(!editor());
        QVERIFY(ui->dialog(QStringLiteral("resetPasswordDialog")));
    }

  private slots:
    // Runs once. The levels matter to later cases: warden at 7 stands below top at 10, and subject
    // starts as a viewer at 5 with the password "old pass", which several cases log in with to
    // prove that nothing changed.
    void initTestCase() {
        auto megakey = vault.db().SetupFirstAdminWithMegakey("chief", "chief pass");
        QVERIFY(megakey.has_value());
        auto recovered = vault.db().RecoverWithMegakey(*megakey);
        QVERIFY(recovered.has_value());
        keys = std::move(*recovered);
        QVERIFY(vault.db().AddUser("subject", "old pass", "viewer", 5, *keys).has_value());
        QVERIFY(vault.db().AddUser("warden", "warden pass", "admin", 7, *keys).has_value());
        QVERIFY(vault.db().AddUser("top", "top pass", "viewer", 10, *keys).has_value());
    }

    // The session comes before the panel, because ShowUserPanel() shows nothing to a user who is
    // not an administrator.
    void init() {
        ui = std::make_unique<TestUi>(vault.db());
        logInAs({"chief", "admin", 10});
        arkwell::ShowUserPanel(ui->app);
    }

    // The triggers are dropped here and not in the case that plants them, because a failed check
    // leaves the case early and would let them block later writes. IF EXISTS covers the cases that
    // plant none.
    void cleanup() {
        ui.reset();
        vault.run("DROP TRIGGER IF EXISTS refuse_accounts");
        vault.run("DROP TRIGGER IF EXISTS refuse_passwords");
    }

    void panelLayout() {
        // Checked on its own first, since the next lines use the pointer.
        QVERIFY(ui->screenChild<QPushButton>(QStringLiteral("backToDashboardButton")));
        const auto* back = ui->screenChild<QPushButton>(QStringLiteral("backToDashboardButton"));
        QCOMPARE(back->text(), QStringLiteral("Back to Dashboard"));
        QVERIFY(!back->icon().isNull());
        const auto* title = ui->screenChild<QLabel>(QStringLiteral("userPanelTitle"));
        QCOMPARE(title->text(), QStringLiteral("User Management"));
        QVERIFY(title->font().bold());
        QCOMPARE(ui->screenChild<QLineEdit>(QStringLiteral("newUserName"))->placeholderText(),
                 QStringLiteral("New User"));
        const auto* password = ui->screenChild<QLineEdit>(QStringLiteral("newUserPassword"));
        QCOMPARE(password->placeholderText(), QStringLiteral("Password"));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(ui->screenChild<QPushButton>(QStringLiteral("createUserButton"))->text(),
                 QStringLiteral("Create User"));

        // Names only, in the database's order.
        QStringList expected;
        for (const ark::User& user : accounts()) {
            expected << QString::fromStdString(user.Username);
        }
        QCOMPARE(listedNames(), expected);
    }

    void selfEditIsRestricted() {
        clickAccount(QStringLiteral("chief"));
        // The message takes the place of the editor: infoShown() joins title and text with a bar.
        QCOMPARE(infoShown(), QStringLiteral("Restricted|Self-edit restricted"));
        QVERIFY(!editor());
        // The row does not stay selected, so the next click opens it again.
        QVERIFY(accountList()->selectedItems().isEmpty());
    }

    void enterOpensTheEditorOnce() {
        QListWidget* list = accountList();
        list->setFocus();
        // value(0) gives null when the name is not listed, so a missing row shows up as an editor
        // that does not open.
        list->setCurrentItem(list->findItems(QStringLiteral("subject"), Qt::MatchExactly).value(0));
        // Return activates the current item, which is the keyboard's way to the editor;
        // clickAccount() covers the mouse.
        QTest::keyClick(list, Qt::Key_Return);
        QVERIFY(editor());
        QCOMPARE(inEditor<QLabel>(QStringLiteral("editUserHeading"))->text(),
                 QStringLiteral("Edit User: subject"));
        // A second activation while the editor is open (one click that also activates) opens
        // no second editor.
        emit list->activated(list->model()->index(0, 0));
        // Counts the dialogs among the window's children, hidden ones included, so a second editor
        // that is not on screen would count too.
        QCOMPARE(ui->window.findChildren<QDialog*>(QStringLiteral("editUserDialog")).size(), 1);
        // The activated row 0 may be chief's own, which would bring up the self-edit message
        // instead of a second editor. Its absence shows that the activation was ignored in that
        // case as well.
        QVERIFY(infoShown().isNull());
    }

    void emptyEntryCreatesNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::newRow("no name") << QString() << QStringLiteral("pass");
        QTest::newRow("no password") << QStringLiteral("ghost") << QString();
    }

    void emptyEntryCreatesNothing() {
        QFETCH(QString, name);
        QFETCH(QString, password);
        const QStringList before = listedNames();
        create(name, password);
        // Read straight after the click: no progress dialog means that no derivation was started.
        QVERIFY(ui->loadingText().isNull());
        QVERIFY(infoShown().isNull());
        QVERIFY(ui->errorText().isNull());
        QCOMPARE(listedNames(), before);
        // "ghost" is the name in the row without a password. The row without a name is covered by
        // the comparison of the listed names.
        QVERIFY(!stored("ghost"));
    }

    void createMakesAViewerAtLevelFive_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("roleBefore");
        QTest::newRow("new account") << QStringLiteral("carol") << QString();
        // A name that exists is replaced, an administrator included.
        QTest::newRow("replaces an administrator") << QStringLiteral("boss") << "admin";
    }

    void createMakesAViewerAtLevelFive() {
        QFETCH(QString, name);
        QFETCH(QString, roleBefore);
        const std::string username = name.toStdString();
        if (!roleBefore.isEmpty()) {
            // The old account differs from the expected result in role, level and password, so a
            // replacement that kept one of them would fail below.
            QVERIFY(vault.db().AddUser(username, "before", roleBefore.toStdString(), 10, *keys));
            arkwell::ShowUserPanel(ui->app);
        }
        create(name, QStringLiteral("created pass"));
        // Not awaited: the progress dialog has to be up when the click returns. The next line then
        // runs the event loop until the derivation is done.
        QCOMPARE(ui->loadingText(), QStringLiteral("Deriving key..."));
        QTRY_COMPARE_WITH_TIMEOUT(infoShown(), QStringLiteral("Success|User Added"),
                                  kTaskTimeoutMs);
        QVERIFY(ui->loadingText().isNull());

        // The panel is built again: entries empty, the account listed once.
        QVERIFY(ui->screenChild<QLineEdit>(QStringLiteral("newUserName"))->text().isEmpty());
        QVERIFY(ui->screenChild<QLineEdit>(QStringLiteral("newUserPassword"))->text().isEmpty());
        // For "boss" this shows that the replaced account did not leave a second row behind.
        QCOMPARE(listedNames().count(name), 1);
        const auto account = stored(username);
        QVERIFY(account);
        QCOMPARE(account->Role, std::string("viewer"));
        QCOMPARE(account->AccessLevel, std::int64_t(5));
        const auto login = vault.db().Authenticate(username, "created pass");
        QVERIFY(login.has_value());
        // The new account has to open the vault's existing master key, not one of its own, or it
        // could not read what the others stored.
        QVERIFY(std::ranges::equal(*login->keys->masterKey(), *keys->masterKey()));
        // For "boss" this is the password of the replaced account, which must stop working. For
        // "carol" it is simply a wrong one.
        QVERIFY(!vault.db().Authenticate(username, "before").has_value());
        // The vault outlives the case, so the account is removed to leave the next ones their
        // usual list.
        QVERIFY(vault.db().DeleteUser(username, *keys));
    }

    void createAfterTheSessionEndedShowsNothing() {
        // Kept to compare pointers later: a panel that was built again would have a new list
        // widget.
        const QListWidget* before = accountList();
        create(QStringLiteral("late"), QStringLiteral("late pass"));
        QCOMPARE(ui->loadingText(), QStringLiteral("Deriving key..."));
        // The window is busy, so only a programmatic logout can come between.
        ui->app.ClearMemory();
        // The progress dialog still has to close when the derivation ends, although the session it
        // was started from is gone.
        QTRY_VERIFY_WITH_TIMEOUT(ui->loadingText().isNull(), kTaskTimeoutMs);
        QVERIFY(infoShown().isNull());
        QVERIFY(ui->errorText().isNull());
        // The key was taken before the logout, so the account exists; the screen is left alone.
        QCOMPARE(accountList(), before);
        // Deleting has to succeed, which also confirms that the account was really made.
        QVERIFY(vault.db().DeleteUser("late", *keys));
    }

    // A refused write shows the database's error and keeps what was typed.
    void refusedWriteShowsItsError_data() {
        QTest::addColumn<bool>("reset");
        QTest::newRow("create") << false;
        QTest::newRow("reset") << true;
    }

    void refusedWriteShowsItsError() {
        QFETCH(bool, reset);
        // Between them the two triggers refuse both inserts and updates on users, whichever of the
        // two the action needs. The text given to RAISE is what SQLite reports as the error, and
        // so what the panel should show.
        vault.run(
            "CREATE TRIGGER refuse_accounts BEFORE INSERT ON users "
            "BEGIN SELECT RAISE(ABORT, 'accounts are read-only'); END");
        vault.run(
            "CREATE TRIGGER refuse_passwords BEFORE UPDATE ON users "
            "BEGIN SELECT RAISE(ABORT, 'accounts are read-only'); END");
        const QListWidget* before = accountList();
        if (reset) {
            openResetFor(QStringLiteral("subject"));
            ui->dialog(QStringLiteral("resetPasswordDialog"))
                ->findChild<QLineEdit*>(QStringLiteral("newPasswordEntry"))
                ->setText(QStringLiteral("never stored"));
            QVERIFY(ui->click(QStringLiteral("confirmButton")));
        } else {
            create(QStringLiteral("refused"), QStringLiteral("never stored"));
        }
        // Awaited, because the refusal comes with the write, and the write needs the derived key
        // first.
        QTRY_COMPARE_WITH_TIMEOUT(ui->errorText(), QStringLiteral("accounts are read-only"),
                                  kTaskTimeoutMs);
        QVERIFY(ui->loadingText().isNull());
        QVERIFY(infoShown().isNull());
        QCOMPARE(accountList(), before);
        // The entries checked here belong to the panel itself. A reset types into its own dialog
        // instead, so there is nothing to compare for it.
        if (!reset) {
            QCOMPARE(ui->screenChild<QLineEdit>(QStringLiteral("newUserName"))->text(),
                     QStringLiteral("refused"));
            QCOMPARE(ui->screenChild<QLineEdit>(QStringLiteral("newUserPassword"))->text(),
                     QStringLiteral("never stored"));
        }
        QVERIFY(!stored("refused"));
        // The old password still logs in, so the refused reset left the stored account as it was.
        QVERIFY(vault.db().Authenticate("subject", "old pass").has_value());
    }

    // Save Changes without touching the selects stores what they show for the stored values.
    void editorPreselectsStoredValues_data() {
        // An empty roleShown stands for no selection. The row "auditor", 5 thus expects an empty
        // role select beside "Internal (5)", and the same empty role in the database after saving.
        QTest::addColumn<QString>("role");
        QTest::addColumn<qint64>("level");
        QTest::addColumn<QString>("roleShown");
        QTest::addColumn<QString>("levelShown");
        QTest::addColumn<qint64>("levelSaved");
        QTest::newRow("viewer, 5") << "viewer" << 5LL << "viewer"
                                   << "Internal (5)" << 5LL;
        QTest::newRow("admin, 10") << "admin" << 10LL << "admin"
                                   << "Top Secret (10)" << 10LL;
        QTest::newRow("level 1") << "viewer" << 1LL << "viewer"
                                 << "Public (1)" << 1LL;
        QTest::newRow("level 7") << "viewer" << 7LL << "viewer"
                                 << "Secret (7)" << 7LL;
        // A level without a label of its own is shown as it is and kept.
        QTest::newRow("level 3") << "viewer" << 3LL << "viewer"
                                 << "Level 3" << 3LL;
        QTest::newRow("level 11") << "viewer" << 11LL << "viewer"
                                  << "Level 11" << 11LL;
        QTest::newRow("level -2") << "viewer" << -2LL << "viewer"
                                  << "Level -2" << -2LL;
        QTest::newRow("unknown role") << "auditor" << 5LL << QString() << "Internal (5)" << 5LL;
        // Roles are compared with case: "Admin" matches neither entry and is handled like an
        // unknown role.
        QTest::newRow("Admin is not admin") << "Admin" << 5LL << QString() << "Internal (5)" << 5LL;
    }

    void editorPreselectsStoredValues() {
        QFETCH(QString, role);
        QFETCH(qint64, level);
        QFETCH(QString, roleShown);
        QFETCH(QString, levelShown);
        QFETCH(qint64, levelSaved);
        // The row is written behind the panel's back, so the panel is opened again before the
        // click to work from the new values.
        QVERIFY(vault.db().UpdateUserAccess("subject", role.toStdString(), level, *keys));
        arkwell::ShowUserPanel(ui->app);
        clickAccount(QStringLiteral("subject"));
        QVERIFY(editor());
        QCOMPARE(editor()->windowTitle(), QStringLiteral("Edit User"));
        QCOMPARE(inEditor<QLabel>(QStringLiteral("editUserHeading"))->text(),
                 QStringLiteral("Edit User: subject"));
        auto* roles = inEditor<QComboBox>(QStringLiteral("roleSelect"));
        auto* levels = inEditor<QComboBox>(QStringLiteral("levelSelect"));
        QCOMPARE(roles->placeholderText(), QStringLiteral("(Select one)"));
        QCOMPARE(levels->placeholderText(), QStringLiteral("(Select one)"));
        // Without a selection the index is -1 and the current text is empty, so both have to agree
        // with an empty roleShown.
        QCOMPARE(roles->currentIndex() < 0, roleShown.isEmpty());
        QCOMPARE(roles->currentText(), roleShown);
        QCOMPARE(levels->currentText(), levelShown);

        QVERIFY(ui->click(QStringLiteral("saveUserButton")));
        QVERIFY(!editor());
        const auto saved = stored("subject");
        // Compared with the role shown, not the one stored before: for "viewer" and "admin" these
        // are the same, for an unknown role they are not.
        QCOMPARE(QString::fromStdString(saved->Role), roleShown);
        QCOMPARE(saved->AccessLevel, levelSaved);
        QVERIFY(accountList());
    }

    void saveStoresTheChosenRoleAndLevel() {
        // An earlier case may have left another role or level on subject. Level 5 has a label,
        // which also keeps the level select at its four standard entries.
        QVERIFY(vault.db().UpdateUserAccess("subject", "viewer", 5, *keys));
        clickAccount(QStringLiteral("subject"));
        QCOMPARE(inEditor<QComboBox>(QStringLiteral("roleSelect"))->count(), 2);
        // Four, as no extra entry is needed for a stored level with a label. A level such as 3
        // would make it five.
        QCOMPARE(inEditor<QComboBox>(QStringLiteral("levelSelect"))->count(), 4);
        inEditor<QComboBox>(QStringLiteral("roleSelect"))->setCurrentText(QStringLiteral("admin"));
        // Index 3 is the last of the four labels, "Top Secret (10)", hence the level 10 expected
        // below.
        inEditor<QComboBox>(QStringLiteral("levelSelect"))->setCurrentIndex(3);
        QVERIFY(ui->click(QStringLiteral("saveUserButton")));
        const auto saved = stored("subject");
        QCOMPARE(saved->Role, std::string("admin"));
        QCOMPARE(saved->AccessLevel, std::int64_t(10));
        // Puts subject back to viewer at level 5, the state other cases rely on.
        QVERIFY(vault.db().UpdateUserAccess("subject", "viewer", 5, *keys));
    }

    // The four labels stay as they are; the stored level comes after them until another is
    // picked.
    void anUnlabelledLevelGivesWayToAPickedLabel() {
        QVERIFY(vault.db().UpdateUserAccess("subject", "viewer", 3, *keys));
        arkwell::ShowUserPanel(ui->app);
        clickAccount(QStringLiteral("subject"));
        auto* levels = inEditor<QComboBox>(QStringLiteral("levelSelect"));
        QStringList entries;
        for (int i = 0; i < levels->count(); ++i) entries << levels->itemText(i);
        QCOMPARE(entries, (QStringList{"Public (1)", "Internal (5)", "Secret (7)",
                                       "Top Secret (10)", "Level 3"}));
        levels->setCurrentText(QStringLiteral("Secret (7)"));
        QVERIFY(ui->click(QStringLiteral("saveUserButton")));
        // The select started on "Level 3"; the picked label decides, so 7 is stored and not 3.
        QCOMPARE(stored("subject")->AccessLevel, std::int64_t(7));
        QVERIFY(vault.db().UpdateUserAccess("subject", "viewer", 5, *keys));
    }

    void editorButtonsAndCancel() {
        clickAccount(QStringLiteral("subject"));
        const auto* save = inEditor<QPushButton>(QStringLiteral("saveUserButton"));
        const auto* reset = inEditor<QPushButton>(QStringLiteral("resetPasswordButton"));
        const auto* remove = inEditor<QPushButton>(QStringLiteral("deleteUserButton"));
        QCOMPARE(save->text(), QStringLiteral("Save Changes"));
        QCOMPARE(reset->text(), QStringLiteral("Reset Password"));
        QCOMPARE(remove->text(), QStringLiteral("Delete User"));
        for (const QPushButton* button : {save, reset, remove}) QVERIFY(!button->icon().isNull());
        QCOMPARE(reset->property("importance").toString(), QStringLiteral("warning"));
        QCOMPARE(remove->property("importance").toString(), QStringLiteral("danger"));

        // Leaves the editor without saving, so the stored role has to be the one from before.
        QVERIFY(ui->click(QStringLiteral("dismissButton")));
        QVERIFY(!editor());
        QCOMPARE(stored("subject")->Role, std::string("viewer"));
    }

    void emptyPasswordIsRefused() {
        openResetFor(QStringLiteral("subject"));
        const QDialog* reset = ui->dialog(QStringLiteral("resetPasswordDialog"));
        QCOMPARE(reset->windowTitle(), QStringLiteral("Reset Password for subject"));
        QCOMPARE(
            reset->findChild<QLineEdit*>(QStringLiteral("newPasswordEntry"))->placeholderText(),
            QStringLiteral("New Password"));
        // The entry is left empty on purpose. The refusal shows at once and without a progress
        // dialog, and the reset dialog closes instead of asking again.
        QVERIFY(ui->click(QStringLiteral("confirmButton")));
        QCOMPARE(ui->errorText(), QStringLiteral("Empty Password"));
        QVERIFY(ui->loadingText().isNull());
        QVERIFY(!ui->dialog(QStringLiteral("resetPasswordDialog")));
        QVERIFY(vault.db().Authenticate("subject", "old pass").has_value());
    }

    // The editor closed when the reset dialog opened, and cancelling must not bring it back: the
    // user ends up on the panel.
    void cancelledResetClosesTheEditorToo() {
        openResetFor(QStringLiteral("subject"));
        QVERIFY(ui->click(QStringLiteral("dismissButton")));
        QVERIFY(!ui->dialog(QStringLiteral("resetPasswordDialog")));
        QVERIFY(!editor());
        QVERIFY(ui->loadingText().isNull());
    }

    void resetThenLoginWithTheNewPassword() {
        openResetFor(QStringLiteral("subject"));
        ui->dialog(QStringLiteral("resetPasswordDialog"))
            ->findChild<QLineEdit*>(QStringLiteral("newPasswordEntry"))
            ->setText(QStringLiteral("new pass"));
        QVERIFY(ui->click(QStringLiteral("confirmButton")));
        QCOMPARE(ui->loadingText(), QStringLiteral("Deriving key..."));
        QTRY_COMPARE_WITH_TIMEOUT(infoShown(), QStringLiteral("Success|Password Reset"),
                                  kTaskTimeoutMs);
        // The success message is closed first, then the panel has to be there behind it.
        QVERIFY(ui->closeInfoDialog());
        QVERIFY(accountList());

        QVERIFY(!vault.db().Authenticate("subject", "old pass").has_value());
        const auto login = vault.db().Authenticate("subject", "new pass");
        QVERIFY(login.has_value());
        // A reset changes the password that opens the account, not the key behind it: the master
        // key has to be the same as before, or stored files would be lost to this account.
        QVERIFY(std::ranges::equal(*login->keys->masterKey(), *keys->masterKey()));
        QCOMPARE(login->user.Role, std::string("viewer"));
        // Other cases log in as subject with "old pass", so it is set again through the database.
        QVERIFY(vault.db().ResetUserPassword("subject", "old pass", *keys));
    }

    // The fields hold passwords as UTF-16; no UTF-8 copy outlives the derivation.
    void passwordsLeaveNoUtf8Copy_data() {
        QTest::addColumn<bool>("reset");
        QTest::newRow("create") << false;
        QTest::newRow("reset") << true;
    }

    void passwordsLeaveNoUtf8Copy() {
        // Skips where scanning the process memory does not apply, because a scan without findings
        // would prove nothing there.
        if (!kMemoryScansApply) QSKIP(kNoMemoryScanReason);
        QFETCH(bool, reset);
        // Long and unusual, so that a match in memory can hardly come from anything else. It is
        // pure ASCII: its UTF-8 form has one byte per character, while the UTF-16 text in the
        // entry has a zero byte with each and does not match.
        const QString password = QStringLiteral("Kt7-heron-BASALT-fjord-2291-ember-Lichen-58wq");
        if (reset) {
            openResetFor(QStringLiteral("subject"));
            ui->dialog(QStringLiteral("resetPasswordDialog"))
                ->findChild<QLineEdit*>(QStringLiteral("newPasswordEntry"))
                ->setText(password);
            QVERIFY(ui->click(QStringLiteral("confirmButton")));
        } else {
            create(QStringLiteral("secretive"), password);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!infoShown().isNull(), kTaskTimeoutMs);
        // The message can appear while the background task is still finishing, so the scan waits
        // until its buffers are done with.
        ui::waitForBackgroundWork();
        // The middle: a freed block's first bytes are overwritten by the allocator.
        const bool leftOver = memoryHoldsAscii(QStringView(password).mid(16, 28));
        // Stands after the scan, so that nothing it puts into memory can affect leftOver, and
        // before the check, which means something only if the scan works.
        VERIFY_MEMORY_SCAN_FINDS_SECRETS();
        QVERIFY(!leftOver);
        (void)vault.db().DeleteUser("secretive", *keys);
        // Needed after the reset row. After the create row the password is already this one, and
        // setting it again does no harm to later cases.
        QVERIFY(vault.db().ResetUserPassword("subject", "old pass", *keys));
    }

    void deletionAsksFirst_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("declined") << false;
        QTest::newRow("confirmed") << true;
    }

    void deletionAsksFirst() {
        QFETCH(bool, confirm);
        // Made at chief's own role and level, so the question is asked even for an equal.
        QVERIFY(vault.db().AddUser("doomed", "pass", "admin", 10, *keys));
        arkwell::ShowUserPanel(ui->app);
        clickAccount(QStringLiteral("doomed"));
        QVERIFY(ui->click(QStringLiteral("deleteUserButton")));
        // The editor closes before the question appears, whichever way it is answered.
        QVERIFY(!editor());
        auto* question = ui->dialog<QMessageBox>(QStringLiteral("confirmDeleteDialog"));
        QVERIFY(question);
        QCOMPARE(question->windowTitle(), QStringLiteral("Delete?"));
        QCOMPARE(question->text(), QStringLiteral("Really delete doomed?"));
        question->button(confirm ? QMessageBox::Yes : QMessageBox::No)->click();

        QVERIFY(!ui->dialog(QStringLiteral("confirmDeleteDialog")));
        // Database and list have to agree: after No the account is in both, after Yes in neither.
        QCOMPARE(stored("doomed").has_value(), !confirm);
        QCOMPARE(listedNames().contains(QStringLiteral("doomed")), !confirm);
        (void)vault.db().DeleteUser("doomed", *keys);
    }

    // The select shows every label; those above the administrator's own cannot be chosen, by
    // mouse or keyboard.
    void levelsAboveOneselfAreNotOffered_data() {
        QTest::addColumn<qint64>("ownLevel");
        QTest::addColumn<QStringList>("offered");
        // In ascending order, so what an administrator may grant is a run from the start: level 7
        // gets mid(0, 3), which is Public, Internal and Secret. Level 12 gets no more than level
        // 10, as there is no higher label, and level 0 gets none.
        const QStringList all{"Public (1)", "Internal (5)", "Secret (7)", "Top Secret (10)"};
        QTest::newRow("level 1") << 1LL << all.mid(0, 1);
        QTest::newRow("level 5") << 5LL << all.mid(0, 2);
        QTest::newRow("level 7") << 7LL << all.mid(0, 3);
        QTest::newRow("level 10") << 10LL << all;
        QTest::newRow("level 12") << 12LL << all;
        QTest::newRow("level 0") << 0LL << QStringList();
    }

    void levelsAboveOneselfAreNotOffered() {
        QFETCH(qint64, ownLevel);
        QFETCH(QStringList, offered);
        // Level 1 preselects the first entry, from which the key presses below start, and adds no
        // fifth entry for a level without a label.
        QVERIFY(vault.db().UpdateUserAccess("subject", "viewer", 1, *keys));
        logInAsWardenAt(ownLevel);
        clickAccount(QStringLiteral("subject"));
        auto* levels = inEditor<QComboBox>(QStringLiteral("levelSelect"));
        // A combo box keeps its entries in a QStandardItemModel unless given another model. The
        // cast is needed because the enabled state and the tooltip are read from its items.
        const auto* entries = qobject_cast<const QStandardItemModel*>(levels->model());
        QStringList enabled;
        for (int row = 0; row < levels->count(); ++row) {
            const QStandardItem* entry = entries->item(row);
            if (entry->isEnabled()) {
                enabled << entry->text();
            } else {
                QCOMPARE(entry->toolTip(), QStringLiteral("Above your own level %1").arg(ownLevel));
            }
        }
        QCOMPARE(levels->count(), 4);
        QCOMPARE(enabled, offered);

        levels->setFocus();
        // Four presses are one more than it takes from the first entry to the last, so the
        // selection ends at the highest entry that can be reached. At level 5 the first press goes
        // to "Internal (5)" and the others have no effect.
        for (int step = 0; step < levels->count(); ++step) QTest::keyClick(levels, Qt::Key_Down);
        // For level 0 offered is empty, so value(-1, ...) falls back to "Public (1)": the stored
        // level stays shown although it cannot be chosen.
        QCOMPARE(levels->currentText(), offered.value(offered.size() - 1, "Public (1)"));
        QVERIFY(vault.db().UpdateUserAccess("subject", "viewer", 5, *keys));
    }

    // The refusal names both levels, leaves a row and changes nothing; the editor closes as after
    // any save, and the panel stays as it was.
    void changesAboveOneselfAreRefused_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<qint64>("ownLevel");
        QTest::addColumn<qint64>("topLevel");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("auditRow");
        // Just the role is changed here, but a save grants role and level together: the level
        // stays at 10, and 10 is above 7.
        QTest::newRow("role change at Top Secret")
            << "save" << 7LL << 10LL << "cannot grant level 10 above your own level 7"
            << "USER_EDIT_FAIL|user top, role admin, level 10: above own level 7|warden";
        QTest::newRow("role change at level 12")
            << "save" << 7LL << 12LL << "cannot grant level 12 above your own level 7"
            << "USER_EDIT_FAIL|user top, role admin, level 12: above own level 7|warden";
        QTest::newRow("reset at Top Secret")
            << "reset" << 7LL << 10LL << "cannot grant level 10 above your own level 7"
            << "USER_RESET_FAIL|user top: above own level 7|warden";
        // The panel creates viewers at level 5, so an administrator at level 1 is refused with 5
        // above 1. The value for top plays no part in the refusal and merely has to stay as it is.
        QTest::newRow("create at Internal by level 1")
            << "create" << 1LL << 10LL << "cannot grant level 5 above your own level 1"
            << "USER_CREATE_FAIL|user carol, role viewer, level 5: above own level 1|warden";
    }

    void changesAboveOneselfAreRefused() {
        QFETCH(QString, action);
        QFETCH(qint64, ownLevel);
        QFETCH(qint64, topLevel);
        QFETCH(QString, error);
        QFETCH(QString, auditRow);
        QVERIFY(vault.db().UpdateUserAccess("top", "viewer", topLevel, *keys));
        logInAsWardenAt(ownLevel);
        // Comparing this pointer afterwards shows that the panel was not built again, as it would
        // be after a successful creation.
        const QListWidget* before = accountList();
        if (action == QStringLiteral("save")) {
            clickAccount(QStringLiteral("top"));
            // The level select is left on the stored level, so the refused level is the one the
            // account already has.
            inEditor<QComboBox>(QStringLiteral("roleSelect"))
                ->setCurrentText(QStringLiteral("admin"));
            QVERIFY(ui->click(QStringLiteral("saveUserButton")));
        } else if (action == QStringLiteral("reset")) {
            openResetFor(QStringLiteral("top"));
            ui->dialog(QStringLiteral("resetPasswordDialog"))
                ->findChild<QLineEdit*>(QStringLiteral("newPasswordEntry"))
                ->setText(QStringLiteral("never stored"));
            QVERIFY(ui->click(QStringLiteral("confirmButton")));
        } else {
            create(QStringLiteral("carol"), QStringLiteral("never stored"));
        }
        // Refused before any derivation.
        QVERIFY(ui->loadingText().isNull());
        QCOMPARE(ui->errorText(), error);
        QVERIFY(!editor());
        QVERIFY(infoShown().isNull());
        QCOMPARE(accountList(), before);
        // The newest row has to be the refusal, with warden as the actor. It carries both the
        // level asked for and the administrator's own, except for a reset, which asks for no
        // level.
        QCOMPARE(lastAuditRow(), auditRow);
        const auto top = stored("top");
        QCOMPARE(top->Role, std::string("viewer"));
        QCOMPARE(top->AccessLevel, std::int64_t(topLevel));
        // Proves for the reset row that "never stored" did not replace the password; the other
        // rows do not touch it.
        QVERIFY(vault.db().Authenticate("top", "top pass").has_value());
        QVERIFY(!stored("carol"));
    }

    // The Megakey's administrator reads no account of its own, so only the target's level is
    // looked up; when that fails, nothing is derived or stored.
    void aResetWhoseAccountCannotBeReadIsRefused() {
        openResetFor(QStringLiteral("subject"));
        ui->dialog(QStringLiteral("resetPasswordDialog"))
            ->findChild<QLineEdit*>(QStringLiteral("newPasswordEntry"))
            ->setText(QStringLiteral("never stored"));
        // Renamed after the dialog is open, so that the lookup made on confirming is the one that
        // fails.
        vault.run("ALTER TABLE users RENAME TO users_away");
        QVERIFY(ui->click(QStringLiteral("confirmButton")));
        // Renamed back before the first check, since a failed check would leave the shared vault
        // without its accounts. This relies on the click having done the lookup before it returns.
        vault.run("ALTER TABLE users_away RENAME TO users");
        QVERIFY(ui->loadingText().isNull());
        // Checks for the table's name alone, not for the database's full wording.
        QVERIFY(ui->errorText().contains(QStringLiteral("users")));
        // The audit log is a table of its own, so the refusal can be recorded while the accounts
        // cannot be read. The row gives no level, as none could be looked up.
        QCOMPARE(lastAuditRow(), QStringLiteral("USER_RESET_FAIL|user subject|chief"));
        QVERIFY(vault.db().Authenticate("subject", "old pass").has_value());
    }

    // Lowering to one's own level or below, and deleting at any level, stay allowed.
    void changesWithinOneselfGoThrough_data() {
        QTest::addColumn<bool>("remove");
        QTest::newRow("lower Top Secret to Secret") << false;
        QTest::newRow("delete Top Secret") << true;
    }

    void changesWithinOneselfGoThrough() {
        QFETCH(bool, remove);
        // Starts above warden's level of 7, so both rows act on an account that stands higher than
        // the administrator.
        QVERIFY(vault.db().AddUser("doomed", "pass", "viewer", 10, *keys));
        logInAsWardenAt(7);
        clickAccount(QStringLiteral("doomed"));
        if (remove) {
            QVERIFY(ui->click(QStringLiteral("deleteUserButton")));
            ui->dialog<QMessageBox>(QStringLiteral("confirmDeleteDialog"))
                ->button(QMessageBox::Yes)
                ->click();
            QVERIFY(!stored("doomed"));
            // A deletion grants nothing, so the level of 10 does not stand in its way.
            QCOMPARE(lastAuditRow(), QStringLiteral("USER_DELETE|user doomed|warden"));
        } else {
            // What counts is the level to be stored, not the one before: 7 is not above warden's
            // 7, although the account comes from 10.
            inEditor<QComboBox>(QStringLiteral("levelSelect"))
                ->setCurrentText(QStringLiteral("Secret (7)"));
            QVERIFY(ui->click(QStringLiteral("saveUserButton")));
            QCOMPARE(stored("doomed")->AccessLevel, std::int64_t(7));
            QCOMPARE(lastAuditRow(),
                     QStringLiteral("USER_EDIT|user doomed, role viewer, level 7|warden"));
        }
        QVERIFY(ui->errorText().isNull());
        (void)vault.db().DeleteUser("doomed", *keys);
    }

    // A login's level is no licence: lowered since, the administrator grants nothing at the old
    // one.
    void aLoweredAdministratorGrantsNothingAtItsFormerLevel() {
        QVERIFY(vault.db().UpdateUserAccess("subject", "viewer", 5, *keys));
        logInAsWardenAt(7);
        clickAccount(QStringLiteral("subject"));
        // Lowered while the editor is open. The session's user still says 7, and "Secret (7)" was
        // enabled when the editor was built, so the refusal has to come from reading the account
        // again on saving.
        QVERIFY(vault.db().UpdateUserAccess("warden", "admin", 5, *keys));
        inEditor<QComboBox>(QStringLiteral("levelSelect"))
            ->setCurrentText(QStringLiteral("Secret (7)"));
        QVERIFY(ui->click(QStringLiteral("saveUserButton")));
        // Takes the title, the part before the first bar, and leaves the message's wording open.
        QCOMPARE(infoShown().section(QLatin1Char('|'), 0, 0), QStringLiteral("Access Changed"));
        // Still 5: the 7 that was picked has not been stored.
        QCOMPARE(stored("subject")->AccessLevel, std::int64_t(5));
    }

    void backLeavesThePanelAndKeepsTheSession() {
        QVERIFY(ui->click(QStringLiteral("backToDashboardButton")));
        QVERIFY(!ui->screenChild(QStringLiteral("userPanelTitle")));
        QCOMPARE(ui->window.centralWidget()->objectName(), QStringLiteral("dashboard"));
        QCOMPARE(ui->app.CurrentUser->Username, std::string("chief"));
        // Going back is no logout: the user and the keys stay in place for the dashboard.
        QVERIFY(ui->app.Keys.isSet());
    }

    void onlyAnAdministratorGetsThePanel() {
        // Replaces the session init() set up while chief's panel is still on screen, so the next
        // call has to take that panel away as well as refuse a new one.
        logInAs({"subject", "viewer", 5});
        arkwell::ShowUserPanel(ui->app);
        QVERIFY(!ui->screenChild(QStringLiteral("userPanelTitle")));
    }
};

ARK_QTEST_MAIN(UserPanelTest)
#include "user_panel_test.moc"
