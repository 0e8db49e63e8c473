/*
 * Tests the login screen against a vault with a real administrator: what it shows, how a login
 * succeeds or fails, what reaches the audit log, and where its buttons lead. The vault and its
 * administrator are made once in initTestCase, while init empties the audit log and shows the
 * login in a new UI for each test. Logins run in the background, so a test first sees the loading
 * text and then polls for the dashboard or the error. Tests must leave the account as it is, since
 * later ones log in with it.
 */
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include "arkwell/start/login_screen.h"
#include "arkwell/start/main_menu.h"
#include "qtest_suite.h"
#include "test_support.h"
#include "ui_common/ui_thread.h"

// One vault for the whole class: its administrator costs an Argon2id derivation to make.
class LoginScreenTest : public QObject {
    Q_OBJECT

    TestVault vault;
    // Obtained with the megakey and not with the password, so it is an independent value to
    // compare the key of a password login with.
    ark::VaultKeys::Snapshot keys;
    std::unique_ptr<TestUi> ui;

    // Returns once the click is handled; the attempt itself may still be running. With both fields
    // filled, the caller has to poll for the outcome.
    void typeAndUnlock(const QString& name, const QString& password) {
        ui->screenChild<QLineEdit>(QStringLiteral("loginUsername"))->setText(name);
        ui->screenChild<QLineEdit>(QStringLiteral("loginPassword"))->setText(password);
        QVERIFY(ui->click(QStringLiteral("unlockButton")));
    }

    // Shows whether the input is still there after an attempt.
    [[nodiscard]] QString fieldText(const QString& name) const {
        return ui->screenChild<QLineEdit>(name)->text();
    }

  private slots:
    void initTestCase() {
        auto megakey = vault.db().SetupFirstAdminWithMegakey("chief", "right pass");
        // Both results are checked before they are dereferenced. A failure in initTestCase also
        // keeps QTest from running the tests that depend on it.
        QVERIFY(megakey.has_value());
        auto recovered = vault.db().RecoverWithMegakey(*megakey);
        QVERIFY(recovered.has_value());
        keys = std::move(*recovered);
    }

    void init() {
        // The vault is shared, so rows of earlier tests, and of the setup, would otherwise show up
        // in the exact comparisons of the audit log.
        vault.clearAudit();
        ui = std::make_unique<TestUi>(vault.db());
        arkwell::ShowLogin(ui->app);
    }

    // Only the UI is dropped; the vault stays for the next test.
    void cleanup() { ui.reset(); }

    void screenLayout() {
        // Collects the text of every label and compares the whole list, so an extra label or
        // another order fails too.
        const QStringList texts = [&] {
            QStringList all;
            for (const QLabel* label : ui->window.centralWidget()->findChildren<QLabel*>()) {
                all << label->text();
            }
            return all;
        }();
        QCOMPARE(texts, QStringList({"Corvane Vault", "5.0.0-Refactored", "Secure Login"}));
        QCOMPARE(ui->screenChild<QLineEdit>(QStringLiteral("loginUsername"))->placeholderText(),
                 QStringLiteral("Username"));
        const auto* password = ui->screenChild<QLineEdit>(QStringLiteral("loginPassword"));
        QCOMPARE(password->placeholderText(), QStringLiteral("Password"));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QVERIFY(!ui->screenChild<QPushButton>(QStringLiteral("unlockButton"))->icon().isNull());
        QVERIFY(!ui->screenChild<QPushButton>(QStringLiteral("recoveryButton"))->icon().isNull());
    }

    void loginOpensTheDashboardAndAudits() {
        typeAndUnlock(QStringLiteral("chief"), QStringLiteral("right pass"));
        QCOMPARE(ui->loadingText(), QStringLiteral("Authenticating..."));
        // The status label exists on the dashboard and not on the login screen, so its appearance
        // marks the change of screens.
        QTRY_VERIFY_WITH_TIMEOUT(ui->screenChild(QStringLiteral("statusLabel")), kTaskTimeoutMs);
        QVERIFY(ui->loadingText().isNull());
        QCOMPARE(ui->screenChild<QLabel>(QStringLiteral("statusLabel"))->text(),
                 QStringLiteral("User: chief [admin] • Files: 0"));
        QCOMPARE(ui->app.CurrentUser->AccessLevel, std::int64_t(10));
        // Compares the bytes behind the two keys. The password login and the recovery must open
        // the same master key.
        QVERIFY(std::ranges::equal(*ui->app.Keys.snapshot()->masterKey(), *keys->masterKey()));
        QCOMPARE(vault.auditRows(), QStringList{"LOGIN|Success|chief"});
        // Chained at once with the key the login opened.
        QCOMPARE(vault.unchainedAuditRows(), 0);

        // Logout ends the session and returns to a fresh menu; no key chains rows any more.
        ui->screenChild<QAction>(QStringLiteral("logoutAction"))->trigger();
        // A row written after the logout has no key to be chained with, so the unchained count
        // goes from 0 to 1. If it stayed at 0, the database would still hold the key of the ended
        // session.
        vault.db().LogAction("PROBE", "after the logout", "tester");
        QCOMPARE(vault.unchainedAuditRows(), 1);
        QVERIFY(!ui->app.Keys.isSet());
        QVERIFY(!ui->app.CurrentUser.has_value());
        // An index of -1 means that nothing is selected, as in a menu just opened.
        QCOMPARE(ui->screenChild<QComboBox>(QStringLiteral("modeSelect"))->currentIndex(), -1);
    }

    // Unknown names and wrong passwords look and audit alike.
    void failuresReadTheSame_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("audited");  // the name as the audit row keeps it
        // Only this row has a wrong password for an existing name. The others use the right
        // password, so there the name alone causes the failure.
        QTest::newRow("wrong password") << "chief"
                                        << "wrong pass"
                                        << "chief";
        QTest::newRow("unknown user") << "nobody"
                                      << "right pass"
                                      << "nobody";
        // The account is "chief": names are compared with regard to case.
        QTest::newRow("name case differs") << "Chief"
                                           << "right pass"
                                           << "Chief";
        // A name of 300 one-byte characters is over the limit. The audit row keeps the first 64
        // and a note of the full length, while the field on the screen keeps all 300.
        QTest::newRow("name over 256 bytes")
            << QString(300, 'c') << "right pass"
            << QString(64, 'c') + QStringLiteral("\u2026(cut, 300 bytes)");
    }

    void failuresReadTheSame() {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, audited);
        typeAndUnlock(name, password);
        QTRY_VERIFY_WITH_TIMEOUT(!ui->errorText().isNull(), kTaskTimeoutMs);
        QCOMPARE(ui->errorText(), QStringLiteral("Invalid credentials"));
        QVERIFY(ui->loadingText().isNull());
        // The complete log is compared, so each failure writes exactly one row, of the same form
        // for a known and an unknown name.
        QCOMPARE(vault.auditRows(), QStringList{"LOGIN_FAIL|Failed login|" + audited});
        // Both fields keep their input after a failure, so a typing error can be corrected in
        // place.
        QCOMPARE(fieldText(QStringLiteral("loginUsername")), name);
        QCOMPARE(fieldText(QStringLiteral("loginPassword")), password);
        QVERIFY(!ui->app.Keys.isSet());
        QVERIFY(!ui->app.CurrentUser.has_value());
    }

    // The field holds the password as UTF-16; no UTF-8 copy of it outlives the attempt.
    void attemptLeavesNoCopyOfThePassword() {
        // The scan is not meaningful in every build or environment, and there the test is skipped
        // with a reason instead of passing without proof.
        if (!kMemoryScansApply) QSKIP(kNoMemoryScanReason);
        // Its 47 characters leave a stretch of 28 after the first 16 are passed over, long enough
        // not to turn up in memory by chance.
        const QString password = QStringLiteral("Kx7-plover-QUARTZ-nimbus-4412-veldt-Orchid-93zq");
        typeAndUnlock(QStringLiteral("chief"), password);
        QTRY_VERIFY_WITH_TIMEOUT(!ui->errorText().isNull(), kTaskTimeoutMs);
        // The error can appear before the background work has released its buffers, and a scan at
        // that moment would find a copy still in use.
        ui::waitForBackgroundWork();
        // The middle: a freed block's first bytes are overwritten by the allocator.
        const bool leftOver = memoryHoldsAscii(QStringView(password).mid(16, 28));
        // leftOver is already settled at this point, so nothing this check puts into memory can
        // affect it.
        VERIFY_MEMORY_SCAN_FINDS_SECRETS();
        QVERIFY(!leftOver);
    }

    void emptyFieldsDoNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::newRow("empty password") << "chief"
                                        << "";
        QTest::newRow("empty name") << ""
                                    << "right pass";
        QTest::newRow("both empty") << ""
                                    << "";
    }

    void emptyFieldsDoNothing() {
        QFETCH(QString, name);
        QFETCH(QString, password);
        typeAndUnlock(name, password);
        // The second way to submit: the button was pressed in typeAndUnlock, and Enter in the
        // password field must be just as idle.
        QTest::keyClick(ui->screenChild<QLineEdit>(QStringLiteral("loginPassword")),
                        Qt::Key_Return);
        QVERIFY(ui->loadingText().isNull());
        // Gives anything that was queued in spite of the empty field a chance to show before the
        // error and the audit log are checked.
        QCoreApplication::processEvents();
        QVERIFY(ui->errorText().isNull());
        QVERIFY(ui->screenChild(QStringLiteral("unlockButton")));
        QVERIFY(vault.auditRows().isEmpty());
    }

    void enterUnlocksOnlyFromThePasswordField() {
        auto* name = ui->screenChild<QLineEdit>(QStringLiteral("loginUsername"));
        name->setText(QStringLiteral("chief"));
        ui->screenChild<QLineEdit>(QStringLiteral("loginPassword"))->setText("wrong pass");
        // Enter in the name field must not submit even though both fields are filled. The same
        // input then starts an attempt from the password field, so the field makes the difference.
        QTest::keyClick(name, Qt::Key_Return);
        QVERIFY(ui->loadingText().isNull());

        QTest::keyClick(ui->screenChild<QLineEdit>(QStringLiteral("loginPassword")),
                        Qt::Key_Return);
        QCOMPARE(ui->loadingText(), QStringLiteral("Authenticating..."));
        QTRY_COMPARE_WITH_TIMEOUT(ui->errorText(), QStringLiteral("Invalid credentials"),
                                  kTaskTimeoutMs);
    }

    // Each click needs the screen opened by the one before: recovery, back to the login, then the
    // menu.
    void buttonsLeadToRecoveryAndTheMenu() {
        QVERIFY(ui->click(QStringLiteral("recoveryButton")));
        QVERIFY(ui->screenChild(QStringLiteral("loadMegakeyButton")));
        QVERIFY(ui->click(QStringLiteral("cancelRecoveryButton")));
        QVERIFY(ui->click(QStringLiteral("backToMenuButton")));
        QVERIFY(ui->screenChild(QStringLiteral("modeSelect")));
    }

    void loginIgnoresDroppedFiles() {
        bool dropped = false;
        // The handler plays one left over from an earlier screen. It has to be set before
        // ShowLogin, since the test is about the login screen putting it out of use.
        ui->window.setDropHandler([&](const QStringList&) { dropped = true; });
        arkwell::ShowLogin(ui->app);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(vault.path(QStringLiteral("a.txt")))});
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&ui->window, &drop);
        QVERIFY(!dropped);
    }
};

ARK_QTEST_MAIN(LoginScreenTest)
#include "login_screen_test.moc"
