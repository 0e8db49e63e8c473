#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <memory>

#include "client/idle_lock.h"
#include "client_test_case.h"
#include "qtest_suite.h"
#include "tunnel_relay.h"

using namespace std::chrono_literals;

// The client logs out after a time without input; the tests wait milliseconds for the real timer
// or move a clock of their own on by minutes.
class IdleLockTest : public ClientTestCase {
    Q_OBJECT

  private slots:
    void locksToTheConnectScreenWithoutThePassword() {
        // The message quotes these 10 minutes even though the wait is cut to 50 ms below.
        client::IdleLock lock(ui_->app, 10);
        QVERIFY(enter(QStringLiteral("viewer")));
        lock.setInterval(50ms);

        QTRY_VERIFY(ui_->screenChild(QStringLiteral("connectButton")));
        const auto* message = ui_->screenChild<QLabel>(QStringLiteral("connectMessage"));
        QVERIFY(message && message->isVisible());
        QCOMPARE(message->text(), QStringLiteral("Locked after 10 minutes without use."));
        QVERIFY(!ui_->app.isConnected());
        QCOMPARE(ui_->screenChild<QLineEdit>(QStringLiteral("serverAddress"))->text(),
                 vault_->address());
        QCOMPARE(ui_->screenChild<QLineEdit>(QStringLiteral("sessionKey"))->text(),
                 vault_->keyHex());

        // Replaces the 50 ms wait before connecting again, so it cannot cut into the second login.
        lock.setInterval(0ms);
        QVERIFY(ui_->click(QStringLiteral("connectButton")));
        QTRY_VERIFY(ui_->screenChild(QStringLiteral("loginButton")));
        QCOMPARE(ui_->screenChild<QLineEdit>(QStringLiteral("loginPassword"))->text(), QString());
    }

    // A transfer the server has stopped answering stays under way: the lock waits for it.
    void waitsForARunningTransfer() {
        vault_->storeFile(QStringLiteral("slow.bin"), QByteArray(300000, 's'), 5);
        TunnelRelay relay(vault_->port());
        QVERIFY(ui_->enter(relay.address(), vault_->keyHex(), QStringLiteral("viewer"),
                           QString::fromLatin1(RemoteVault::kPassword)));
        relay.stopAnswering();
        QVERIFY(ui_->tapRow(QStringLiteral("slow.bin")));
        ui_->picker->answerNext(local_->path());
        QVERIFY(ui_->click(QStringLiteral("downloadToFolderButton")));
        QTRY_VERIFY(ui_->app.Tunnel().busy());

        client::IdleLock lock(ui_->app, 10);
        std::chrono::steady_clock::time_point now{};
        lock.watch().setClock([&now] { return now; });
        QSignalSpy ended(&lock.watch(), &ui::IdleWatch::idle);
        // Each wait that ends finds the transfer still under way and starts the next one.
        for (int wait = 1; wait <= 3; ++wait) {
            now += 10min;
            lock.watch().check();
            QCOMPARE(ended.count(), wait);
        }
        QVERIFY(ui_->app.isConnected());
        QVERIFY(ui_->files());
    }
};

ARK_QTEST_MAIN(IdleLockTest)
#include "idle_lock_test.moc"
