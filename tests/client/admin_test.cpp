/*
 * Tests the client's administration screen and its file deletion through the visible controls. A
 * test signs in, fills the form or picks a row, presses a button and reads the message shown, then
 * often asks the vault itself whether the change took place. The helpers at the end of the class
 * open the screen, find its controls and look up users and files in the vault. For refusals the
 * client's own role is set to "admin", while the account signed in remains a viewer.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSplitter>
#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>

#include "client/admin_screen.h"
#include "client_test_case.h"
#include "client_ui.h"
#include "qtest_suite.h"
#include "remote_vault.h"

// User administration and file deletion against a real tunnel: what the server confirms is shown
// as done, what it refuses as an error.
class AdminTest : public ClientTestCase {
    Q_OBJECT

  protected:
    // carol's level 3 is one without a label. The form tests depend on that, and the refusal test
    // expects to find the level unchanged.
    void prepareVault(RemoteVault& vault) override {
        vault.addUser(QStringLiteral("carol"), QStringLiteral("viewer"), 3);
    }

  private slots:
    void selectingAUserFillsTheForm() {
        enterAdmin(QStringLiteral("admin"));
        QStringList names;
        for (int row = 0; row < userList()->count(); ++row) names << userList()->item(row)->text();
        QVERIFY(names.contains(QStringLiteral("carol")));
        // Typed before the selection, so that the empty field below shows that selecting a user
        // clears it. Starting from an empty field would prove nothing.
        entry(QStringLiteral("userPassword"))->setText(QStringLiteral("typed"));
        select(QStringLiteral("carol"));
        QCOMPARE(entry(QStringLiteral("userName"))->text(), QStringLiteral("carol"));
        QCOMPARE(entry(QStringLiteral("userPassword"))->text(), QString());
        QCOMPARE(combo(QStringLiteral("roleSelect"))->currentText(), QStringLiteral("viewer"));
        // Level 3 has no label: it is shown as it is, after the four labels.
        QCOMPARE(combo(QStringLiteral("levelSelect"))->currentText(), QStringLiteral("Level 3"));
    }

    // Saved without another choice, an unlabelled level stays; the entry goes with the next
    // user selected.
    void anUnlabelledLevelIsKeptUnlessAnotherIsPicked() {
        vault_->addUser(QStringLiteral("gina"), QStringLiteral("viewer"), 7);
        enterAdmin(QStringLiteral("admin"));
        select(QStringLiteral("carol"));
        // The four labelled levels and the added "Level 3" make five. Selecting gina, whose level
        // 7 has a label, brings the count back to four.
        QCOMPARE(combo(QStringLiteral("levelSelect"))->count(), 5);
        QVERIFY(ui_->click(QStringLiteral("saveUserButton")));
        QCOMPARE(ui_->infoText(), QStringLiteral("Saved: User saved successfully."));
        QVERIFY(ui_->closeInfo());
        // Read from the vault, not from the form: the save must have sent 3 and not the nearest
        // labelled level.
        QCOMPARE(user("carol")->AccessLevel, 3);

        select(QStringLiteral("gina"));
        QCOMPARE(combo(QStringLiteral("levelSelect"))->currentText(), QStringLiteral("Secret (7)"));
        QCOMPARE(combo(QStringLiteral("levelSelect"))->count(), 4);
    }

    // A filled password field makes the save button add a user; with the field empty the same
    // button updates an existing one, as in the next test.
    void saveWithPasswordAddsAUser() {
        enterAdmin(QStringLiteral("admin"));
        entry(QStringLiteral("userName"))->setText(QStringLiteral("dave"));
        entry(QStringLiteral("userPassword"))->setText(QStringLiteral("dave's password"));
        combo(QStringLiteral("roleSelect"))->setCurrentText(QStringLiteral("admin"));
        combo(QStringLiteral("levelSelect"))->setCurrentText(QStringLiteral("Secret (7)"));
        QVERIFY(ui_->click(QStringLiteral("saveUserButton")));
        QCOMPARE(ui_->infoText(), QStringLiteral("Saved: User saved successfully."));
        // The message alone would not show that the role and level arrived, so the stored user is
        // checked too, and then the list for exactly one new row.
        const auto dave = user("dave");
        QVERIFY(dave);
        QCOMPARE(dave->Role, std::string("admin"));
        QCOMPARE(dave->AccessLevel, 7);
        QVERIFY(userList()->findItems(QStringLiteral("dave"), Qt::MatchExactly).size() == 1);
    }

    // Selecting erin leaves the password empty, so the save changes only her role and level.
    void saveWithoutPasswordUpdatesRoleAndLevel() {
        vault_->addUser(QStringLiteral("erin"), QStringLiteral("viewer"), 5);
        enterAdmin(QStringLiteral("admin"));
        select(QStringLiteral("erin"));
        combo(QStringLiteral("roleSelect"))->setCurrentText(QStringLiteral("admin"));
        combo(QStringLiteral("levelSelect"))->setCurrentText(QStringLiteral("Top Secret (10)"));
        QVERIFY(ui_->click(QStringLiteral("saveUserButton")));
        QCOMPARE(ui_->infoText(), QStringLiteral("Saved: User saved successfully."));
        QCOMPARE(user("erin")->Role, std::string("admin"));
        QCOMPARE(user("erin")->AccessLevel, 10);
    }

    // The first press, with the field empty as selecting carol left it, ends in an error and not
    // in "Sent". Once that dialog is closed and a password typed, the same button goes through.
    void resetNeedsAPassword() {
        enterAdmin(QStringLiteral("admin"));
        select(QStringLiteral("carol"));
        QVERIFY(ui_->click(QStringLiteral("resetPasswordButton")));
        QCOMPARE(ui_->errorText(), QStringLiteral("Enter new password first"));
        QVERIFY(ui_->closeErrorDialog());
        entry(QStringLiteral("userPassword"))->setText(QStringLiteral("fresh password"));
        QVERIFY(ui_->click(QStringLiteral("resetPasswordButton")));
        QCOMPARE(ui_->infoText(), QStringLiteral("Sent: Reset command sent."));
    }

    void deleteAsksAndRemoves() {
        vault_->addUser(QStringLiteral("frank"), QStringLiteral("viewer"), 1);
        enterAdmin(QStringLiteral("admin"));
        select(QStringLiteral("frank"));
        QVERIFY(ui_->click(QStringLiteral("deleteUserButton")));
        QCOMPARE(ui_->question(), QStringLiteral("Delete?: Delete user frank?"));
        QVERIFY(ui_->answer(QMessageBox::Yes));
        QCOMPARE(ui_->infoText(), QStringLiteral("Sent: Delete command sent."));
        // The deletion has to show in three places: the user is gone from the vault, the form no
        // longer holds the name, and the list has no such row.
        QVERIFY(!user("frank"));
        QCOMPARE(entry(QStringLiteral("userName"))->text(), QString());
        QVERIFY(userList()->findItems(QStringLiteral("frank"), Qt::MatchExactly).isEmpty());
    }

    void backToFilesShowsTheBrowser() {
        enterAdmin(QStringLiteral("admin"));
        QVERIFY(ui_->click(QStringLiteral("backToFilesButton")));
        QTRY_VERIFY(ui_->files());
    }

    // A user the server does not take for an administrator, with the controls shown anyway.
    void everyRefusalIsShownAsAnError_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("confirm");
        // The row names are the requests expected to be refused. The first two use the same button
        // and differ only in the password, which decides between adding and updating. Only
        // deletion asks a question first, hence its confirm flag.
        QTest::newRow("add_user") << "saveUserButton"
                                  << "new password" << false;
        QTest::newRow("update_user") << "saveUserButton"
                                     << "" << false;
        QTest::newRow("reset_password") << "resetPasswordButton"
                                        << "new password" << false;
        QTest::newRow("delete_user") << "deleteUserButton"
                                     << "" << true;
    }
    void everyRefusalIsShownAsAnError() {
        QFETCH(QString, button);
        QFETCH(QString, password);
        QFETCH(bool, confirm);
        QVERIFY(enter(QStringLiteral("viewer")));
        ui_->app.MyRole = "admin";
        // The browser was built before the role was forced, so it has no settings action.
        client::showAdmin(ui_->app);
        // The user list is refused as well.
        QVERIFY(!ui_->errorText().isEmpty());
        // Closed here so that the error read after the click comes from the button under test and
        // not from the refused list.
        QVERIFY(ui_->closeErrorDialog());
        // The name is typed in because the list was refused, which leaves no row for select() to
        // find.
        entry(QStringLiteral("userName"))->setText(QStringLiteral("carol"));
        entry(QStringLiteral("userPassword"))->setText(password);
        QVERIFY(ui_->click(button));
        if (confirm) QVERIFY(ui_->answer(QMessageBox::Yes));
        QVERIFY(!ui_->errorText().isEmpty());
        // A refusal must not also be reported as done, so an error and no information message are
        // both required.
        QCOMPARE(ui_->infoText(), QString());
        QVERIFY(user("carol"));
        QCOMPARE(user("carol")->AccessLevel, 3);
    }

    void refusedFileDeletionIsShownAsAnError() {
        vault_->storeFile(QStringLiteral("kept.txt"), "kept", 1);
        QVERIFY(enter(QStringLiteral("viewer")));
        // Changes only what the client believes about itself; the session was opened as viewer,
        // and the deletion is still refused.
        ui_->app.MyRole = "admin";
        QVERIFY(ui_->trigger(QStringLiteral("refreshAction")));
        QVERIFY(ui_->tapRow(QStringLiteral("kept.txt")));
        QTRY_VERIFY(ui_->click(QStringLiteral("deleteFileButton")));
        QCOMPARE(ui_->question(), QStringLiteral("Delete?: Permanently delete this file?"));
        QVERIFY(ui_->answer(QMessageBox::Yes));
        QVERIFY(!ui_->errorText().isEmpty());
        QCOMPARE(ui_->infoText(), QString());
        // The file's entry must still be in the vault after the refusal, whatever the client
        // shows.
        QCOMPARE(catalogued("kept.txt"), true);
    }

    void confirmedFileDeletionRemovesTheFile() {
        vault_->storeFile(QStringLiteral("gone.txt"), "gone", 1);
        QVERIFY(enter(QStringLiteral("admin")));
        QVERIFY(ui_->tapRow(QStringLiteral("gone.txt")));
        QTRY_VERIFY(ui_->click(QStringLiteral("deleteFileButton")));
        QVERIFY(ui_->answer(QMessageBox::Yes));
        QCOMPARE(ui_->infoText(), QStringLiteral("Deleted: File removed."));
        QCOMPARE(catalogued("gone.txt"), false);
        // The dialog stays open until "Close".
        QVERIFY(ui_->dialog(QStringLiteral("fileActionsDialog")));
    }

  private:
    // Signs in and opens the screen through the settings action, as a user would. Waiting for the
    // user list matters because callers use it at once, and the empty error text shows that
    // opening the screen met no refusal.
    void enterAdmin(const QString& user) {
        QVERIFY(enter(user));
        QVERIFY(ui_->trigger(QStringLiteral("settingsAction")));
        QTRY_VERIFY(userList());
        QCOMPARE(ui_->errorText(), QString());
    }

    // Looked up anew on each call, as are the fields below, so no test keeps a pointer to a widget
    // that a change of screen may have deleted.
    QListWidget* userList() const {
        return ui_->screenChild<QListWidget>(QStringLiteral("userList"));
    }
    QLineEdit* entry(const QString& name) const { return ui_->screenChild<QLineEdit>(name); }
    QComboBox* combo(const QString& name) const { return ui_->screenChild<QComboBox>(name); }

    // Needs exactly one row with this name, so a missing or doubled user fails here and not in a
    // later check. Making the row current is what fills the form.
    void select(const QString& name) {
        const auto found = userList()->findItems(name, Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        userList()->setCurrentItem(found.front());
    }

    // Asks the vault on each call, so the result reflects what has been saved by then. The user is
    // returned as a copy, and an unknown name gives nullopt, which the deletion test takes as
    // proof of removal.
    std::optional<ark::User> user(std::string_view name) {
        for (const ark::User& candidate : vault_->users()) {
            if (candidate.Username == name) return candidate;
        }
        return std::nullopt;
    }

    bool catalogued(std::string_view name) {
        // Kept in a local variable so that begin() and end() belong to the same list; two separate
        // calls could give iterators of two different ones. An empty catalogue gives false.
        const auto files = vault_->files();
        return std::any_of(files.begin(), files.end(), [name](const ark::FileRecord& file) {
            return file.OriginalName == name;
        });
    }
};

ARK_QTEST_MAIN(AdminTest)
#include "admin_test.moc"
