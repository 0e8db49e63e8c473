/*
 * Runs whole client windows against a served vault, directly or through a relay that can refuse
 * TLS, and checks when a certificate becomes pinned, is kept or is replaced. Pins live in the
 * settings, so what one window pins the next one finds. The vault lasts for the whole class, and a
 * renewed certificate stays in place for later functions, which is why fingerprints are read from
 * the vault or the pins each time. A pin is expected only after the server has answered a login,
 * not after the TLS handshake alone.
 */
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "client/certificate_pins.h"
#include "client/channel_dialogs.h"
#include "client_test_case.h"
#include "client_ui.h"
#include "protocol/session_key.h"
#include "qtest_suite.h"
#include "remote_vault.h"
#include "tunnel_relay.h"

// The client's TLS connection against a real tunnel: the certificate trusted on first use once
// the server has answered, a changed one refused, and a server without TLS.
class CertificatePinningTest : public ClientTestCase {
    Q_OBJECT

    static QString shownFingerprint(const ClientUi& ui) {
        // Without the label the result is an empty string, so a comparison fails cleanly instead
        // of dereferencing null.
        const auto* channel = ui.screenChild<QLabel>(QStringLiteral("channelInfo"));
        return channel ? channel->accessibleName() : QString();
    }
    static QMessageBox* certificateChanged(const ClientUi& ui) {
        return ui.dialog<QMessageBox>(QStringLiteral("certificateChangedDialog"));
    }
    static QString pinned(const QString& address) {
        return client::CertificatePins().pinned(address);
    }
    static bool onConnectScreen(const ClientUi& ui) {
        // Both halves are needed: the connect button shows which screen is up, and the application
        // record shows that no connection was left open behind it.
        return ui.screenChild(QStringLiteral("connectButton")) && !ui.app.isConnected();
    }
    // A first window connects and logs in, so that the vault's certificate is pinned for address.
    [[nodiscard]] bool pinWithAFirstWindow(const QString& address) {
        // The window is local, so its session ends when this function returns, before the test's
        // own window connects. The pin outlives it in the settings. The result is false if the
        // login fails or if it left no pin.
        ClientUi first;
        return first.enter(address, vault_->keyHex(), QStringLiteral("viewer"),
                           QString::fromLatin1(RemoteVault::kPassword)) &&
               !pinned(address).isEmpty();
    }

  private slots:
    void firstConnectionShowsTheCertificateAndTrustsItOnceAnswered() {
        const QString fingerprint = vault_->certificateFingerprint();
        // init() cleared the settings, so this address starts without a pin and the connection
        // below counts as a first use.
        QVERIFY(pinned(vault_->address()).isEmpty());
        ui_->connectTo(vault_->address(), vault_->keyHex());
        QCOMPARE(ui_->errorText(), QString());
        QVERIFY(ui_->screenChild(QStringLiteral("loginButton")));
        QCOMPARE(shownFingerprint(*ui_),
                 QStringLiteral("Server certificate SHA-256: ") + fingerprint);
        const auto* channel = ui_->screenChild<QLabel>(QStringLiteral("channelInfo"));
        // The user has to compare the fingerprint with one obtained elsewhere, so it must be
        // possible to select it from the keyboard.
        QVERIFY(channel->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
        QVERIFY(channel->text().contains(client::fingerprintLines(fingerprint)));
        // Any TLS service shows a certificate; nothing has answered as a tunnel yet.
        QCOMPARE(pinned(vault_->address()), QString());
        ui_->logIn(QStringLiteral("viewer"), QString::fromLatin1(RemoteVault::kPassword));
        QTRY_VERIFY(ui_->files());
        // The login is the first exchange over the tunnel, and its answer is what turns the
        // offered certificate into a pinned one.
        QCOMPARE(pinned(vault_->address()), fingerprint);

        // The same certificate again: accepted without a word.
        ClientUi again;
        // The first window is still connected here, so the vault serves two sessions at once and
        // the second one finds the pin already in place.
        again.connectTo(vault_->address(), vault_->keyHex());
        QCOMPARE(again.errorText(), QString());
        QVERIFY(again.app.isConnected());
        QCOMPARE(shownFingerprint(again),
                 QStringLiteral("Server certificate SHA-256: ") + fingerprint);
        // The connection works: a login goes through.
        again.logIn(QStringLiteral("viewer"), QString::fromLatin1(RemoteVault::kPassword));
        QTRY_VERIFY(again.files());
        QCOMPARE(pinned(vault_->address()), fingerprint);
    }

    // A refused login is the tunnel's answer all the same; a server that cannot open our first
    // frame closes the connection without one.
    void certificateIsKeptOnlyOnceTheServerAnswered_data() {
        // The column "kept" stands for two results that go together in these rows: the certificate
        // is pinned and the connection is still up. "told" is a part of the error text, not the
        // whole of it.
        QTest::addColumn<bool>("rightKey");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("told");
        QTest::newRow("wrong password") << true << true << "Invalid";
        QTest::newRow("key of an earlier start")
            << false << false
            << "the server closed the connection right after our first frame (EOF). Either the "
               "session key does not match this server's current one (the key changes at every "
               "start of the server), or this port is not its tunnel's";
    }
    void certificateIsKeptOnlyOnceTheServerAnswered() {
        QFETCH(bool, rightKey);
        QFETCH(bool, kept);
        QFETCH(QString, told);
        // A newly made key has the right form but is not the one the vault holds, so the client
        // accepts it as input and the mismatch shows only in the exchange with the server.
        const QString key = rightKey
                                ? vault_->keyHex()
                                : QString::fromStdString(ark::sessionKeyHex(ark::newSessionKey()));
        ui_->connectTo(vault_->address(), key);
        // Both rows reach the login screen, even the one with the wrong key, because connecting
        // does not yet prove the key.
        QVERIFY(ui_->screenChild(QStringLiteral("loginButton")));
        ui_->logIn(QStringLiteral("viewer"), QStringLiteral("wrong"));
        QVERIFY2(ui_->errorText().contains(told), qPrintable(ui_->errorText()));
        // For the wrong password, kept is true and the pin must not be empty; for the wrong key,
        // kept is false and it must be empty.
        QCOMPARE(pinned(vault_->address()).isEmpty(), !kept);
        QCOMPARE(ui_->app.isConnected(), kept);
        // A lost connection takes the user back to the connect screen, where the label repeats the
        // dialog's error text and names the address, so the reason can still be read once the
        // dialog is closed.
        if (!kept) {
            const auto* message = ui_->screenChild<QLabel>(QStringLiteral("connectMessage"));
            QVERIFY(message && message->isVisible());
            QCOMPARE(message->text(),
                     QStringLiteral("The connection to %1 was lost: ").arg(vault_->address()) +
                         ui_->errorText());
        }
        QVERIFY(ui_->closeErrorDialog());

        // The server goes on serving whoever holds its key.
        ClientUi other;
        QVERIFY(other.enter(vault_->address(), vault_->keyHex(), QStringLiteral("viewer"),
                            QString::fromLatin1(RemoteVault::kPassword)));
        // After the wrong key this login creates the pin; after the wrong password it must leave
        // the existing one as it was. Both rows end with the same fingerprint.
        QCOMPARE(pinned(vault_->address()), vault_->certificateFingerprint());
    }

    void changedCertificateIsRefusedShowingBoth() {
        // The old fingerprint is read before the renewal, since the vault reports just the current
        // one afterwards.
        const QString trusted = vault_->certificateFingerprint();
        QVERIFY(pinWithAFirstWindow(vault_->address()));
        vault_->renewCertificate();
        const QString offered = vault_->certificateFingerprint();
        QVERIFY(offered != trusted);

        ui_->connectTo(vault_->address(), vault_->keyHex());
        // The dialog is looked up without waiting, so it has to be visible by the time connectTo
        // returns.
        QMessageBox* refusal = certificateChanged(*ui_);
        QVERIFY(refusal);
        QVERIFY(refusal->text().contains(client::fingerprintLines(trusted)));
        QVERIFY(refusal->text().contains(client::fingerprintLines(offered)));
        QVERIFY(onConnectScreen(*ui_));
        // Escape closes it and trusts nothing.
        QTest::keyClick(refusal, Qt::Key_Escape);
        QTRY_VERIFY(!certificateChanged(*ui_));
        // Closing the refusal must not lead on to the question whether to trust the new
        // certificate.
        QCOMPARE(ui_->question(), QString());
        QCOMPARE(pinned(vault_->address()), trusted);
        QVERIFY(onConnectScreen(*ui_));
    }

    void newCertificateIsTrustedOnlyAfterConfirmation() {
        QVERIFY(pinWithAFirstWindow(vault_->address()));
        const QString trusted = pinned(vault_->address());
        vault_->renewCertificate();
        const QString offered = vault_->certificateFingerprint();

        // Connects and presses the trust button in the refusal. It returns false if the dialog or
        // the button is absent. The press itself changes no pin; it leads to a Yes/No question
        // that the caller has to answer.
        const auto chooseTrust = [this] {
            ui_->connectTo(vault_->address(), vault_->keyHex());
            QMessageBox* refusal = certificateChanged(*ui_);
            auto* trust =
                refusal ? refusal->findChild<QPushButton*>(QStringLiteral("trustNewCertificate"))
                        : nullptr;
            if (trust) trust->click();
            return trust != nullptr;
        };
        QVERIFY(chooseTrust());
        QTRY_VERIFY(ui_->question().contains(client::fingerprintLines(offered)));
        // The first round declines: the old pin stays, and the client is back on the connect
        // screen, from which the second round starts over.
        QVERIFY(ui_->answer(QMessageBox::No));
        QCOMPARE(pinned(vault_->address()), trusted);
        QVERIFY(onConnectScreen(*ui_));

        QVERIFY(chooseTrust());
        // The question belongs to this second attempt, as the first one was answered above; Yes
        // lets the connection go ahead.
        QTRY_VERIFY(!ui_->question().isEmpty());
        QVERIFY(ui_->answer(QMessageBox::Yes));
        QVERIFY(ui_->app.isConnected());
        QCOMPARE(shownFingerprint(*ui_), QStringLiteral("Server certificate SHA-256: ") + offered);
        // Replaced only once the server has answered over it.
        QCOMPARE(pinned(vault_->address()), trusted);
        ui_->logIn(QStringLiteral("viewer"), QString::fromLatin1(RemoteVault::kPassword));
        QTRY_VERIFY(ui_->files());
        QCOMPARE(pinned(vault_->address()), offered);
    }

    void serverWithoutTlsIsUsedOnlyWhenTheUserAgrees() {
        // The relay has an address of its own in front of the vault's port, so TLS can be refused
        // there without changing the vault.
        TunnelRelay relay(vault_->port());
        relay.refuseTls(true);
        const QString question = QStringLiteral("No Private Channel: ") +
                                 QString::fromLatin1(client::kNoPrivateChannelQuestion);
        ui_->connectTo(relay.address(), vault_->keyHex());
        // question() gives "title: text", so this compares the dialog's title along with its
        // wording.
        QCOMPARE(ui_->question(), question);
        QVERIFY(ui_->answer(QMessageBox::No));
        QCOMPARE(ui_->errorText(), QString());
        QVERIFY(onConnectScreen(*ui_));
        // Declining keeps the typed address, so the user can try again without entering it anew.
        QCOMPARE(ui_->screenChild<QLineEdit>(QStringLiteral("serverAddress"))->text(),
                 relay.address());

        // The same address is asked about again, so an earlier answer is not remembered.
        ui_->connectTo(relay.address(), vault_->keyHex());
        QCOMPARE(ui_->question(), question);
        QVERIFY(ui_->answer(QMessageBox::Yes));
        QVERIFY(ui_->app.isConnected());
        QVERIFY(shownFingerprint(*ui_).startsWith(QStringLiteral("This session is not private")));
        // Without TLS there is no certificate to pin, and the label where the fingerprint would
        // stand says that the session is not private.
        QVERIFY(pinned(relay.address()).isEmpty());
        ui_->logIn(QStringLiteral("viewer"), QString::fromLatin1(RemoteVault::kPassword));
        QTRY_VERIFY(ui_->files());
    }

    void addressSeenWithTlsIsNeverUsedWithoutIt() {
        TunnelRelay relay(vault_->port());
        // The pin is made through the relay while it still passes TLS on, because pins belong to
        // the typed address; one made for the vault's own address would not count here. Refusing
        // TLS must come after it.
        QVERIFY(pinWithAFirstWindow(relay.address()));
        relay.refuseTls(true);

        ui_->connectTo(relay.address(), vault_->keyHex());
        // With a pin for this address the user is not offered an open connection at all: an error
        // takes the place of the question.
        QCOMPARE(ui_->question(), QString());
        QVERIFY(ui_->errorText().contains(QStringLiteral("impostor")));
        QVERIFY(ui_->closeErrorDialog());
        QVERIFY(onConnectScreen(*ui_));
    }
};

ARK_QTEST_MAIN(CertificatePinningTest)
#include "certificate_pinning_test.moc"
