#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "qtest_suite.h"
#include "client/certificate_pins.h"
#include "client/channel_dialogs.h"
#include "client_test_case.h"
#include "client_ui.h"
#include "remote_vault.h"
#include "tunnel_relay.h"

// The client's TLS connection against a real tunnel: the certificate trusted on first use, a
// changed one refused, and a server without TLS.
class CertificatePinningTest : public ClientTestCase {
    Q_OBJECT

    static QString shownFingerprint(const ClientUi& ui) {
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
        return ui.screenChild(QStringLiteral("connectButton")) && !ui.app.isConnected();
    }
    // A first window connects, so that the vault's certificate is pinned for address.
    [[nodiscard]] bool pinWithAFirstWindow(const QString& address) {
        ClientUi first;
        first.connectTo(address, vault_->keyHex());
        return first.app.isConnected() && !pinned(address).isEmpty();
    }

  private slots:
    void firstConnectionTrustsAndShowsTheCertificate() {
        const QString fingerprint = vault_->certificateFingerprint();
        QVERIFY(pinned(vault_->address()).isEmpty());
        ui_->connectTo(vault_->address(), vault_->keyHex());
        QCOMPARE(ui_->errorText(), QString());
        QVERIFY(ui_->screenChild(QStringLiteral("loginButton")));
        QCOMPARE(pinned(vault_->address()), fingerprint);
        QCOMPARE(shownFingerprint(*ui_),
                 QStringLiteral("Server certificate SHA-256: ") + fingerprint);
        const auto* channel = ui_->screenChild<QLabel>(QStringLiteral("channelInfo"));
        QVERIFY(channel->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
        QVERIFY(channel->text().contains(client::fingerprintLines(fingerprint)));

        // The same certificate again: accepted without a word.
        ClientUi again;
        again.connectTo(vault_->address(), vault_->keyHex());
        QCOMPARE(again.errorText(), QString());
        QVERIFY(again.app.isConnected());
        QCOMPARE(shownFingerprint(again), shownFingerprint(*ui_));
        // The connection works: a login goes through.
        again.logIn(QStringLiteral("viewer"), QString::fromLatin1(RemoteVault::kPassword));
        QTRY_VERIFY(again.files());
    }

    void changedCertificateIsRefusedShowingBoth() {
        const QString trusted = vault_->certificateFingerprint();
        QVERIFY(pinWithAFirstWindow(vault_->address()));
        vault_->renewCertificate();
        const QString offered = vault_->certificateFingerprint();
        QVERIFY(offered != trusted);

        ui_->connectTo(vault_->address(), vault_->keyHex());
        QMessageBox* refusal = certificateChanged(*ui_);
        QVERIFY(refusal);
        QVERIFY(refusal->text().contains(client::fingerprintLines(trusted)));
        QVERIFY(refusal->text().contains(client::fingerprintLines(offered)));
        QVERIFY(onConnectScreen(*ui_));
        // Escape closes it and trusts nothing.
        QTest::keyClick(refusal, Qt::Key_Escape);
        QTRY_VERIFY(!certificateChanged(*ui_));
        QCOMPARE(ui_->question(), QString());
        QCOMPARE(pinned(vault_->address()), trusted);
        QVERIFY(onConnectScreen(*ui_));
    }

    void newCertificateIsTrustedOnlyAfterConfirmation() {
        QVERIFY(pinWithAFirstWindow(vault_->address()));
        const QString trusted = pinned(vault_->address());
        vault_->renewCertificate();
        const QString offered = vault_->certificateFingerprint();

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
        QVERIFY(ui_->answer(QMessageBox::No));
        QCOMPARE(pinned(vault_->address()), trusted);
        QVERIFY(onConnectScreen(*ui_));

        QVERIFY(chooseTrust());
        QTRY_VERIFY(!ui_->question().isEmpty());
        QVERIFY(ui_->answer(QMessageBox::Yes));
        QCOMPARE(pinned(vault_->address()), offered);
        QVERIFY(ui_->app.isConnected());
        QCOMPARE(shownFingerprint(*ui_), QStringLiteral("Server certificate SHA-256: ") + offered);
        ui_->logIn(QStringLiteral("viewer"), QString::fromLatin1(RemoteVault::kPassword));
        QTRY_VERIFY(ui_->files());
    }

    void serverWithoutTlsIsUsedOnlyWhenTheUserAgrees() {
        TunnelRelay relay(vault_->port());
        relay.refuseTls(true);
        const QString question = QStringLiteral("No Private Channel: ") +
                                 QString::fromLatin1(client::kNoPrivateChannelQuestion);
        ui_->connectTo(relay.address(), vault_->keyHex());
        QCOMPARE(ui_->question(), question);
        QVERIFY(ui_->answer(QMessageBox::No));
        QCOMPARE(ui_->errorText(), QString());
        QVERIFY(onConnectScreen(*ui_));
        QCOMPARE(ui_->screenChild<QLineEdit>(QStringLiteral("serverAddress"))->text(),
                 relay.address());

        ui_->connectTo(relay.address(), vault_->keyHex());
        QCOMPARE(ui_->question(), question);
        QVERIFY(ui_->answer(QMessageBox::Yes));
        QVERIFY(ui_->app.isConnected());
        QVERIFY(shownFingerprint(*ui_).startsWith(QStringLiteral("This session is not private")));
        QVERIFY(pinned(relay.address()).isEmpty());
        ui_->logIn(QStringLiteral("viewer"), QString::fromLatin1(RemoteVault::kPassword));
        QTRY_VERIFY(ui_->files());
    }

    void addressSeenWithTlsIsNeverUsedWithoutIt() {
        TunnelRelay relay(vault_->port());
        QVERIFY(pinWithAFirstWindow(relay.address()));
        relay.refuseTls(true);

        ui_->connectTo(relay.address(), vault_->keyHex());
        QCOMPARE(ui_->question(), QString());
        QVERIFY(ui_->errorText().contains(QStringLiteral("impostor")));
        QVERIFY(ui_->closeErrorDialog());
        QVERIFY(onConnectScreen(*ui_));
    }
};

ARK_QTEST_MAIN(CertificatePinningTest)
#include "certificate_pinning_test.moc"
