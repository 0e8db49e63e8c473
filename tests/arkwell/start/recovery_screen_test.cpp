/*
 * Drives the recovery screen from choosing a key file to being entered as administrator, and
 * through the ways it can refuse. One vault is set up once and shared by the tests, while each
 * test gets a new window showing the recovery dialog. A test queues the path the file picker will
 * answer, clicks the load button, and then reads the dialogs, the signed-in user and the audit
 * log. Wrong sizes are refused on the spot; a key of the right size is tried in the background, so
 * those results are awaited.
 */
#include <QFile>
#include <QLabel>
#include <QTest>

#include "arkwell/start/recovery_screen.h"
#include "core/crypto/crypto.h"
#include "qtest_suite.h"
#include "test_support.h"

class RecoveryScreenTest : public QObject {
    Q_OBJECT

    // Set up under the name "chief": recovery must still enter as "admin".
    TestVault vault;
    // Written once in initTestCase and only read afterwards, so the tests do not depend on their
    // order.
    QString megakeyPath;
    std::unique_ptr<TestUi> ui;

    void load(const QString& path) {
        // The answer has to be queued before the click, which is what asks the picker.
        ui->picker->answerNext(path);
        QVERIFY(ui->click(QStringLiteral("loadMegakeyButton")));
    }

  private slots:
    void initTestCase() {
        const auto megakey = vault.db().SetupFirstAdminWithMegakey("chief", "pw");
        QVERIFY(megakey.has_value());
        megakeyPath = vault.path(QStringLiteral("recovery_megakey.bin"));
        writeFile(megakeyPath, QByteArray(reinterpret_cast<const char*>(megakey->data()),
                                          qsizetype(megakey->size())));
    }

    void init() {
        // The vault outlives each test, so rows of an earlier one would otherwise appear in the
        // exact audit comparisons.
        vault.clearAudit();
        ui = std::make_unique<TestUi>(vault.db());
        arkwell::ShowRecoveryDialog(ui->app);
    }

    // Destroying the window waits for background tasks, so none runs on into the next test.
    void cleanup() { ui.reset(); }

    void megakeyEntersAsTheBuiltInAdministrator() {
        QCOMPARE(ui->window.centralWidget()->findChild<QLabel*>()->text(),
                 QStringLiteral("Load 1MB Key"));
        load(megakeyPath);
        QCOMPARE(ui->loadingText(), QStringLiteral("Decrypting..."));
        QTRY_VERIFY_WITH_TIMEOUT(ui->screenChild(QStringLiteral("statusLabel")), kTaskTimeoutMs);
        QVERIFY(ui->loadingText().isNull());
        QCOMPARE(ui->app.CurrentUser->Username, std::string("admin"));
        QCOMPARE(ui->app.CurrentUser->Role, std::string("admin"));
        QCOMPARE(ui->app.CurrentUser->AccessLevel, std::int64_t(10));
        const auto login = vault.db().Authenticate("chief", "pw");
        QVERIFY(login.has_value());
        // Compares the key bytes themselves: the Megakey and the password must both unwrap the
        // same master key.
        QVERIFY(
            std::ranges::equal(*ui->app.Keys.snapshot()->masterKey(), *login->keys->masterKey()));
        QCOMPARE(vault.auditRows(), QStringList{"MEGAKEY_RECOVERY|Megakey|admin"});
        QCOMPARE(vault.unchainedAuditRows(), 0);
    }

    void wrongSizeNeverReachesTheVault_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("empty") << qsizetype(0);
        // The sizes just beside the right one catch a check that only sets a lower or an upper
        // bound.
        QTest::newRow("one byte short") << qsizetype(ark::kMegakeySize - 1);
        QTest::newRow("one byte over") << qsizetype(ark::kMegakeySize + 1);
    }

    void wrongSizeNeverReachesTheVault() {
        QFETCH(qsizetype, size);
        const QString path = vault.path(QStringLiteral("wrong-size.bin"));
        writeFile(path, QByteArray(size, '\x5a'));
        load(path);
        QCOMPARE(ui->errorText(), QStringLiteral("invalid key size"));
        QVERIFY(ui->loadingText().isNull());
        QVERIFY(ui->screenChild(QStringLiteral("loadMegakeyButton")));
        QVERIFY(!ui->app.Keys.isSet());
        // A file refused before it reaches the vault tried nothing.
        QVERIFY(vault.auditRows().isEmpty());
    }

    void missingFileIsAWrongSize() {
        // Nothing is created at this path; the message is the one an empty file gets.
        load(vault.path(QStringLiteral("does-not-exist.bin")));
        QCOMPARE(ui->errorText(), QStringLiteral("invalid key size"));
    }

    void foreignMegakeyShowsTheCipherError() {
        const QString path = vault.path(QStringLiteral("foreign.bin"));
        writeFile(path, randomBytes(ark::kMegakeySize));
        load(path);
        QTRY_VERIFY_WITH_TIMEOUT(!ui->errorText().isNull(), kTaskTimeoutMs);
        QCOMPARE(ui->errorText(), QStringLiteral("cipher: message authentication failed"));
        QVERIFY(ui->loadingText().isNull());
        QVERIFY(ui->screenChild(QStringLiteral("loadMegakeyButton")));
        QVERIFY(!ui->app.Keys.isSet());
        QVERIFY(!ui->app.CurrentUser.has_value());
        // Unlike a wrong size, this attempt leaves a row; nobody is signed in, so the actor is
        // anonymous.
        QCOMPARE(vault.auditRows(), QStringList{"MEGAKEY_RECOVERY_FAIL|Megakey refused|anonymous"});
    }

    void vaultWithoutMegakeyIsNotInitialized() {
        TestVault empty;
        // Declared after its vault, and so destroyed first, while the database its tasks use still
        // exists.
        TestUi other(empty.db());
        arkwell::ShowRecoveryDialog(other.app);
        other.picker->answerNext(megakeyPath);
        QVERIFY(other.click(QStringLiteral("loadMegakeyButton")));
        QTRY_COMPARE_WITH_TIMEOUT(other.errorText(), QStringLiteral("not initialized"),
                                  kTaskTimeoutMs);
        QVERIFY(!other.app.Keys.isSet());
    }

    void cancelledPickerDoesNothing() {
        ui->picker->answerNext(std::nullopt);
        QVERIFY(ui->click(QStringLiteral("loadMegakeyButton")));
        QVERIFY(ui->loadingText().isNull());
        QVERIFY(ui->screenChild(QStringLiteral("loadMegakeyButton")));
    }

    void cancelReturnsToLogin() {
        QVERIFY(ui->click(QStringLiteral("cancelRecoveryButton")));
        QVERIFY(ui->screenChild(QStringLiteral("loginUsername")));
    }
};

ARK_QTEST_MAIN(RecoveryScreenTest)
#include "recovery_screen_test.moc"
