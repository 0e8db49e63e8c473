/*
 * Walks through the first run of a vault: filling in the setup form, receiving the Megakey, saving
 * it or going on without it, and logging in. Each test gets its own vault and window, because a
 * setup that succeeds cannot be repeated on the same vault. The shared helper submits the form and
 * returns once the progress dialog is gone, whether setup worked or was refused; the test then
 * looks for the Megakey dialog or an error. Results are checked on the screen, on disk and in the
 * database, and one test searches the process memory for the password.
 */
#include <sys/stat.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "arkwell/start/setup_screen.h"
#include "qtest_suite.h"
#include "test_support.h"
#include "ui_common/ui_thread.h"

namespace {

// Returns 0 if the file cannot be examined, so a missing key file fails the comparison with 0600.
// The mask keeps the special bits too: a setuid file would show as 04600 and not pass.
mode_t keyFileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

}  // namespace

class SetupScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestVault> vault;
    std::unique_ptr<TestUi> ui;
    QTemporaryDir keyFolder;  // outside the vault

    // Fills the setup form, presses "Initialize" and waits for the progress dialog to go.
    void initialize(const QString& name, const QString& password) {
        arkwell::ShowSetup(ui->app);
        ui->screenChild<QLineEdit>(QStringLiteral("setupUsername"))->setText(name);
        ui->screenChild<QLineEdit>(QStringLiteral("setupPassword"))->setText(password);
        QVERIFY(ui->click(QStringLiteral("initializeButton")));
        // Read without waiting: the progress dialog must be open by the time the click returns, or
        // the wait below would end before setup had begun.
        QCOMPARE(ui->loadingText(), QStringLiteral("Generating..."));
        QTRY_VERIFY_WITH_TIMEOUT(ui->loadingText().isNull(), kTaskTimeoutMs);
    }

    [[nodiscard]] bool onLoginScreen() const {
        return ui->screenChild(QStringLiteral("loginUsername")) != nullptr;
    }

  private slots:
    void init() {
        vault = std::make_unique<TestVault>();
        ui = std::make_unique<TestUi>(vault->db());
    }

    void cleanup() {
        // The window works on the database inside the vault, so it has to go first.
        ui.reset();
        vault.reset();
    }

    void formStartsWithAdminAndAnEmptyPasswordAndIgnoresEnter() {
        arkwell::ShowSetup(ui->app);
        auto* name = ui->screenChild<QLineEdit>(QStringLiteral("setupUsername"));
        auto* password = ui->screenChild<QLineEdit>(QStringLiteral("setupPassword"));
        QCOMPARE(name->text(), QStringLiteral("admin"));
        QVERIFY(password->text().isEmpty());
        QVERIFY(password->placeholderText().isEmpty());
        QCOMPARE(password->echoMode(), QLineEdit::Password);

        // With the name preset, a password completes the form. Setup could therefore start now,
        // and only the ignored Enter keeps the vault without an administrator.
        password->setText(QStringLiteral("pw"));
        QTest::keyClick(name, Qt::Key_Return);
        QTest::keyClick(password, Qt::Key_Return);
        QVERIFY(ui->loadingText().isNull());
        QVERIFY(!vault->db().HasAdmin());
    }

    // The whole first run: the Megakey is saved owner-only, then its administrator logs in.
    void setupSaveAndLogin() {
        initialize(QStringLiteral("admin"), QStringLiteral("first pass"));
        // A failed check inside initialize() returns from the helper alone, so the test has to
        // stop itself here.
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(ui->errorText().isNull());
        QDialog* result = ui->dialog(QStringLiteral("megakeyDialog"));
        QVERIFY(result);
        QCOMPARE(result->windowTitle(), QStringLiteral("Saved"));
        QVERIFY(result->isModal());

        // Cancelling the save dialog changes nothing.
        ui->picker->answerNext(std::nullopt);
        QVERIFY(ui->click(QStringLiteral("saveKeyButton")));
        QVERIFY(ui->dialog(QStringLiteral("megakeyDialog")));
        QVERIFY(ui->screenChild(QStringLiteral("initializeButton")));

        // A folder that does not exist: the error shows and the key can still be saved.
        const QString badPath = keyFolder.filePath(QStringLiteral("missing/megakey.bin"));
        ui->picker->answerNext(badPath);
        QVERIFY(ui->click(QStringLiteral("saveKeyButton")));
        // No waiting here: the file is written during the click, so the outcome is known when it
        // returns.
        QVERIFY(ui->errorText().contains(QStringLiteral("No such file or directory")));
        QVERIFY(!QFileInfo::exists(badPath));
        QVERIFY(ui->closeErrorDialog());
        QVERIFY(ui->dialog(QStringLiteral("megakeyDialog")));
        QVERIFY(ui->screenChild(QStringLiteral("initializeButton")));

        // Enter presses "Save Key".
        const QString keyPath = keyFolder.filePath(QStringLiteral("recovery_megakey.bin"));
        ui->picker->answerNext(keyPath);
        QTest::keyClick(result, Qt::Key_Return);
        QVERIFY(ui->errorText().isNull());
        QVERIFY(!ui->dialog(QStringLiteral("confirmDialog")));
        QCOMPARE(QFileInfo(keyPath).size(), qint64(ark::kMegakeySize));
        QCOMPARE(keyFileMode(keyPath), mode_t(0600));
        QVERIFY(onLoginScreen());
        QVERIFY(ui->dialog(QStringLiteral("megakeyDialog")));  // stays until "OK"
        QCOMPARE(ui->visible<QLabel>(QStringLiteral("megakeySavedLabel"))->text(),
                 QStringLiteral("Megakey saved to ") + keyPath);
        // One request for each attempt: cancelled, missing folder, saved. The next line builds a
        // list of three home folders, so each request must have named that folder.
        QCOMPARE(ui->picker->requests(), QStringList({"save", "save", "save"}));
        QCOMPARE(ui->picker->saveFolders(), QStringList(3, QDir::homePath()));

        QVERIFY(ui->click(QStringLiteral("okButton")));
        QTRY_VERIFY(!ui->dialog(QStringLiteral("megakeyDialog")));
        QVERIFY(!ui->dialog(QStringLiteral("confirmDialog")));
        QVERIFY(onLoginScreen());

        ui->screenChild<QLineEdit>(QStringLiteral("loginUsername"))->setText("admin");
        auto* password = ui->screenChild<QLineEdit>(QStringLiteral("loginPassword"));
        password->setText(QStringLiteral("first pass"));
        QTest::keyClick(password, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(ui->screenChild(QStringLiteral("statusLabel")), kTaskTimeoutMs);
        QVERIFY(ui->app.CurrentUser.has_value());
        QCOMPARE(ui->app.CurrentUser->Username, std::string("admin"));
        QCOMPARE(ui->app.CurrentUser->Role, std::string("admin"));
        QCOMPARE(ui->app.CurrentUser->AccessLevel, std::int64_t(10));
        // The full log of the run: neither the setup nor saving the key adds a row, only the login
        // does.
        QCOMPARE(vault->auditRows(), QStringList{"LOGIN|Success|admin"});

        // The saved file is the vault's Megakey: it opens the same master key.
        QFile keyFile(keyPath);
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        const QByteArray megakey = keyFile.readAll();
        const auto recovered = vault->db().RecoverWithMegakey(
            {reinterpret_cast<const std::uint8_t*>(megakey.constData()),
             static_cast<std::size_t>(megakey.size())});
        QVERIFY(recovered.has_value());
        // RecoverWithMegakey wraps a snapshot in a result, hence two dereferences before the key.
        // Equal bytes show that the file on disk, and not just the key in memory, opens this
        // vault.
        QVERIFY(
            std::ranges::equal(*ui->app.Keys.snapshot()->masterKey(), *(*recovered)->masterKey()));
    }

    void doneLeadsToLoginWithoutSavingAndKeepsTheChosenName() {
        // A name other than the form's preset "admin" shows that the typed one is stored.
        initialize(QStringLiteral("chief"), QStringLiteral("pw"));
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(ui->click(QStringLiteral("doneButton")));
        QVERIFY(onLoginScreen());
        QVERIFY(ui->dialog(QStringLiteral("megakeyDialog")));
        QVERIFY(ui->picker->requests().isEmpty());

        const auto users = vault->db().GetUsers();
        QVERIFY(users.has_value());
        QCOMPARE(users->size(), std::size_t(1));
        QCOMPARE(users->front().Username, std::string("chief"));
        QCOMPARE(users->front().Role, std::string("admin"));
        QCOMPARE(users->front().AccessLevel, std::int64_t(10));
    }

    // The field holds the password as UTF-16; no UTF-8 copy of it outlives the setup.
    void setupLeavesNoCopyOfThePassword() {
        if (!kMemoryScansApply) QSKIP(kNoMemoryScanReason);
        // Long and distinctive, so that a hit is no chance match. The scan uses characters 16 to
        // 43 of the 49, which leaves out the start and the last five.
        const QString password =
            QStringLiteral("Vq2-marlin-OBSIDIAN-tundra-7730-quill-Fennel-41kp");
        initialize(QStringLiteral("admin"), password);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(ui->dialog(QStringLiteral("megakeyDialog")));
        // The background task may hold its own copy of the password until it ends, which a scan
        // started sooner would find.
        ui::waitForBackgroundWork();
        // The middle: a freed block's first bytes are overwritten by the allocator.
        const bool leftOver = memoryHoldsAscii(QStringView(password).mid(16, 28));
        VERIFY_MEMORY_SCAN_FINDS_SECRETS();
        QVERIFY(!leftOver);
    }

    // A vault that is already set up keeps its administrator and its Megakey wrapping.
    void secondSetupIsRefused() {
        QVERIFY(vault->db().SetupFirstAdminWithMegakey("admin", "original").has_value());
        initialize(QStringLiteral("admin"), QStringLiteral("intruder"));
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(ui->errorText(), QStringLiteral("the vault already has an administrator"));
        QVERIFY(!ui->dialog(QStringLiteral("megakeyDialog")));
        QVERIFY(ui->screenChild(QStringLiteral("initializeButton")));
        // The refusal has to leave the account alone: had it been overwritten, the second password
        // would now log in.
        QVERIFY(!vault->db().Authenticate("admin", "intruder").has_value());
    }

    void setupAfterTheAdministratorsWereDeletedIsRefusedForTheMegakey() {
        const auto megakey = vault->db().SetupFirstAdminWithMegakey("admin", "original");
        QVERIFY(megakey.has_value());
        const auto keys = vault->db().RecoverWithMegakey(*megakey);
        QVERIFY(keys.has_value());
        // Removes the only administrator but leaves the Megakey, so the refusal below has to come
        // from the Megakey and not from an existing account.
        QVERIFY(vault->db().DeleteUser("admin", **keys).has_value());
        initialize(QStringLiteral("admin"), QStringLiteral("new"));
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(ui->errorText(), QStringLiteral("the vault already has a Megakey"));
        QVERIFY(!ui->dialog(QStringLiteral("megakeyDialog")));
        QVERIFY(!vault->db().HasAdmin());
    }
};

ARK_QTEST_MAIN(SetupScreenTest)
#include "setup_screen_test.moc"
