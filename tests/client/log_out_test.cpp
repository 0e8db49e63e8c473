/*
 * Logs out from one of two screens and checks both what is dropped and what is kept, then goes
 * back in. The session goes: the connection is closed, the role is emptied and the password field
 * is blank. The server address and the session key stay filled in, so that Connect works straight
 * away. One test body serves both screens, and the data table names the user and the screen to
 * start from.
 */
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "client_test_case.h"
#include "qtest_suite.h"

// "Log Out" in the file browser and in the user administration.
class LogOutTest : public ClientTestCase {
    Q_OBJECT

  private slots:
    void returnsToTheConnectScreenWithAddressAndKey_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("screen");
        QTest::newRow("file browser") << "viewer"
                                      << "fileList";
        QTest::newRow("user administration") << "admin"
                                             << "userList";
    }

    void returnsToTheConnectScreenWithAddressAndKey() {
        QFETCH(QString, user);
        QFETCH(QString, screen);
        QVERIFY(enter(user));
        // The viewer is already on the file list after the login; the user administration takes
        // one more step.
        if (screen == QStringLiteral("userList")) {
            QVERIFY(ui_->trigger(QStringLiteral("settingsAction")));
            QTRY_VERIFY(ui_->screenChild(screen));
        }
        // Holding the shared pointer keeps the old tunnel alive, so it can still be asked below
        // whether it was closed.
        const auto loggedOut = ui_->app.sharedTunnel();
        QVERIFY(ui_->screenChild(screen));
        QVERIFY(ui_->click(QStringLiteral("logOutButton")));

        QTRY_VERIFY(ui_->screenChild(QStringLiteral("connectButton")));
        QVERIFY(!ui_->app.isConnected());
        QVERIFY(!loggedOut->isOpen());
        QVERIFY(ui_->app.MyRole.empty());
        const auto* message = ui_->screenChild<QLabel>(QStringLiteral("connectMessage"));
        QVERIFY(message && message->isVisible());
        QCOMPARE(message->text(), QStringLiteral("Logged out."));
        QCOMPARE(ui_->screenChild<QLineEdit>(QStringLiteral("serverAddress"))->text(),
                 vault_->address());
        QCOMPARE(ui_->screenChild<QLineEdit>(QStringLiteral("sessionKey"))->text(),
                 vault_->keyHex());
        // Logging out on purpose is reported by the message on the connect screen and not as an
        // error.
        QVERIFY(ui_->errorText().isNull());

        // Back in on a new connection; the password is asked anew.
        QVERIFY(ui_->click(QStringLiteral("connectButton")));
        QTRY_VERIFY(ui_->screenChild(QStringLiteral("loginButton")));
        QCOMPARE(ui_->screenChild<QLineEdit>(QStringLiteral("loginPassword"))->text(), QString());
        // Both rows come back as the viewer, so the admin's run also shows that another user can
        // follow.
        ui_->logIn(QStringLiteral("viewer"), QString::fromLatin1(RemoteVault::kPassword));
        QTRY_VERIFY(ui_->files());
        QVERIFY(ui_->app.Tunnel().listFiles());
    }
};

ARK_QTEST_MAIN(LogOutTest)
#include "log_out_test.moc"
