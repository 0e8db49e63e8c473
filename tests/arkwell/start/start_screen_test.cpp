/*
 * Checks which screen a vault opens with, and that a vault left without administrators can be
 * brought back. The first test runs a table of preparations on new vaults: setup appears while
 * there is neither an administrator nor a Megakey, and the mode menu in the other cases. The
 * second plays the whole recovery through the widgets, from the menu to the login of a newly made
 * administrator. Both finish preparing the database before the window is created, so that the
 * start screen sees the final state.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <functional>

#include "arkwell/start/start_screen.h"
#include "arkwell/users/user_panel.h"
#include "core/crypto/crypto.h"
#include "qtest_suite.h"
#include "test_support.h"

namespace {

using Prepare = std::function<void(ark::DBManager&)>;

// Sets the vault up for "chief"; returns the keys its Megakey opens.
ark::VaultKeys::Snapshot setUp(ark::DBManager& db) {
    // Failures end the program through qFatal: this helper must return keys, so QVERIFY, which
    // leaves with a plain return, does not fit.
    auto megakey = db.SetupFirstAdminWithMegakey("chief", "chief pass");
    if (!megakey) qFatal("setup failed");
    auto keys = db.RecoverWithMegakey(*megakey);
    if (!keys) qFatal("recovery failed");
    return *keys;
}

}  // namespace

// Lets a column of the test table hold a function. The macro must stand at global scope, outside
// the namespace above.
Q_DECLARE_METATYPE(Prepare)

class StartScreenTest : public QObject {
    Q_OBJECT

    static QComboBox* modeSelect(const TestUi& ui) {
        // Null when the mode menu is not the current screen; the tests use that to tell the
        // screens apart.
        return ui.screenChild<QComboBox>(QStringLiteral("modeSelect"));
    }

  private slots:
    void firstScreen_data() {
        QTest::addColumn<Prepare>("prepare");
        QTest::addColumn<bool>("menu");
        QTest::newRow("never set up") << Prepare([](ark::DBManager&) {}) << false;
        QTest::newRow("viewers only, no Megakey") << Prepare([](ark::DBManager& db) {
            // A made-up master key is enough to add an account without running setup, so this
            // vault has a user but neither an administrator nor a Megakey.
            const auto keys = ark::MasterKeyOnly(ark::GenerateSecretBytes(ark::kKeySize));
            if (!db.AddUser("reader", "pass", "viewer", 5, *keys)) qFatal("AddUser failed");
        }) << false;
        QTest::newRow("set up") << Prepare(setUp) << true;
        // Setup would refuse these (the Megakey exists): the menu keeps recovery in reach.
        QTest::newRow("every administrator deleted") << Prepare([](ark::DBManager& db) {
            const auto keys = setUp(db);
            if (!db.DeleteUser("chief", *keys)) qFatal("DeleteUser failed");
        }) << true;
        QTest::newRow("every administrator demoted") << Prepare([](ark::DBManager& db) {
            const auto keys = setUp(db);
            if (!db.UpdateUserAccess("chief", "viewer", 5, *keys))
                qFatal("UpdateUserAccess failed");
        }) << true;
    }

    void firstScreen() {
        QFETCH(Prepare, prepare);
        QFETCH(bool, menu);
        TestVault vault;
        prepare(vault.db());
        TestUi ui(vault.db());
        arkwell::showStartScreen(ui.app);
        // Both screens are checked against the one flag, so showing both or neither fails as well.
        QCOMPARE(modeSelect(ui) != nullptr, menu);
        QCOMPARE(ui.screenChild(QStringLiteral("initializeButton")) != nullptr, !menu);
    }

    // The whole way back from a vault without administrators: the menu, the server console and
    // back, the Megakey recovery, a new account made administrator in the panel, its login.
    void recoveryMakesANewAdministrator() {
        TestVault vault;
        auto megakey = vault.db().SetupFirstAdminWithMegakey("chief", "chief pass");
        QVERIFY(megakey.has_value());
        const QString megakeyPath = vault.path(QStringLiteral("recovery_megakey.bin"));
        writeFile(megakeyPath, QByteArray(reinterpret_cast<const char*>(megakey->data()),
                                          qsizetype(megakey->size())));
        const auto keys = vault.db().RecoverWithMegakey(*megakey);
        QVERIFY(keys.has_value());
        QVERIFY(vault.db().DeleteUser("chief", **keys));

        TestUi ui(vault.db());
        arkwell::showStartScreen(ui.app);
        // Choosing the entry is enough to open its screen; there is no button to press.
        modeSelect(ui)->setCurrentText(QStringLiteral("Ostrel Server"));
        QVERIFY(ui.click(QStringLiteral("backToMainMenuButton")));
        // The console stops its services in the background before the menu returns.
        QTRY_VERIFY_WITH_TIMEOUT(modeSelect(ui) != nullptr, kTaskTimeoutMs);
        modeSelect(ui)->setCurrentText(QStringLiteral("Desktop GUI"));
        QVERIFY(ui.click(QStringLiteral("recoveryButton")));
        ui.picker->answerNext(megakeyPath);
        QVERIFY(ui.click(QStringLiteral("loadMegakeyButton")));
        QTRY_VERIFY_WITH_TIMEOUT(ui.app.CurrentUser.has_value(), kTaskTimeoutMs);
        // No account has this name, as the deleted "chief" was the only one; it comes from the
        // recovery itself.
        QCOMPARE(ui.app.CurrentUser->Username, std::string("admin"));

        arkwell::ShowUserPanel(ui.app);
        ui.screenChild<QLineEdit>(QStringLiteral("newUserName"))->setText(QStringLiteral("boss"));
        ui.screenChild<QLineEdit>(QStringLiteral("newUserPassword"))
            ->setText(QStringLiteral("boss pass"));
        QVERIFY(ui.click(QStringLiteral("createUserButton")));
        QTRY_VERIFY_WITH_TIMEOUT(ui.dialog(QStringLiteral("infoDialog")), kTaskTimeoutMs);
        QVERIFY(ui.closeInfoDialog());

        auto* accounts = ui.screenChild<QListWidget>(QStringLiteral("userList"));
        // value(0) gives null for an empty result, where indexing would be out of range, so the
        // check below can report a missing account.
        const QListWidgetItem* boss =
            accounts->findItems(QStringLiteral("boss"), Qt::MatchExactly).value(0);
        QVERIFY(boss);
        // Item rectangles are relative to the viewport, so the click has to go there and not to
        // the list widget.
        QTest::mouseClick(accounts->viewport(), Qt::LeftButton, {},
                          accounts->visualItemRect(boss).center());
        QDialog* editor = ui.dialog(QStringLiteral("editUserDialog"));
        QVERIFY(editor);
        editor->findChild<QComboBox*>(QStringLiteral("roleSelect"))
            ->setCurrentText(QStringLiteral("admin"));
        editor->findChild<QComboBox*>(QStringLiteral("levelSelect"))
            ->setCurrentText(QStringLiteral("Top Secret (10)"));
        QVERIFY(ui.click(QStringLiteral("saveUserButton")));
        QVERIFY(vault.db().HasAdmin());

        // Logged out, the new administrator logs in through the login screen.
        ui.app.ClearMemory();
        arkwell::showStartScreen(ui.app);
        modeSelect(ui)->setCurrentText(QStringLiteral("Desktop GUI"));
        ui.screenChild<QLineEdit>(QStringLiteral("loginUsername"))->setText(QStringLiteral("boss"));
        ui.screenChild<QLineEdit>(QStringLiteral("loginPassword"))
            ->setText(QStringLiteral("boss pass"));
        QVERIFY(ui.click(QStringLiteral("unlockButton")));
        QTRY_VERIFY_WITH_TIMEOUT(ui.app.CurrentUser.has_value(), kTaskTimeoutMs);
        // Checked by name, because a user left over from the recovery would also have ended the
        // wait above.
        QCOMPARE(ui.app.CurrentUser->Username, std::string("boss"));
        QCOMPARE(ui.app.CurrentUser->Role, std::string("admin"));
        QCOMPARE(ui.app.CurrentUser->AccessLevel, std::int64_t(10));
        QVERIFY(ui.errorText().isNull());
    }
};

ARK_QTEST_MAIN(StartScreenTest)
#include "start_screen_test.moc"
