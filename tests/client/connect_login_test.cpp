/*
 * Checks what the connect screen starts with and refuses, and how the login screen behaves over a
 * real connection. Input goes in through the window as a user would type it, and the results are
 * read from the error dialog, the screen that is showing and the application record. The vault is
 * shared by the class, while each function and data row gets a fresh window.
 */
#include <QLineEdit>
#include <QTest>
#include <memory>

#include "client_test_case.h"
#include "client_ui.h"
#include "qtest_suite.h"
#include "remote_vault.h"

// The connect and login screens against a real tunnel.
class ConnectLoginTest : public ClientTestCase {
    Q_OBJECT

  private slots:
    void connectScreenStartsWithTheDefaultAddress() {
        const auto* address = ui_->screenChild<QLineEdit>(QStringLiteral("serverAddress"));
        const auto* key = ui_->screenChild<QLineEdit>(QStringLiteral("sessionKey"));
        // Both lookups give null for a missing field, so this has to come before the fields are
        // read.
        QVERIFY(address && key);
        QCOMPARE(address->text(), QStringLiteral("localhost:9000"));
        QCOMPARE(key->text(), QString());
        // The key is shown as typed and not masked like a password.
        QCOMPARE(key->echoMode(), QLineEdit::Normal);
        QCOMPARE(ui_->window.windowTitle(), QStringLiteral("Corvane Remote Client"));
        QCOMPARE(ui_->window.size(), QSize(800, 600));
    }

    void badInputStaysOnTheConnectScreen_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("error");
        // 64 hex digits make 32 bytes, a key of valid form, so the row that uses it can fail for
        // its empty address alone.
        const QString valid(64, QLatin1Char('a'));
        QTest::newRow("no key") << "server"
                                << ""
                                << "IP and Key are required";
        QTest::newRow("no address") << "" << valid << "IP and Key are required";
        // 63 valid digits: only the odd length is wrong, as hex needs two digits for a byte.
        QTest::newRow("odd length")
            << "server" << QString(63, QLatin1Char('a')) << "Connection Failed: invalid hex key";
        // The length is right here, 1 + 63 = 64, and the one wrong thing is the leading "g".
        QTest::newRow("not hex") << "server" << QStringLiteral("g") + QString(63, QLatin1Char('a'))
                                 << "Connection Failed: invalid hex key";
    }
    void badInputStaysOnTheConnectScreen() {
        QFETCH(QString, address);
        QFETCH(QString, key);
        QFETCH(QString, error);
        // "server" stands for the running tunnel; every case is refused before it is tried.
        ui_->connectTo(address == QLatin1String("server") ? vault_->address() : address, key);
        QCOMPARE(ui_->errorText(), error);
        QVERIFY(ui_->closeErrorDialog());
        QVERIFY(ui_->screenChild(QStringLiteral("connectButton")));
        QVERIFY(!ui_->app.isConnected());
    }

    void tenDigitKeyIsRefused() {
        // Ten digits are well-formed hex for 5 bytes, so the refusal must come from the key's
        // length and not from its characters.
        ui_->connectTo(vault_->address(), QStringLiteral("00112233ff"));
        QVERIFY(ui_->errorText().startsWith(QStringLiteral("Connection Failed: ")));
        // The exact reason is left open, but there has to be one after the prefix.
        QVERIFY(ui_->errorText().size() > QStringLiteral("Connection Failed: ").size());
        QVERIFY(!ui_->app.isConnected());
        QVERIFY(ui_->screenChild(QStringLiteral("connectButton")));
    }

    void upperCaseKeyConnects() {
        // Hex digits must be read the same in either case. Reaching the login screen is not proof
        // enough that the key matched, so a login follows.
        ui_->connectTo(vault_->address(), vault_->keyHex().toUpper());
        QCOMPARE(ui_->errorText(), QString());
        QTRY_VERIFY(ui_->screenChild(QStringLiteral("loginButton")));
        // The connection works: a login goes through.
        ui_->logIn(QStringLiteral("viewer"), QString::fromLatin1(RemoteVault::kPassword));
        QTRY_VERIFY(ui_->files());
    }

    void failedLoginCanBeRetriedOnTheSameConnection() {
        ui_->connectTo(vault_->address(), vault_->keyHex());
        QTRY_VERIFY(ui_->screenChild(QStringLiteral("loginButton")));
        ui_->logIn(QStringLiteral("viewer"), QStringLiteral("wrong"));
        // A wrong password gives this bare text, without the "Connection Failed: " prefix, because
        // the connection itself is still good.
        QCOMPARE(ui_->errorText(), QStringLiteral("Invalid"));
        QVERIFY(ui_->closeErrorDialog());
        // The entries keep their text.
        QCOMPARE(ui_->screenChild<QLineEdit>(QStringLiteral("loginUsername"))->text(),
                 QStringLiteral("viewer"));
        // There is no second connectTo, so this login has to go over the connection that carried
        // the refused one.
        ui_->logIn(QStringLiteral("viewer"), QString::fromLatin1(RemoteVault::kPassword));
        QTRY_VERIFY(ui_->files());
        // The role is that of the account which logged in at the second attempt; the refused
        // attempt must not stand in its way.
        QCOMPARE(ui_->app.MyRole, std::string("viewer"));
    }
};

ARK_QTEST_MAIN(ConnectLoginTest)
#include "connect_login_test.moc"
